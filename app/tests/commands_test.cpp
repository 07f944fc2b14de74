// The main window's menu and the commands that act on the network, through the real
// actions of a shown main frame.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QPaintEvent>

#include "app/main_frame.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/tests/app_test_support.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"

namespace {

using CommandsTest = CFrameTest;

// A weight file of zeros with one weight set to the bit pattern `bits`.
void WriteNonFinite(size_t index, uint32_t bits)
{
    // The 8052 bytes hold 2013 weights of four bytes each. The other weights stay zero, which is a
    // finite value, so a loader that rejects the file can only be objecting to the weight at
    // `index`.
    QByteArray bytes(8052, '\0');
    // Stores the pattern lowest byte first at offset index * 4. For index 17 and 0x7fc00000, bytes
    // 68 and 69 stay 0, byte 70 becomes 0xc0 and byte 71 becomes 0x7f, which matches the "bytes
    // 68-71" expected in the failing-load test.
    for (int b = 0; b < 4; ++b)
        bytes[qsizetype(index * 4 + b)] = static_cast<char>(bits >> (8 * b));
    QFile file("test.dat");
    // A fatal assertion returns from this helper alone, not from the test that called it, so the
    // caller has to look at HasFailure() before going on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Weights with every bit pattern distinct, as a training run leaves them.
CNeuralNetwork RandomNetwork()
{
    CNeuralNetwork net = MakeGestureNetwork();
    net.RandomizeWeights(-0.25f, 0.25f);
    return net;
}

TEST_F(CommandsTest, MenuBarStartsWithTheFichierPopup)
{
    // The number picks the loopback bus. Each test in this file passes a different one, so a new
    // test needs a number not yet used here.
    MakeFrame(1);
    const QList<QAction*> bar = m_frame->menuBar()->actions();
    // Fatal, because the lines below index bar[0] to bar[2].
    ASSERT_EQ(bar.size(), 3);
    EXPECT_EQ(bar[0]->text(), "Fichier");
    EXPECT_EQ(bar[1]->menu(), m_frame->ReseauMenu());
    EXPECT_EQ(bar[2]->menu(), m_frame->AffichageMenu());
    EXPECT_EQ(bar[0]->data().toInt(), ID_FICHIER_POPUP);
    EXPECT_EQ(bar[0]->menu(), m_frame->FichierMenu());
    EXPECT_EQ(m_frame->windowTitle(), "pLimo");
    EXPECT_FALSE(m_frame->windowIcon().isNull());

    // Rows are in menu order and are matched to the actions by position, so moving a menu entry
    // means moving its row. The texts are compared letter for letter, odd spellings included.
    const struct {
        const char* text;  // "" for the separator
        int id;
        const char* statusTip;
        const char* toolTip;
    } expected[] = {
        {"nouveau réseau", 32773, "crée un nouveau reseau de neuronnes",
         "crée un nouveau reseau de neuronnes"},
        {"Lancer aprrentissage", 32774, "lance l'apprentissage du reseau",
         "lance l'apprentissage du reseau"},
        {"Enregistrer sous...", 57604, "Enregistre le document actif sous un nouveau nom",
         "Enregistrer sous"},
        {"charger un reseau", 32777, "charge un reseau à partir d'un fichier de poids",
         "charge un reseau à partir d'un fichier de poids"},
        {"", 0, "", ""},
        {"A propos de pLimo...", 57664,
         "Affiche des informations sur le programme et son numéro de version", "A propos de"},
        {"Quitter", 32776, "", "Quitter"},
    };
    const QList<QAction*> items = m_frame->FichierMenu()->actions();
    // Guards the loop, which uses one index for both the actions and the table; with an extra menu
    // entry expected[i] would run past its end.
    ASSERT_EQ(size_t(items.size()), std::size(expected));
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(items[i]->isSeparator(), *expected[i].text == '\0');
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(expected[i].text));
        if (items[i]->isSeparator())
            continue;
        EXPECT_EQ(items[i]->data().toInt(), expected[i].id);
        EXPECT_EQ(items[i]->statusTip(), QString::fromUtf8(expected[i].statusTip));
        EXPECT_EQ(items[i]->toolTip(), QString::fromUtf8(expected[i].toolTip));
        // Menu entries carry no shortcut of their own. The next test finds the accelerators on the
        // window and checks that their actions are absent from this menu.
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }
}

