// What a newcomer meets in the window: the status bar, the keyboard, the gesture panel,
// rejection of uncertain strokes, pen tablets and the remembered window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointingDevice>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabletEvent>
#include <QTest>
#include <cmath>

#include "app/drawing_surface.h"
#include "app/main_frame.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/tests/app_test_support.h"
#include "app/vocabulary_panel.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "stroke/stroke_features.h"

namespace {

using WindowTest = CFrameTest;

// A stroke two pixels across: too small to carry a direction.
const std::vector<CPoint> kSpeck = {{200, 200}, {201, 201}, {202, 200}};

// --- status bar --------------------------------------------------------------------------

TEST_F(WindowTest, StatusBarTellsWhatEachCommandDid)
{
    // The frame starts with a network that already names an L, so the first stroke case can
    // succeed without any training.
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(101, &net);
    EXPECT_TRUE(m_frame->StatusText().startsWith("Prêt")) << m_frame->StatusText().toStdString();
    // The cases share one frame and run in order: "load" reads the file that "save" has just
    // written, and "failed load" then overwrites that same file. Reordering them breaks the later
    // ones.
    const struct {
        const char* label;
        std::function<void()> act;
        QString expected;  // the message starts with this
    } cases[] = {
        {"stroke", [&] { DrawStroke(View(), LStroke()); }, "Geste reconnu : down-right"},
        {"save", [&] { Run(ID_FILE_SAVE_AS); }, "Réseau enregistré dans " + Path("test.dat")},
        {"load", [&] { Run(ID_CHARGER_RESEAU); }, "Réseau chargé depuis " + Path("test.dat")},
        {"failed load",
         [&] {
             // Three bytes are less than a single four-byte weight, so the load has to fail.
             WriteBytes("test.dat", 3);
             Run(ID_CHARGER_RESEAU);
         },
         "Échec du chargement de " + Path("test.dat")},
        {"new network", [&] { Run(ID_NOUVEAU_RESEAU); }, "Nouveau réseau : tous les poids"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.act();
        EXPECT_TRUE(m_frame->StatusText().startsWith(c.expected))
            << m_frame->StatusText().toStdString();
        // The failed load opens a window-modal box without blocking, so boxes are collected after
        // each case and none stays in the way of the next command.
        TakeMessageBoxes();
    }
}

// A window whose network was neither trained nor loaded says so, and what to do.
TEST_F(WindowTest, UntrainedNetworkAtStartIsShownWithWhatToDo)
{
    const CNeuralNetwork zero = MakeGestureNetwork();
    const struct {
        const char* label;
        int bytes;  // -1: no file; 0: an all-zero weight file
        const char* why;
    } cases[] = {
        {"no file", -1, "pas de fichier"},
        {"short file", 12, "too short"},
        {"all-zero file", 0, "tous les poids"},
    };
    int bus = 102;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without a file, so nothing written by the case before can be loaded.
        // For -1 neither write below runs and the file stays missing.
        QFile::remove("test.dat");
        if (c.bytes > 0)
            WriteBytes("test.dat", c.bytes);
        if (c.bytes == 0)
            WriteWeights(zero, "test.dat");
        // Loading at start-up writes its own line to stderr for a missing or short file. It is
        // captured and dropped because only the status text is checked here.
        testing::internal::CaptureStderr();
        MakeFrame(bus++);
        testing::internal::GetCapturedStderr();
        const QString text = m_frame->StatusText();
        EXPECT_TRUE(text.startsWith("Réseau non entraîné")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.why)) << text.toStdString();
        EXPECT_TRUE(text.contains("« Lancer aprrentissage »")) << text.toStdString();
        // The next case needs a new window, because the weight file is read at start-up. Deleting
        // the frame also clears the guarded pointer, and bus++ gives each window its own number.
        delete m_frame.data();
    }
}

// The menu's prompts show in the status bar while an item is under the pointer; the last
// command's message comes back afterwards.
TEST_F(WindowTest, MenuPromptsFlyByInTheStatusBar)
{
    MakeFrame(105);
    const QString before = m_frame->StatusText();
    QMenuBar* bar = m_frame->menuBar();
    // The menu is opened with a real click at the place where the bar draws "Fichier", so the
    // hover that follows goes through Qt's normal menu handling.
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(m_frame->FichierMenu()->menuAction()).center());
    QMenu* menu = m_frame->FichierMenu();
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    QAction* train = m_frame->Action(ID_LANCER_APPRENTISSAGE);
    QTest::mouseMove(menu, menu->actionGeometry(train).center());
    // currentMessage() is the status bar's temporary text, which Qt sets from the hovered action's
    // status tip. StatusText() is read separately, which is why it can still equal `before` at the
    // end.
    EXPECT_TRUE(WaitFor([&] {
        return m_frame->statusBar()->currentMessage() == "lance l'apprentissage du reseau";
    }));
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return m_frame->statusBar()->currentMessage().isEmpty(); }));
    EXPECT_EQ(m_frame->StatusText(), before);
}

