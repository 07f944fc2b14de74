/*
 * Gives the application tests a temporary working directory, main frames, synthetic mouse strokes,
 * hand-made weights, pixel counts and a bus peer. Mouse events are delivered synchronously, so
 * their direct effects can be checked right after a stroke, while bus traffic needs WaitFor to run
 * the event loop. Frames and listeners meet on a bus by passing the same number to TestBusAddress.
 */
#include "app/tests/app_test_support.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QAction>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstring>
#include <map>

#include "app/plimo_view.h"
#include "app/resource.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "ivy/tests/bus_fixture.h"

void CAppTest::SetUp()
{
    // Each test starts like a first run: no remembered window, rejection off.
    QSettings settings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName));
    settings.remove("window");
    settings.remove(kRejectKey);
    ASSERT_TRUE(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
}

void CAppTest::TearDown()
{
    TakeMessageBoxes();
    QDir::setCurrent(m_previousDir);
}

void CFrameTest::TearDown()
{
    // Goes first, while the test's directory is still current; deleting null does nothing if no
    // frame is left.
    delete m_frame.data();
    CAppTest::TearDown();
}

CMainFrame* CFrameTest::MakeFrame(int bus, const CNeuralNetwork* weights)
{
    if (weights)
        WriteWeights(*weights, "test.dat");
    m_frame = new CMainFrame(TestBusAddress(bus));
    m_frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_frame));
    return m_frame;
}

CPLimoView* CFrameTest::View() const
{
    return m_frame->View();
}

void CFrameTest::Run(int id) const
{
    QAction* action = m_frame->Action(id);
    ASSERT_NE(action, nullptr) << id;
    action->trigger();
}

QString CFrameTest::Recognise(const std::vector<CPoint>& points) const
{
    // The spy must exist before the stroke. Nothing waits afterwards, so only a signal emitted
    // while the events are handled counts; with none the result is an empty string.
    QSignalSpy spy(View(), &CPLimoView::gestureRecognized);
    DrawStroke(View(), points);
    return spy.isEmpty() ? QString() : spy.takeFirst().at(1).toString();
}

QByteArray CFrameTest::ReadFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestBusAddress(int test)
{
    static std::map<int, std::unique_ptr<ivytest::BusPort>> ports;  // held until the exit
    // A number keeps its port for the whole run, so a listener asking for 71 meets the view
    // started on 71.
    std::unique_ptr<ivytest::BusPort>& port = ports[test];
    if (!port)
        port = std::make_unique<ivytest::BusPort>();
    return ivytest::BusText(*port);
}

