// Helpers for the window's tests: a fresh working directory per test, real mouse events,
// hand-set weight files, image probes and a listener on a private loopback bus.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "app/main_frame.h"
#include "ivy/ivy.h"
#include "net/neural_network.h"
#include "net/vectors.h"

class CMainFrame;
class CPLimoView;

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const CPoint& p, std::ostream* os)
{
    *os << '(' << p.x << ", " << p.y << ')';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& text : list)
        *os << " \"" << text.toStdString() << '"';
    *os << " }";
}

// Every test runs in an empty temporary working directory, where "test.dat" lives.
class CAppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_previousDir;
};

// A shown main frame at its first-run size, on its own test bus.
class CFrameTest : public CAppTest {
protected:
    void TearDown() override;
    // `weights` (if any) is "test.dat" when the frame starts.
    CMainFrame* MakeFrame(int bus, const CNeuralNetwork* weights = nullptr);
    CPLimoView* View() const;
    // Triggers the action of command `id`.
    void Run(int id) const;
    // The name the view gave to `points`, or "" when it named none.
    QString Recognise(const std::vector<CPoint>& points) const;
    static QByteArray ReadFile(const QString& name);

    QPointer<CMainFrame> m_frame;
};

// The loopback bus numbered `test` in this test process: the same address for the same
// number, and for each number a port of its own that no other test process is given
// (ivytest::BusPort), so tests can run side by side.
QString TestBusAddress(int test);

// Real mouse events through QApplication::sendEvent.
void PressAt(QWidget* widget, CPoint p);
void MoveTo(QWidget* widget, CPoint p);  // with the left button held
void ReleaseAt(QWidget* widget, CPoint p);
// Press at the first point, move through the others, release at the last.
void DrawStroke(QWidget* widget, const std::vector<CPoint>& points);

// A 17-point stroke from `start` whose 16 segments follow gesture `id`'s prototype angles.
std::vector<CPoint> PrototypeStroke(int id, CPoint start, double step);
// Straight run of `count` points after `from` (excluded), one (dx, dy) step apart.
void AppendRun(std::vector<CPoint>& points, CPoint from, int count, int dx, int dy);
// An L from `start`: ten points down, then ten to the right, 10 pixels a step.
std::vector<CPoint> LStroke(CPoint start = {100, 100});

// A network that names a stroke "down-right" when it goes down for more than 4 of its 16
// segments' worth and right for more than 1.5; every other stroke is "up".
CNeuralNetwork DownRightNetwork();
// Writes `net` to `path` (throws on failure).
void WriteWeights(const CNeuralNetwork& net, const QString& path);
// Writes `count` bytes of `value` to `path`.
void WriteBytes(const QString& path, int count, char value = 0);
// Bit patterns of the weights, for exact comparisons.
std::vector<uint32_t> WeightBits(const CNeuralNetwork& net);

// Pure red, the colour of the resampling marks.
bool IsRed(QRgb pixel);
// Pixels of `image` inside `rect` that are neither white nor red (ink: lines, text).
int InkPixels(const QImage& image, const QRect& rect);
int RedPixels(const QImage& image, const QRect& rect);

// Processes events until `done` or `ms` milliseconds have passed; returns done().
bool WaitFor(const std::function<bool()>& done, int ms = 60000);

// An Ivy application on a test bus that records every message it receives ("^(.*)").
class CBusListener : public IvyMessageCallback {
public:
    explicit CBusListener(const QString& address);
    void OnMessage(IvyApplication* app, int argc, const char** argv) override;
    // Waits until a peer has greeted us with "Plimo Ready", then forgets what came so far.
    bool WaitForPlimo(int ms = 60000);

    QStringList m_messages;
    std::unique_ptr<Ivy> m_pBus;
};

// The visible message boxes' texts (text and informative text), closing the boxes.
QStringList TakeMessageBoxes();