// --- keyboard ----------------------------------------------------------------------------

TEST_F(WindowTest, AltFAndF10OpenFichierAndShortcutsAreShown)
{
    MakeFrame(106);
    // Qt delivers shortcuts to the active window only, so the test stops here if the frame can't
    // be activated.
    QApplication::setActiveWindow(m_frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame));
    for (const QKeyCombination keys : {Qt::ALT | Qt::Key_F, QKeyCombination(Qt::Key_F10)}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        QTest::keyClick(m_frame, keys.key(), keys.keyboardModifiers());
        EXPECT_TRUE(
            WaitFor([&] { return QApplication::activePopupWidget() == m_frame->FichierMenu(); }));
        // Escape goes to the popup and then to the menu bar, which can keep keyboard focus after
        // its menu closes. Without both, the second key would start from a half-open menu.
        QTest::keyClick(m_frame->FichierMenu(), Qt::Key_Escape);
        QTest::keyClick(m_frame->menuBar(), Qt::Key_Escape);
        WaitFor([] { return QApplication::activePopupWidget() == nullptr; });
        QApplication::setActiveWindow(m_frame);
    }
    // The title holds no "&", so Alt+F can't come from Qt's usual mnemonic in the text; the frame
    // has to handle the key in another way.
    EXPECT_EQ(m_frame->FichierMenu()->menuAction()->text(), "Fichier") << "text unchanged";

    // Menu items show their keys.
    const struct {
        QMenu* menu;
        int id;
        const char* keys;
    } shown[] = {
        {m_frame->ReseauMenu(), ID_FILE_NEW, "Ctrl+N"},
        {m_frame->ReseauMenu(), ID_FILE_OPEN, "Ctrl+O"},
        {m_frame->ReseauMenu(), ID_FILE_SAVE, "Ctrl+S"},
        {m_frame->ReseauMenu(), ID_DOCUMENT_SAVE_TO, "Ctrl+Shift+S"},
        {m_frame->AffichageMenu(), ID_VIEW_GESTURES, "F1"},
    };
    for (const auto& s : shown) {
        SCOPED_TRACE(s.keys);
        QAction* action = m_frame->Action(s.id);
        // A missing action ends the test here, before the pointer is used below.
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(s.menu->actions().contains(action));
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(s.keys)));
    }
}

// --- gesture panel -----------------------------------------------------------------------

// The traced paths read as the prototypes say a gesture is drawn.
TEST(GesturePathTest, PathsTraceThePrototypes)
{
    auto path = [](const char* name) { return GesturePath(FindGesture(name)); };
    // 17 points make 16 segments, which is why "up" below ends 16 units from its start: one unit
    // for each segment.
    for (GestureId id = 0; id < kGestureCount; ++id)
        EXPECT_EQ(GesturePath(id).size(), 17u) << GestureName(id);

    // "up": straight up, 16 units.
    const std::vector<QPointF> up = path("up");
    // Paths use screen axes, with y growing downwards, so a stroke going up ends at a negative y.
    EXPECT_NEAR(up.back().x(), 0.0, 1e-6);
    EXPECT_NEAR(up.back().y(), -16.0, 1e-6);

    // "circle": starts at its top, first step to the right, clockwise (positive area with y
    // down), and comes back to its start.
    const std::vector<QPointF> circle = path("circle");
    for (const QPointF& p : circle)
        EXPECT_GE(p.y(), circle.front().y() - 1e-9);
    EXPECT_GT(circle[1].x(), circle[0].x());
    // This is the shoelace sum, twice the signed area. With y down, going right, down, left and up
    // round a unit square gives 0 + 1 + 1 + 0 = 2, so a positive sum means clockwise on screen.
    double area = 0;
    for (size_t i = 0; i + 1 < circle.size(); ++i)
        area += circle[i].x() * circle[i + 1].y() - circle[i + 1].x() * circle[i].y();
    EXPECT_GT(area, 0.0);
    EXPECT_NEAR(std::hypot(circle.back().x(), circle.back().y()), 0.0, 1e-6);

    // "down arrow" is a V: down for 8 segments, then back up to the starting height.
    const std::vector<QPointF> v = path("down arrow");
    // The largest y is the lowest point on screen. max_element returns the first such point, and
    // index 8 is where the eighth segment ends.
    const auto lowest = std::max_element(v.begin(), v.end(),
                                         [](QPointF a, QPointF b) { return a.y() < b.y(); });
    EXPECT_EQ(lowest - v.begin(), 8);
    EXPECT_NEAR(v.back().y(), v.front().y(), 1e-6);
    // The V must end to the right of where it began; a path that merely went back up over itself
    // would pass the height check but fail this one.
    EXPECT_GT(v.back().x(), v.front().x());
}

