// plimo: the pen-gesture recogniser's window.
#include "app/plimo_app.h"

int main(int argc, char** argv)
{
    CPLimoApp app(argc, argv);
    if (!app.InitInstance())
        return 1;
    return app.Run();
}