TEST_F(CommandsTest, AcceleratorsSitOnTheWindowWithTheirCommandIds)
{
    MakeFrame(2);
    const struct {
        const char* keys;
        int id;
    } expected[] = {
        {"Ctrl+N", 57600}, {"Ctrl+O", 57601}, {"Ctrl+S", 57603}, {"Ctrl+Q", 57665},
        {"Ctrl+Z", 57643}, {"Ctrl+X", 57635}, {"Ctrl+C", 57634}, {"Ctrl+V", 57637},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.keys);
        QAction* action = m_frame->Action(e.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(e.keys)));
        EXPECT_TRUE(m_frame->actions().contains(action));
        EXPECT_FALSE(m_frame->FichierMenu()->actions().contains(action));
    }
}

TEST_F(CommandsTest, EditAcceleratorsDoNothing)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(3, &net);
    QApplication::setActiveWindow(m_frame);
    // Qt delivers a window's shortcuts only while that window is active. Without this wait the key
    // presses could be dropped, and the test would pass without having exercised the accelerators.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame));
    DrawStroke(View(), LStroke());
    // The drawn stroke puts lines, marks and a name in the image and the loaded network is not all
    // zeros, so an accelerator that cleared or altered either one would show up in the comparisons
    // below.
    const QImage before = View()->Image();
    for (const Qt::Key key : {Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V})
        QTest::keyClick(m_frame, key, Qt::ControlModifier);
    // Lets queued events run, so that a delayed effect such as a repaint or a dialog has appeared
    // before the checks.
    QTest::qWait(50);
    ASSERT_FALSE(m_frame.isNull());
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_EQ(View()->Image(), before);
    EXPECT_EQ(WeightBits(View()->Network()), WeightBits(net));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(CommandsTest, NewNetworkThenAnyStrokeIsUp)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(4, &net);
    // Shows that the hand-set weights really were loaded. Otherwise the "up" after the command
    // would prove nothing, since a frame started without a file gives that answer too.
    ASSERT_EQ(Recognise(LStroke()), "down-right");
    Run(ID_NOUVEAU_RESEAU);
    EXPECT_EQ(Recognise(LStroke()), "up");
    EXPECT_EQ(Recognise(PrototypeStroke(FindGesture("circle"), {200, 100}, 15)), "up");
}

TEST_F(CommandsTest, SaveAfterNewNetworkWritesZeros)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(5, &net);
    Run(ID_NOUVEAU_RESEAU);
    Run(ID_FILE_SAVE_AS);
    // MakeFrame had put the non-zero weights in this same file, so finding 2013 * 4 = 8052 zero
    // bytes shows both that the network was reset and that the save replaced the old content.
    EXPECT_EQ(ReadFile("test.dat"), QByteArray(8052, '\0'));
    EXPECT_TRUE(TakeMessageBoxes().isEmpty());
}

TEST_F(CommandsTest, LoadAndSaveKeepEveryBit)
{
    MakeFrame(6);  // no file yet: all-zero network
    const CNeuralNetwork net = RandomNetwork();
    WriteWeights(net, "test.dat");
    const QByteArray written = ReadFile("test.dat");
    Run(ID_CHARGER_RESEAU);
    EXPECT_EQ(WeightBits(View()->Network()), WeightBits(net));

    // With the file gone, the save has to rebuild it from the weights in memory; the comparison
    // cannot succeed on the bytes left by WriteWeights.
    ASSERT_TRUE(QFile::remove("test.dat"));
    Run(ID_FILE_SAVE_AS);
    EXPECT_EQ(ReadFile("test.dat"), written);
    EXPECT_TRUE(TakeMessageBoxes().isEmpty());
}

TEST_F(CommandsTest, FailingLoadChangesNoWeightAndSaysWhy)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(7, &net);
    const struct {
        const char* label;
        void (*prepare)();
        const char* reason;
    } cases[] = {
        {"missing", [] { QFile::remove("test.dat"); }, "cannot open"},
        {"short", [] { WriteBytes("test.dat", 8051, 1); }, "too short"},
        {"empty", [] { WriteBytes("test.dat", 0); }, "too short"},
        {"directory", [] { QDir().mkdir("test.dat"); }, "directory"},
        {"nan", [] { WriteNonFinite(17, 0x7fc00000u); }, "weight 17 of 2013 (bytes 68-71) is NaN"},
        {"infinite", [] { WriteNonFinite(0, 0x7f800000u); },
         "weight 0 of 2013 (bytes 0-3) is +infinity"},
        {"fifo (a blocking open would hang here)", [] { ASSERT_EQ(::mkfifo("test.dat", 0600), 0); },
         "is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left, whichever kind it was: remove() takes a file or
        // FIFO, rmdir() an empty directory. The call that does not apply just fails and its result
        // is ignored. In the first round this deletes the weights the frame started with.
        QFile::remove("test.dat");
        QDir().rmdir("test.dat");
        c.prepare();
        // Stops if prepare() failed, for instance when mkfifo gave an error, since its own
        // assertion only left the lambda. It also ends the loop after a failed expectation in an
        // earlier case.
        ASSERT_FALSE(HasFailure());
        Run(ID_CHARGER_RESEAU);
        EXPECT_EQ(WeightBits(View()->Network()), WeightBits(net));
        // Taking the boxes also closes them, so each case starts with none open and the count of
        // one belongs to this load alone.
        const QStringList boxes = TakeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains("« test.dat »")) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(Path("test.dat"))) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(c.reason)) << boxes[0].toStdString();
    }
}