namespace {
// `button` is the one that changed, `buttons` those held after the event: a move changes none with
// left held, a release changes left with none held.
void SendMouse(QWidget* widget, QEvent::Type type, CPoint p, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    const QPointF local(p.x, p.y);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
}  // namespace

void PressAt(QWidget* widget, CPoint p)
{
    SendMouse(widget, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
}

void MoveTo(QWidget* widget, CPoint p)
{
    SendMouse(widget, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}

void ReleaseAt(QWidget* widget, CPoint p)
{
    SendMouse(widget, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

// `points` must not be empty. A single point gives a press and a release without a move.
void DrawStroke(QWidget* widget, const std::vector<CPoint>& points)
{
    PressAt(widget, points.front());
    for (size_t i = 1; i < points.size(); ++i)
        MoveTo(widget, points[i]);
    ReleaseAt(widget, points.back());
}

std::vector<CPoint> PrototypeStroke(int id, CPoint start, double step)
{
    std::vector<CPoint> points{start};
    double x = start.x, y = start.y;
    for (int i = 0; i < kSegmentCount; ++i) {
        const double radians = PrototypeAngle(id, i) * kDegreeToRadian;
        // Angle 0 goes down the widget and 90 degrees goes right. Each step is rounded, so x and y
        // stay whole: at 45 degrees a step of 10 adds 7 to both.
        x += std::round(std::sin(radians) * step);
        y += std::round(std::cos(radians) * step);
        points.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
    }
    return points;
}

void AppendRun(std::vector<CPoint>& points, CPoint from, int count, int dx, int dy)
{
    // Starts at 1 because callers already have `from`; two runs thus share a corner without a
    // duplicate point.
    for (int i = 1; i <= count; ++i)
        points.push_back({from.x + i * dx, from.y + i * dy});
}

std::vector<CPoint> LStroke(CPoint start)
{
    std::vector<CPoint> points{start};
    AppendRun(points, start, 10, 0, 10);
    AppendRun(points, points.back(), 10, 10, 0);
    return points;
}

CNeuralNetwork DownRightNetwork()
{
    CNeuralNetwork net = MakeGestureNetwork();
    constexpr size_t kRow = 33;  // bias + 32 inputs (or 32 hidden outputs)
    const size_t hidden0 = 0 * kRow, hidden1 = 1 * kRow;
    net.m_weights[hidden0] = -40.0f;  // on when the cosines sum past 4
    net.m_weights[hidden1] = -15.0f;  // on when the sines sum past 1.5
    // Eight downward and eight rightward segments sum to 8 each: hidden0 gets 80 - 40 = 40 and
    // hidden1 80 - 15 = 65, both on. A straight downward stroke has sines of 0, which leaves
    // hidden1 at -15, off.
    for (size_t i = 0; i < 16; ++i) {
        net.m_weights[hidden0 + 1 + i] = 10.0f;       // cosines
        net.m_weights[hidden1 + 1 + 16 + i] = 10.0f;  // sines
    }
    const size_t out = net.WeightBlockStart(2) + size_t(FindGesture("down-right")) * kRow;
    // Two hidden outputs near 1 give 20 - 15 = 5; one alone gives -5.
    net.m_weights[out] = -15.0f;  // needs both hidden neurons
    net.m_weights[out + 1] = 10.0f;
    net.m_weights[out + 2] = 10.0f;
    return net;
}

void WriteWeights(const CNeuralNetwork& net, const QString& path)
{
    net.SaveWeights(path.toStdString());
}

void WriteBytes(const QString& path, int count, char value)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(QByteArray(count, value)), count);
}

// Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN matches its own
// copy.
std::vector<uint32_t> WeightBits(const CNeuralNetwork& net)
{
    std::vector<uint32_t> bits(net.m_weights.size());
    std::memcpy(bits.data(), net.m_weights.data(), bits.size() * sizeof(uint32_t));
    return bits;
}

bool IsRed(QRgb pixel)
{
    return qRed(pixel) == 255 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

namespace {
template <typename Pred>
int CountPixels(const QImage& image, const QRect& rect, Pred pred)
{
    int count = 0;
    // Clipping keeps pixel() inside the image; a rectangle wholly outside counts 0. QRect's bottom
    // and right are inclusive, hence <= in the loops.
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += pred(image.pixel(x, y)) ? 1 : 0;
    return count;
}
}  // namespace

int InkPixels(const QImage& image, const QRect& rect)
{
    // The mask drops alpha. A near red such as (255, 1, 0) still counts as ink.
    return CountPixels(image, rect, [](QRgb p) { return (p & 0xffffff) != 0xffffff && !IsRed(p); });
}

int RedPixels(const QImage& image, const QRect& rect)
{
    return CountPixels(image, rect, IsRed);
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

CBusListener::CBusListener(const QString& address)
    : m_pBus(std::make_unique<Ivy>("PlimoTestListener", nullptr, nullptr, false))
{
    m_pBus->BindMsg("^(.*)", this);
    m_pBus->start(address.toLatin1().constData());
}

void CBusListener::OnMessage(IvyApplication*, int argc, const char** argv)
{
    QString text;
    for (int i = 0; i < argc; ++i)
        text += QString::fromLatin1(argv[i]);
    m_messages << text;
}

bool CBusListener::WaitForPlimo(int ms)
{
    const bool greeted = WaitFor([this] { return m_messages.contains("Plimo Ready"); }, ms);
    // Cleared even on a timeout, so later checks see only what comes after; a second call needs a
    // new greeting.
    m_messages.clear();
    return greeted;
}

QStringList TakeMessageBoxes()
{
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) {
            texts << box->text() + "\n" + box->informativeText();
            box->close();
        }
    }
    // A box set to delete itself on closing only posts that deletion; sending it here removes the
    // box without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts;
}