// Legs drawn back over themselves are pulled apart; other paths are drawn as traced.
TEST(GesturePathTest, RetracedLegsArePulledApart)
{
    const GestureId upDown = FindGesture("up-down");
    const std::vector<QPointF> drawn = DrawnGesturePath(upDown);
    // Up and back down along one line would give the first and last points the same x. A gap of
    // more than one unit shows that the second leg was moved aside.
    EXPECT_GT(std::abs(drawn.back().x() - drawn.front().x()), 1.0);
    const GestureId square = FindGesture("rectangle");
    const std::vector<QPointF> exact = GesturePath(square), same = DrawnGesturePath(square);
    // A rectangle has no leg lying over another, so the drawn path must match the traced one point
    // by point.
    for (size_t i = 0; i < exact.size(); ++i)
        EXPECT_EQ(exact[i], same[i]);
}

// Pixels of `colour` (give or take antialiasing) in `rect` of `image`.
int ColourPixels(const QImage& image, const QRect& rect, QColor colour, int tolerance = 40)
{
    // QRect's bottom() and right() are the last pixels inside, hence the <= in both loops. The
    // rectangle must lie within the image and be in image pixels, so widget rectangles fit a grab
    // only at a device pixel ratio of 1.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added and must stay strictly below the tolerance.
            // Against (0, 150, 60), a pixel of (10, 155, 70) is 10 + 5 + 10 = 25 away and counts
            // with the default of 40; alpha is ignored.
            count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                 std::abs(c.blue() - colour.blue()) <
                             tolerance
                         ? 1
                         : 0;
        }
    return count;
}

TEST_F(WindowTest, PanelDrawsEveryGestureAndHighlightsTheRecognisedOne)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(107, &net);
    CVocabularyPanel* panel = m_frame->Vocabulary();
    ASSERT_TRUE(m_frame->VocabularyDock()->isVisible()) << "shown on a first run";
    // One pixel of slack is allowed, here and for the height, between the size the panel asks for
    // and the size the layout gives it.
    EXPECT_GE(panel->width(), panel->sizeHint().width() - 1);
    EXPECT_GE(panel->height(), panel->sizeHint().height() - 1);

    const QImage image = panel->grab().toImage();
    // The two colours are 30 + 90 + 90 = 210 apart, far beyond the tolerance of 40, so a dot pixel
    // is never counted as a path pixel or the reverse.
    const QColor start(0, 150, 60), path(30, 60, 150);
    for (GestureId id = 0; id < kGestureCount; ++id) {
        SCOPED_TRACE(GestureName(id));
        EXPECT_TRUE(panel->rect().contains(panel->CellRect(id)));
        EXPECT_GT(ColourPixels(image, panel->PathRect(id), start), 10) << "start dot";
        EXPECT_GT(ColourPixels(image, panel->PathRect(id), path), 40) << "path and arrow";
        EXPECT_GT(InkPixels(image, panel->NameRect(id)), 10) << "name";
    }

    // White is 0 + 19 + 95 = 114 away from this yellow, so the tolerance of 6 counts the highlight
    // fill and not a white background.
    const QColor highlight(255, 236, 160);
    DrawStroke(View(), LStroke());
    const GestureId downRight = FindGesture("down-right");
    EXPECT_EQ(panel->Highlighted(), downRight);
    const QImage lit = panel->grab().toImage();
    // Comparing two booleans checks both directions at once: the recognised cell must have more
    // than 100 highlighted pixels and every other cell must not.
    for (GestureId id = 0; id < kGestureCount; ++id)
        EXPECT_EQ(ColourPixels(lit, panel->CellRect(id), highlight, 6) > 100, id == downRight)
            << GestureName(id);
    panel->ShowAll();
    // -1 stands for no highlighted gesture, and the grab that follows confirms that the colour is
    // gone from the whole panel.
    EXPECT_EQ(panel->Highlighted(), -1);
    EXPECT_EQ(ColourPixels(panel->grab().toImage(), panel->rect(), highlight, 6), 0);
}