// A longer file loads as usual and one box says how many bytes were ignored.
TEST_F(CommandsTest, LoadingALongerFileSaysOnceThatTheRestWasIgnored)
{
    const CNeuralNetwork net = DownRightNetwork();
    MakeFrame(9);
    {
        WriteWeights(net, "test.dat");
        QFile file("test.dat");
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Makes the file 8052 + 12 = 8064 bytes long. The enclosing block destroys the QFile,
        // which flushes and closes it, before the load reads the file.
        file.write(QByteArray(12, '\x7f'));
    }
    Run(ID_CHARGER_RESEAU);
    EXPECT_EQ(WeightBits(View()->Network()), WeightBits(net));
    const QStringList boxes = TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("« test.dat »")) << boxes[0].toStdString();
    EXPECT_TRUE(
        boxes[0].contains("les 12 octets qui suivent les 8052 octets des poids ont été ignorés"))
        << boxes[0].toStdString();

    WriteWeights(net, "test.dat");  // exactly the weights: nothing to say
    Run(ID_CHARGER_RESEAU);
    EXPECT_TRUE(TakeMessageBoxes().isEmpty());
}

// A failed save says what it left: nothing was there, or what was there is untouched.
TEST_F(CommandsTest, FailingSaveKeepsWhatWasThereAndSaysWhat)
{
    MakeFrame(8);
    const struct {
        const char* label;
        void (*prepare)(const QString& dir);
        const char* reason;
        const char* left;  // what the box says is left
    } cases[] = {
        {"directory in the way", [](const QString&) { QDir().mkpath("test.dat/kept"); },
         "cannot replace", "Ce qui s'y trouvait n'a pas été modifié."},
        // The working directory is gone: no file could be created, none was there before.
        {"nothing there",
         [](const QString& dir) {
             QDir().mkdir(dir + "/gone");
             // The order matters: the process must enter the directory before it is removed, so
             // that the relative name "test.dat" then points into a directory that no longer
             // exists.
             QDir::setCurrent(dir + "/gone");
             QDir(dir).rmdir("gone");
         },
         "cannot create", "Aucun fichier n'a été créé."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Returns to the test's own directory, because a case may leave the process in a removed
        // one, where the next prepare() could not create anything by relative name.
        QDir::setCurrent(m_dir.path());
        c.prepare(m_dir.path());
        Run(ID_FILE_SAVE_AS);
        const QStringList boxes = TakeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains("« test.dat »")) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(c.reason)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(QString::fromUtf8(c.left))) << boxes[0].toStdString();
        EXPECT_FALSE(boxes[0].contains("intact")) << boxes[0].toStdString();
        EXPECT_TRUE(m_frame->StatusText().startsWith("Échec de l'enregistrement"));
    }
    // The last case left the working directory deleted, and the two checks below use relative
    // paths.
    QDir::setCurrent(m_dir.path());
    EXPECT_TRUE(QDir("test.dat/kept").exists());
    // The filter lists files, dot files included, but not directories, so the "test.dat" directory
    // is not counted and anything found is a leftover of the failed save.
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden).size(), 0) << "temporary file left";
}

// Counts the view's paint events while a command runs.
class CPaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_nPaints += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false passes the event on, so the view still paints while it is being counted.
        return false;
    }
    int m_nPaints = 0;
};

