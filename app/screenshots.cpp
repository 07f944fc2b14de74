// plimo-screenshots OUTDIR: renders the README's pictures of the window. It trains the
// network (the chart), then draws a circle with real mouse events (the recognised stroke),
// grabbing the window after each: OUTDIR/training.png and OUTDIR/window.png, and
// writes the application icon as OUTDIR/icon.png. It runs in a
// temporary working directory, so no test.dat is read or written.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "app/app_icon.h"
#include "app/main_frame.h"
#include "app/plimo_view.h"
#include "app/resource.h"

namespace {

void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Send(QWidget* view, QEvent::Type type, QPointF p, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    QMouseEvent event(type, p, view->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// A clockwise circle starting at its top, as the "circle" gesture is drawn.
void DrawCircle(QWidget* view, QPointF centre, double radius)
{
    constexpr int kSteps = 72;
    const double pi = std::acos(-1.0);
    auto at = [&](int i) {
        const double t = 2 * pi * i / kSteps;
        return QPointF(centre.x() + radius * std::sin(t), centre.y() - radius * std::cos(t));
    };
    Send(view, QEvent::MouseButtonPress, at(0), Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= kSteps; ++i)
        Send(view, QEvent::MouseMove, at(i), Qt::NoButton, Qt::LeftButton);
    Send(view, QEvent::MouseButtonRelease, at(kSteps), Qt::LeftButton, Qt::NoButton);
}

bool Save(QWidget* window, const QString& path)
{
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: plimo-screenshots OUTDIR\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    CMainFrame frame(QStringLiteral("127.0.0.1:2010"));
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    frame.resize(320, 380);
    frame.show();
    Settle(300);

    frame.Action(ID_LANCER_APPRENTISSAGE)->trigger();
    Settle(100);
    bool ok = Save(&frame, out + "/training.png");

    QString name;
    QObject::connect(frame.View(), &CPLimoView::gestureRecognized,
                     [&](int, const QString& n) { name = n; });
    DrawCircle(frame.View(), QPointF(160, 190), 90);
    Settle(100);
    std::printf("the stroke was named \"%s\"\n", name.toLocal8Bit().constData());
    ok = Save(&frame, out + "/window.png") && ok;
    ok = AppIconPixmap(64).save(out + "/icon.png") && ok;
    return ok ? 0 : 1;
}
