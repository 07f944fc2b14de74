// plimo-screenshots OUTDIR: renders the README's pictures of the window at its first-run
// size, with real mouse events: the status bar of a window started without weights
// (OUTDIR/status.png), the training chart (training.png), a recognised circle
// (window.png), the gesture panel (vocabulary.png), and, with the real-strokes weights and
// rejection on, a letter that is no gesture (rejected.png); and the application icon
// (icon.png). It runs in a temporary working directory, so no test.dat of the user's is
// read or written.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include <QDockWidget>
#include <QStatusBar>
#include <vector>

#include "app/app_icon.h"
#include "app/main_frame.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/vocabulary_panel.h"
#include "gesture/gesture_model.h"
#include "gesture/real_stroke_training.h"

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

// A stroke through `points` (pixels), pressed at the first and released at the last.
void DrawPolyline(QWidget* view, const std::vector<QPointF>& points)
{
    Send(view, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < points.size(); ++i)
        Send(view, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    Send(view, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

// Letters written in one stroke, none of them a gesture: a cursive "e", an "S", a "2" and
// an "a", as parametric curves around `c`.
std::vector<std::vector<QPointF>> Letters(QPointF c, double r)
{
    const double pi = std::acos(-1.0);
    std::vector<std::vector<QPointF>> letters(4);
    for (int i = 0; i <= 60; ++i) {
        const double t = double(i) / 60;
        // "e": a bar to the right, then round anticlockwise and out to the lower right.
        const double a = 2 * pi * (0.85 * t);
        letters[0].push_back(t < 0.2 ? QPointF(c.x() - r + 10 * r * t, c.y())
                                     : QPointF(c.x() + r * std::cos(-a), c.y() + r * std::sin(-a)));
        // "S": from the upper right round the top and left to the middle, then round the
        // right and bottom to the lower left.
        const double u = t < 0.5 ? t / 0.5 : (t - 0.5) / 0.5;
        const double b = t < 0.5 ? -pi / 4 - u * 5 * pi / 4 : -pi / 2 + u * 5 * pi / 4;
        letters[1].push_back(QPointF(c.x() + r / 2 * std::cos(b),
                                     c.y() + (t < 0.5 ? -r / 2 : r / 2) + r / 2 * std::sin(b)));
        // "2": an arc over the top, a diagonal down to the left, a bar to the right.
        letters[2].push_back(t < 0.4 ? QPointF(c.x() - r * std::cos(pi * t / 0.4),
                                               c.y() - r - r / 2 * std::sin(pi * t / 0.4))
                             : t < 0.75
                                 ? QPointF(c.x() + r - 2 * r * (t - 0.4) / 0.35,
                                           c.y() - r + 2 * r * (t - 0.4) / 0.35)
                                 : QPointF(c.x() - r + 2 * r * (t - 0.75) / 0.25, c.y() + r));
        // "a": round anticlockwise from the right, then down the right side.
        const double d = 2 * pi * t / 0.8;
        letters[3].push_back(
            t < 0.8 ? QPointF(c.x() + r / 2 * std::cos(-d), c.y() + r / 2 * std::sin(-d))
                    : QPointF(c.x() + r / 2, c.y() + r * (t - 0.8) / 0.2 * 1.5));
    }
    return letters;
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
    // Settings go to the temporary directory too, so the user's are neither read nor changed.
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path()));
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: plimo-screenshots OUTDIR\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir::setCurrent(work.path());

    CMainFrame frame(QStringLiteral("127.0.0.1:2010"));
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    frame.show();
    Settle(300);
    bool ok = Save(frame.statusBar(), out + "/status.png");

    frame.Action(ID_LANCER_APPRENTISSAGE)->trigger();
    Settle(100);
    ok = Save(&frame, out + "/training.png") && ok;

    QString name;
    QObject::connect(frame.View(), &CPLimoView::gestureRecognized,
                     [&](int, const QString& n) { name = n; });
    const QRect area = frame.View()->rect();
    DrawCircle(frame.View(), area.center(), 0.3 * std::min(area.width(), area.height()));
    Settle(100);
    std::printf("the circle was named \"%s\"\n", name.toLocal8Bit().constData());
    ok = Save(&frame, out + "/window.png") && ok;

    frame.Vocabulary()->ShowAll();
    Settle(50);
    ok = Save(frame.VocabularyDock(), out + "/vocabulary.png") && ok;

    // The weights a first run of scripts/run.sh makes, and rejection on.
    CNeuralNetwork trained = MakeGestureNetwork();
    TrainRealStrokes(trained);
    trained.SaveWeights("real-strokes.dat");
    frame.View()->LoadWeightsFrom(QStringLiteral("real-strokes.dat"));
    frame.Action(ID_VIEW_REJECT)->trigger();
    bool rejected = false;
    QObject::connect(frame.View(), &CPLimoView::gestureRejected, [&] { rejected = true; });
    const char* letterNames[] = {"e", "S", "2", "a"};
    const std::vector<std::vector<QPointF>> letters =
        Letters(area.center(), 0.25 * std::min(area.width(), area.height()));
    for (size_t i = 0; i < letters.size() && !rejected; ++i) {
        name.clear();
        DrawPolyline(frame.View(), letters[i]);
        std::printf("the letter %s was %s%s\n", letterNames[i], rejected ? "rejected" : "named ",
                    name.toLocal8Bit().constData());
    }
    Settle(100);
    ok = Save(&frame, out + "/rejected.png") && rejected && ok;
    frame.Action(ID_VIEW_REJECT)->trigger();  // the setting back off
    ok = AppIconPixmap(64).save(out + "/icon.png") && ok;
    return ok ? 0 : 1;
}
