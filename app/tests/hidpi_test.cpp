// The view on a screen of device pixel ratio 2 (Qt's offscreen platform scaled by two): the
// backing image has two device pixels per point each way, the ink lands where the stroke
// was drawn, and the stroke itself stays in integer window points.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/plimo_view.h"
#include "app/tests/app_test_support.h"

namespace {

using HiDpiTest = CAppTest;

TEST_F(HiDpiTest, BackingImageHasTheScreensPixelRatio)
{
    CPLimoView view(TestBusAddress(120));
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.devicePixelRatio(), 2);
    const QImage& image = view.Image();
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_GE(image.width(), 600);
    EXPECT_GE(image.height(), 600);

    QSignalSpy named(&view, &CPLimoView::gestureRecognized);
    PressAt(&view, {50, 200});
    MoveTo(&view, {250, 200});
    EXPECT_EQ(view.m_points[1], (CPoint{250, 200}));
    ReleaseAt(&view, {250, 200});
    ASSERT_EQ(named.size(), 1);
    // The line from (50, 200) to (250, 200) is at device row 400 (or its neighbours), and
    // nowhere near row 200, where it would be if the image were one pixel per point.
    const QImage& drawn = view.Image();
    EXPECT_GT(InkPixels(drawn, QRect(120, 398, 360, 5)), 300);
    EXPECT_EQ(InkPixels(drawn, QRect(120, 190, 360, 20)), 0);
    // The name sits in the result rectangle, in device pixels twice as far out.
    EXPECT_GT(InkPixels(drawn, QRect(40, 40, 360, 60)), 0);
    EXPECT_EQ(InkPixels(drawn, QRect(0, 100, 400, 100)), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