TEST_F(CommandsTest, TrainingDrawsTheChartLiveAndLearnsThePrototypes)
{
    MakeFrame(12);
    const int width = View()->width(), height = View()->height();
    // Works out how many columns the chart fills. For a width of 800, step is 7000 / 800 + 1 = 9
    // and bars is 7000 / 9 rounded up, 778.
    const int step = 7000 / width + 1;
    const int bars = (7000 + step - 1) / step;
    // Rounding up can make bars equal to the width, as a width of 84 would (step 84, bars 84). The
    // blank area to the right, checked below, needs at least one free column.
    ASSERT_LT(bars, width);
    CPaintCounter counter;
    View()->installEventFilter(&counter);
    Run(ID_LANCER_APPRENTISSAGE);
    View()->removeEventFilter(&counter);
    // Qt merges pending update() requests into one paint, so a chart shown only at the end would
    // give far fewer paints than bars.
    EXPECT_GE(counter.m_nPaints, bars) << "the chart must reach the screen while it grows";

    const QImage& image = View()->Image();
    for (int x = 0; x < bars; ++x)
        ASSERT_GT(InkPixels(image, QRect(x, height - 1, 1, 1)), 0) << "no bar at x = " << x;
    // Columns from `bars` to the right edge must stay blank, which catches a chart drawn with a
    // smaller step.
    EXPECT_EQ(InkPixels(image, QRect(bars, 0, width - bars, height)), 0);
    EXPECT_GT(InkPixels(image, QRect(0, 0, bars, height - 10)), 0) << "the first bars are tall";
    EXPECT_NE(WeightBits(View()->Network()), WeightBits(MakeGestureNetwork()));
    EXPECT_FALSE(QFile::exists("test.dat")) << "training saves nothing";

    for (GestureId id = 0; id < kGestureCount; ++id) {
        SCOPED_TRACE(GestureName(id));
        EXPECT_EQ(Recognise(PrototypeStroke(id, {1000, 1000}, 100)), GestureName(id));
    }
}

// Chosen from the open menu with the mouse: the menu is gone and the whole window painted
// again before the first bar, with a busy cursor until the end.
TEST_F(CommandsTest, TrainingFromTheMenuClosesItAndShowsABusyCursor)
{
    MakeFrame(11);
    QMenuBar* bar = m_frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(m_frame->FichierMenu()->menuAction()).center());
    // The entry's position is clicked next, so the popup has to be on screen first.
    ASSERT_TRUE(WaitFor([&] { return m_frame->FichierMenu()->isVisible(); }));

    // The view's first two paints: the whole view, then the first bar.
    struct CPaints : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Keeps the first two paints only. The three lists grow together, so the same index in
            // each describes the same paint.
            if (event->type() == QEvent::Paint && regions.size() < 2) {
                regions << static_cast<QPaintEvent*>(event)->region();
                menuOpen << (QApplication::activePopupWidget() != nullptr);
                busy << (QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            }
            return false;
        }
        QList<QRegion> regions;
        QList<bool> menuOpen, busy;
    } paints;
    View()->installEventFilter(&paints);
    QMenu* menu = m_frame->FichierMenu();
    // Training runs inside this click, so the state during it can only be seen from the event
    // filter; the lines after it see the finished result.
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(m_frame->Action(ID_LANCER_APPRENTISSAGE)).center());
    View()->removeEventFilter(&paints);

    ASSERT_EQ(paints.regions.size(), 2);
    EXPECT_EQ(paints.regions[0], QRegion(View()->rect())) << "the whole view first";
    EXPECT_EQ(paints.menuOpen, (QList<bool>{false, false}));
    EXPECT_FALSE(menu->isVisible());
    // Only the second paint must have the wait cursor; what the first one recorded is not checked.
    EXPECT_TRUE(paints.busy[1]) << "busy while the bars grow";
    EXPECT_EQ(paints.regions[1].boundingRect().left(), 0) << "then the first bar";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is back";
    EXPECT_TRUE(m_frame->StatusText().startsWith("Apprentissage terminé : erreur finale"))
        << m_frame->StatusText().toStdString();
    EXPECT_NE(WeightBits(View()->Network()), WeightBits(MakeGestureNetwork()));
}

TEST_F(CommandsTest, QuitterEndsTheLoopWithCodeZeroAndAsksNothing)
{
    MakeFrame(10);
    Run(ID_QUITTER);
    // Keeps a broken command from hanging the run: after 60 seconds the loop ends with 99, which
    // fails the comparison with 0.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    // The command ran before this loop started, so its quit request must still be pending here. An
    // exit that took effect at once would have found no loop to end and been lost.
    EXPECT_EQ(QApplication::exec(), 0);
    ASSERT_FALSE(m_frame.isNull());
    EXPECT_TRUE(m_frame->isVisible()) << "the window is not closed";
    EXPECT_TRUE(TakeMessageBoxes().isEmpty());
}

}  // namespace
