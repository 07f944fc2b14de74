// The recognition view with real widgets and real mouse events: pen capture, resampling
// marks, the result text, the grown stroke buffer and the bus announcement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/tests/app_test_support.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"

namespace {

// The view tests' buses; TestBusAddress gives each test process ports no other one is given,
// so tests running side by side never share a bus.
QString ViewTestBus(int test)
{
    return TestBusAddress(test);
}

class ViewTest : public CAppTest {
protected:
    // A shown view on its own test bus; `weights` (if any) is "test.dat" when it starts.
    std::unique_ptr<CPLimoView> MakeView(int bus, const CNeuralNetwork* weights = nullptr)
    {
        if (weights)
            WriteWeights(*weights, "test.dat");
        auto view = std::make_unique<CPLimoView>(ViewTestBus(bus));
        view->resize(400, 400);
        view->show();
        return view;
    }

    // The name the view gave to `points`, or "" when it gave none.
    static QString Recognise(CPLimoView& view, const std::vector<CPoint>& points)
    {
        QSignalSpy spy(&view, &CPLimoView::gestureRecognized);
        DrawStroke(&view, points);
        return spy.isEmpty() ? QString() : spy.takeFirst().at(1).toString();
    }
};

TEST_F(ViewTest, TapIsRejectedWithoutTrace)
{
    auto view = MakeView(1);
    QSignalSpy spy(view.get(), &CPLimoView::gestureRecognized);
    DrawStroke(view.get(), {{300, 300}});
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(view->m_nPoints, 0);
    EXPECT_EQ(RedPixels(view->Image(), view->rect()), 0);
    EXPECT_EQ(InkPixels(view->Image(), kResultRect), 0);
    EXPECT_GT(InkPixels(view->Image(), QRect(298, 298, 4, 4)), 0);  // the pen-down box
}

TEST_F(ViewTest, MovingOverTheSamePixelAddsNothing)
{
    auto view = MakeView(2);
    PressAt(view.get(), {100, 100});
    MoveTo(view.get(), {100, 100});
    EXPECT_EQ(view->m_nPoints, 1);
    MoveTo(view.get(), {130, 100});
    EXPECT_EQ(view->m_nPoints, 2);
    const QImage before = view->Image();
    MoveTo(view.get(), {130, 100});
    EXPECT_EQ(view->m_nPoints, 2);
    EXPECT_EQ(view->Image(), before);
    MoveTo(view.get(), {130, 140});
    EXPECT_EQ(view->m_nPoints, 3);
    EXPECT_EQ(view->m_points[2], (CPoint{130, 140}));
    ReleaseAt(view.get(), {200, 200});  // the release position is not part of the stroke
    EXPECT_EQ(view->m_nPoints, 0);
}

TEST_F(ViewTest, MovesWithoutTheLeftButtonAreIgnored)
{
    auto view = MakeView(3);
    PressAt(view.get(), {100, 100});
    QMouseEvent hover(QEvent::MouseMove, QPointF(150, 100), QPointF(150, 100), Qt::NoButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &hover);
    EXPECT_EQ(view->m_nPoints, 1);
}

TEST_F(ViewTest, FreshNetworkNamesEveryStrokeUp)
{
    auto view = MakeView(4);
    const struct {
        const char* label;
        std::vector<CPoint> points;
    } cases[] = {
        {"two points", {{50, 300}, {250, 300}}},
        {"L", LStroke({100, 100})},
        {"circle", PrototypeStroke(FindGesture("circle"), {200, 100}, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Recognise(*view, c.points), "up");
        EXPECT_EQ(view->m_nPoints, 0);
    }
}

TEST_F(ViewTest, MarksTheResampledPointsInRedAndWritesTheName)
{
    const CNeuralNetwork net = DownRightNetwork();
    auto view = MakeView(5, &net);
    const std::vector<CPoint> stroke = LStroke({100, 120});
    CStrokeRecord expected;
    expected.m_points = stroke;
    expected.m_nPoints = static_cast<int32_t>(stroke.size());
    ASSERT_TRUE(expected.NormalizeStroke());

    EXPECT_EQ(Recognise(*view, stroke), "down-right");
    const QImage& image = view->Image();
    QImage unmarked = image;
    for (int i = 0; i < expected.m_nPoints; ++i) {
        const CPoint p = expected.m_points[size_t(i)];
        const QRect mark(p.x - 3, p.y - 3, 7, 7);
        SCOPED_TRACE(testing::Message() << "point " << i << " at " << p.x << "," << p.y);
        EXPECT_GT(RedPixels(image, mark), 0);
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            for (int x = mark.left(); x <= mark.right(); ++x)
                unmarked.setPixel(x, y, 0xffffffff);
    }
    EXPECT_EQ(RedPixels(unmarked, unmarked.rect()), 0) << "red outside the 17 marks";

    // The name sits in the result rectangle and nowhere around it.
    EXPECT_GT(InkPixels(image, kResultRect), 20);
    EXPECT_EQ(InkPixels(image, QRect(0, 0, 400, 20)), 0);
    EXPECT_EQ(InkPixels(image, QRect(0, 50, 400, 40)), 0);
    EXPECT_EQ(InkPixels(image, QRect(200, 0, 200, 100)), 0);
    EXPECT_EQ(InkPixels(image, QRect(0, 0, 20, 100)), 0);
}

TEST_F(ViewTest, LongNamesAreClippedToTheResultRectangle)
{
    auto view = MakeView(6);
    view->setFont(QFont(view->font().family(), 40));
    DrawStroke(view.get(), {{50, 300}, {250, 300}});
    EXPECT_GT(InkPixels(view->Image(), kResultRect), 0);
    EXPECT_EQ(InkPixels(view->Image(), QRect(0, 50, 400, 100)), 0);
    EXPECT_EQ(InkPixels(view->Image(), QRect(200, 0, 200, 150)), 0);
}

TEST_F(ViewTest, PenDownErasesThePreviousStroke)
{
    auto view = MakeView(7);
    DrawStroke(view.get(), LStroke({100, 100}));
    ASSERT_GT(RedPixels(view->Image(), view->rect()), 0);
    PressAt(view.get(), {300, 300});
    EXPECT_EQ(RedPixels(view->Image(), view->rect()), 0);
    EXPECT_EQ(InkPixels(view->Image(), QRect(0, 0, 290, 400)), 0);
}

// 2000 points down, then 500 to the right: the whole stroke is an L ("down-right"). Only
// its tail (500 points right) or its head (all down) would be named "up".
TEST_F(ViewTest, LongStrokeIsRecognisedFromAllItsPoints)
{
    const CNeuralNetwork net = DownRightNetwork();
    auto view = MakeView(8, &net);
    std::vector<CPoint> stroke{{10, 0}};
    AppendRun(stroke, stroke.back(), 1999, 0, 1);
    AppendRun(stroke, stroke.back(), 500, 1, 0);
    ASSERT_EQ(stroke.size(), 2500u);

    PressAt(view.get(), stroke.front());
    for (size_t i = 1; i < stroke.size(); ++i)
        MoveTo(view.get(), stroke[i]);
    EXPECT_EQ(view->m_nPoints, 2500);
    EXPECT_EQ(view->m_points[0], stroke[0]);
    EXPECT_EQ(view->m_points[2499], stroke[2499]);
    QSignalSpy spy(view.get(), &CPLimoView::gestureRecognized);
    ReleaseAt(view.get(), stroke.back());
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(1).toString(), "down-right");

    // The same network names the tail alone "up": the answer above needs the whole stroke.
    EXPECT_EQ(Recognise(*view, std::vector<CPoint>(stroke.begin() + 2000, stroke.end())), "up");
}

TEST_F(ViewTest, AnnouncesExactlyTheGestureOnTheBus)
{
    const CNeuralNetwork net = DownRightNetwork();
    auto view = MakeView(9, &net);
    CBusListener listener(ViewTestBus(9));
    ASSERT_TRUE(listener.WaitForPlimo());

    DrawStroke(view.get(), {{300, 300}});  // a tap: nothing to announce
    DrawStroke(view.get(), LStroke({100, 100}));
    DrawStroke(view.get(), {{50, 300}, {250, 300}});
    // The second stroke's message comes after anything the tap or the first could have
    // sent: one agent's messages arrive in order.
    ASSERT_TRUE(WaitFor([&] { return listener.m_messages.size() >= 2; }));
    EXPECT_EQ(listener.m_messages, QStringList({"PlimoGesture=down-right", "PlimoGesture=up"}));
}

}  // namespace