TEST_F(WindowTest, F1ShowsAndHidesThePanel)
{
    MakeFrame(108);
    QApplication::setActiveWindow(m_frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame));
    QDockWidget* dock = m_frame->VocabularyDock();
    // The panel has to be visible at first, otherwise the first F1 would show it and the checks
    // below would be reversed.
    ASSERT_TRUE(dock->isVisible());
    QTest::keyClick(m_frame, Qt::Key_F1);
    EXPECT_FALSE(dock->isVisible());
    // The menu item's check mark must follow the dock, whichever way the panel was hidden.
    EXPECT_FALSE(m_frame->Action(ID_VIEW_GESTURES)->isChecked());
    QTest::keyClick(m_frame, Qt::Key_F1);
    EXPECT_TRUE(dock->isVisible());
}

// --- rejection ---------------------------------------------------------------------------

// Off by default: every stroke is named and announced, as always.
TEST_F(WindowTest, RejectionOffNamesEveryStroke)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(109, &net);
    EXPECT_FALSE(m_frame->Action(ID_VIEW_REJECT)->isChecked());
    CBusListener listener(TestBusAddress(109));
    // The stroke must wait until the listener and the window have found each other; a message sent
    // earlier could be missed.
    ASSERT_TRUE(listener.WaitForPlimo());
    EXPECT_EQ(Recognise(kSpeck), "up");
    // The announcement arrives through the event loop, so it is waited for and not read straight
    // after the stroke.
    ASSERT_TRUE(WaitFor([&] { return !listener.m_messages.isEmpty(); }));
    EXPECT_EQ(listener.m_messages, QStringList{"PlimoGesture=up"});
}

// On: an uncertain stroke shows "?", says so in the status bar and sends nothing; a sure
// one is named and announced. The choice is kept in the settings.
TEST_F(WindowTest, RejectedStrokeShowsAQuestionMarkAndSendsNothing)
{
    const CNeuralNetwork net = DownRightNetwork();
    // These two checks confirm the premise on the network itself: with rejection on, the speck
    // fails and the L passes. If they break, the cause is the recogniser and not the window.
    ASSERT_TRUE(RecognizePoints(net, kSpeck, true).rejected);
    ASSERT_FALSE(RecognizePoints(net, LStroke(), true).rejected);
    MakeFrame(110, &net);
    CBusListener listener(TestBusAddress(110));
    ASSERT_TRUE(listener.WaitForPlimo());

    // The command is a toggle, so the same Run further down switches rejection off again.
    Run(ID_VIEW_REJECT);
    EXPECT_TRUE(View()->Rejection());
    // QSettings objects for the same settings share their values within a process, so this one
    // sees what the window writes, including the later change back to false.
    QSettings settings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName));
    EXPECT_TRUE(settings.value(kRejectKey).toBool());

    QSignalSpy rejected(View(), &CPLimoView::gestureRejected);
    EXPECT_EQ(Recognise(kSpeck), "");
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_TRUE(m_frame->StatusText().startsWith("Tracé non reconnu"))
        << m_frame->StatusText().toStdString();
    // The result rectangle holds exactly what "?" looks like there.
    QImage expected = View()->Image();
    // The copy of the view's image only supplies the size and pixel format. It is wiped to white
    // so that the rectangle ends up holding "?" and nothing of the stroke.
    expected.fill(Qt::white);
    {
        // The surface lives in its own block so that painting on `expected` has ended before the
        // image is compared.
        CDrawingSurface dc(*View(), expected);
        dc.TextInRect("?", kResultRect);
    }
    EXPECT_EQ(View()->Image().copy(kResultRect), expected.copy(kResultRect));
    EXPECT_GT(RedPixels(View()->Image(), View()->rect()), 0) << "the resampled points stay";

    EXPECT_EQ(Recognise(LStroke()), "down-right");
    ASSERT_TRUE(WaitFor([&] { return !listener.m_messages.isEmpty(); }));
    // The extra 100 ms gives a wrongly sent message for the rejected speck time to arrive. The
    // list must then hold the L's message alone.
    QTest::qWait(100);
    EXPECT_EQ(listener.m_messages, QStringList{"PlimoGesture=down-right"});

    Run(ID_VIEW_REJECT);
    EXPECT_FALSE(settings.value(kRejectKey).toBool());
    EXPECT_EQ(Recognise(kSpeck), "up");
}

