// Writes the application icon as OUTDIR/NxN/apps/plimo.png for the hicolor icon theme's
// sizes, from the same painting as the window's icon. Runs on Qt's offscreen platform.
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "app/app_icon.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plimo-icon-png OUTDIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !AppIconPixmap(size).save(dir + "/plimo.png")) {
            std::fprintf(stderr, "plimo-icon-png: cannot write %s/plimo.png\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