namespace {

// Start-up load: a good file is used; a missing or short one leaves the all-zero network
// with one line on stderr and no dialog.
TEST_F(ViewTest, StartUpLoadReportsOnStderrOnly)
{
    const CNeuralNetwork good = DownRightNetwork();
    const CNeuralNetwork zero = MakeGestureNetwork();
    const struct {
        const char* label;
        int bytes;  // -1: no file; 0: the good network; -2: a NaN weight; -3: good, 5 bytes
                // more; -4: a FIFO
        const CNeuralNetwork& expected;
        const char* stderrText;
    } cases[] = {
        {"missing", -1, zero, "no weight file"},
        {"short", 100, zero, "too short"},
        {"good", 0, good, ""},
        {"nan", -2, zero, "weight 3 of 2013 (bytes 12-15) is NaN"},
        {"longer than the weights", -3, good,
         "the 5 bytes after the 8052 bytes of the weights were ignored"},
        {"fifo (a blocking open would hang the window)", -4, zero, "is a FIFO, not a regular file"},
    };
    int bus = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove("test.dat");
        if (c.bytes > 0)
            WriteBytes("test.dat", c.bytes);
        if (c.bytes == -4) {
            ASSERT_EQ(::mkfifo("test.dat", 0600), 0);
        }
        if (c.bytes == 0 || c.bytes == -3)
            WriteWeights(good, "test.dat");
        if (c.bytes == -2 || c.bytes == -3) {
            QFile file("test.dat");
            ASSERT_TRUE(file.open(c.bytes == -2 ? QIODevice::WriteOnly : QIODevice::Append));
            file.write(c.bytes == -2 ? QByteArray(12, '\0') + QByteArray("\0\0\xc0\x7f", 4) +
                                           QByteArray(8052 - 16, '\0')
                                     : QByteArray(5, '\1'));
        }
        testing::internal::CaptureStderr();
        CPLimoView view(ViewTestBus(bus++));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(WeightBits(view.Network()), WeightBits(c.expected));
        if (*c.stderrText) {
            EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
            EXPECT_NE(err.find(Path("test.dat").toStdString()), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err.find("test.dat"), std::string::npos) << err;
        }
        EXPECT_TRUE(TakeMessageBoxes().isEmpty());
    }
}

TEST(ViewBusAddressTest, HostComesFromTheSettings)
{
    QSettings settings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName));
    settings.remove(kViewBusHostKey);
    EXPECT_EQ(ViewBusAddress(), "127.255.255.255:2010");
    settings.setValue(kViewBusHostKey, "192.168.7.255");
    settings.sync();
    EXPECT_EQ(ViewBusAddress(), "192.168.7.255:2010");
    settings.remove(kViewBusHostKey);
}

}  // namespace