// The window weighs the stroke as drawn, not its 17 resampled points: an L whose down arm
// curls in three loops is rejected although its resampled points would pass, and the plain
// L is named. The network names down-right unsurely (0.27) and the rest at 0.02.
TEST_F(WindowTest, RejectionWeighsTheRawStroke)
{
    CNeuralNetwork net = DownRightNetwork();
    constexpr size_t kRow = 33;
    const GestureId downRight = FindGesture("down-right");
    // This sets the first weight in each gesture's row of the output block, rows being 33 weights
    // apart. The 0.02 in the comment above is the logistic value of -4: 1 / (1 + e^4) = 0.018.
    for (GestureId id = 0; id < kGestureCount; ++id)
        net.m_weights[net.WeightBlockStart(2) + size_t(id) * kRow] =
            id == downRight ? -21.0f : -4.0f;
    // The pen circles at radius 16 round a centre sliding from (100, 116) to (100, 316). With 0
    // loops this is a straight line from (100, 100) to (100, 300); with 3 loops it has the same
    // two ends, so the strokes differ only in the curls.
    auto curledL = [](int loops) {
        std::vector<CPoint> points;
        for (int k = 0; k <= 400; ++k) {
            const double t = k / 400.0, a = 2.0 * 3.14159265358979 * loops * t;
            const CPoint p{static_cast<int32_t>(std::lround(100 + 16 * std::sin(a))),
                           static_cast<int32_t>(std::lround(116 + 200 * t - 16 * std::cos(a)))};
            // Rounding gives the same pixel for neighbouring samples, and repeats are dropped.
            // With 0 loops the 401 samples advance half a pixel each and leave 201 points.
            if (points.empty() || !(points.back() == p))
                points.push_back(p);
        }
        // The right arm is 20 steps of 10 pixels, from (100, 300) to (300, 300), the same for both
        // strokes.
        for (int k = 0; k < 20; ++k)
            points.push_back({points.back().x + 10, points.back().y});
        return points;
    };
    const std::vector<CPoint> plain = curledL(0), curled = curledL(3);
    ASSERT_FALSE(RecognizePoints(net, plain, true).rejected);
    ASSERT_TRUE(RecognizePoints(net, curled, true).rejected);
    {
        // the same measures taken on the resampled points would let the curled L pass
        CStrokeRecord stroke;
        stroke.m_points = curled;
        // The record keeps its point count apart from the vector, so both must be set before
        // NormalizeStroke, which replaces the raw points with the resampled ones.
        stroke.m_nPoints = static_cast<int32_t>(curled.size());
        ASSERT_TRUE(stroke.NormalizeStroke());
        // The features are copied before the recognition call, so ApplyRejection gets them exactly
        // as normalisation left them.
        const FloatVector features = stroke.m_features;
        FloatVector outputs;
        CRecognition r = RecognizeFeatures(net, stroke.m_features, outputs);
        ASSERT_EQ(r.id, downRight);
        // Only the resampled points are passed here. That the result is accepted, while
        // RecognizePoints rejected the same stroke above, shows that the raw points make the
        // difference.
        ApplyRejection(r, stroke.m_points.data(), kTargetPoints, features);
        ASSERT_FALSE(r.rejected);
    }
    MakeFrame(116, &net);
    Run(ID_VIEW_REJECT);
    EXPECT_EQ(Recognise(curled), "");
    EXPECT_EQ(Recognise(plain), "down-right");
}

TEST_F(WindowTest, RejectionSettingIsReadAtStart)
{
    // The setting has to be stored before the frame is made, since the window reads it while
    // starting.
    SetRejectionSetting(true);
    MakeFrame(111);
    EXPECT_TRUE(m_frame->Action(ID_VIEW_REJECT)->isChecked());
    EXPECT_TRUE(View()->Rejection());
    QSignalSpy rejected(View(), &CPLimoView::gestureRejected);
    DrawStroke(View(), kSpeck);
    EXPECT_EQ(rejected.size(), 1);
}

// --- pen input ---------------------------------------------------------------------------

// A tablet pen draws the stroke; its sub-pixel positions are rounded to integer points and
// no mouse events repeat the stroke.
TEST_F(WindowTest, TabletPenDrawsWithRoundedPoints)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(112, &net);
    // The events below keep a pointer to this device, so it must outlive them all. One contact
    // point and three buttons are declared.
    const QPointingDevice pen(
        "test pen", 4711, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
        QTabletEvent event(type, &pen, p, View()->mapToGlobal(p), 0.5, 0, 0, 0, 0, 0,
                           Qt::NoModifier, button, buttons);
        QApplication::sendEvent(View(), &event);
        // The accepted flag matters because Qt turns an ignored tablet event into mouse events,
        // which would draw the stroke a second time.
        return event.isAccepted();
    };
    QSignalSpy named(View(), &CPLimoView::gestureRecognized);
    // (100.4, 100.6) rounds to (100, 101). The next move, (100.2, 101.4), rounds to the same point
    // and must not be stored again, so the count stays at 1.
    EXPECT_TRUE(send(QEvent::TabletPress, {100.4, 100.6}, Qt::LeftButton, Qt::LeftButton));
    EXPECT_EQ(View()->m_points[0], (CPoint{100, 101}));
    send(QEvent::TabletMove, {100.2, 101.4}, Qt::NoButton, Qt::LeftButton);  // same point
    EXPECT_EQ(View()->m_nPoints, 1);
    std::vector<CPoint> rest = LStroke();
    // The loop starts at 1 because the press above already took the place of the first point.
    // Shifts of +0.3 and -0.3 round back to the original integers, so the stored points must equal
    // LStroke's from there on.
    for (size_t i = 1; i < rest.size(); ++i)
        send(QEvent::TabletMove, QPointF(rest[i].x + 0.3, rest[i].y - 0.3), Qt::NoButton,
             Qt::LeftButton);
    EXPECT_EQ(View()->m_nPoints, int(rest.size()));
    EXPECT_EQ(View()->m_points[5], rest[5]);
    EXPECT_TRUE(send(QEvent::TabletRelease, QPointF(rest.back().x, rest.back().y), Qt::LeftButton,
                     Qt::NoButton));
    ASSERT_EQ(named.size(), 1);
    // The signal's second argument is the gesture's name.
    EXPECT_EQ(named.at(0).at(1).toString(), "down-right");
}

// The pen's line is antialiased: a slanted stroke leaves grey between black and white.
TEST_F(WindowTest, InkIsAntialiased)
{
    MakeFrame(113);
    PressAt(View(), {100, 100});
    // The button stays down while the image is read, so what is measured is the line as it is
    // being drawn, before any recognition at release.
    MoveTo(View(), {200, 137});
    int grey = 0;
    const QImage& image = View()->Image();
    // The scanned box lies inside the line's ends: the line is at about y = 104 when x = 110 and y
    // = 133 when x = 190. Greys from 31 to 224 count, which leaves out nearly black and nearly
    // white pixels.
    for (int x = 110; x < 190; ++x)
        for (int y = 95; y < 145; ++y) {
            const int v = qGray(image.pixel(x, y));
            grey += (v > 30 && v < 225) ? 1 : 0;
        }
    EXPECT_GT(grey, 40);
    // The stroke is finished so that the window isn't torn down with the button still held.
    ReleaseAt(View(), {200, 137});
}

// --- window size and place ---------------------------------------------------------------

TEST_F(WindowTest, FirstRunSizeFitsThePanelAndAStrokeAndIsRemembered)
{
    MakeFrame(114);
    // Nothing has been remembered yet, so the window must open at its default size.
    EXPECT_EQ(m_frame->size(), m_frame->DefaultSize());
    EXPECT_GE(View()->width(), 400);
    EXPECT_GE(View()->height(), 400);
    EXPECT_GE(m_frame->Vocabulary()->height(), m_frame->Vocabulary()->sizeHint().height() - 1);

    m_frame->resize(1000, 700);
    m_frame->move(37, 41);
    QTest::keyClick(m_frame, Qt::Key_F1);  // panel hidden
    // Resizing may take effect only after some events, so the test waits for it before noting the
    // geometry it will compare with.
    ASSERT_TRUE(WaitFor([&] { return m_frame->size() == QSize(1000, 700); }));
    const QRect geometry = m_frame->geometry();
    m_frame->close();  // deletes itself
    // The deletion happens later in the event loop. Waiting for the guarded pointer to become null
    // ensures the first window is gone before the second one reads the settings.
    ASSERT_TRUE(WaitFor([&] { return m_frame.isNull(); }));

    MakeFrame(115);
    EXPECT_EQ(m_frame->geometry(), geometry);
    EXPECT_FALSE(m_frame->VocabularyDock()->isVisible());
}

}  // namespace
