// Start-up of the whole application and the commands it handles itself: the document
// commands on the weights (new, open, save, save to), the about box and the standard exit.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "app/about_dlg.h"
#include "app/main_frame.h"
#include "app/plimo_app.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/tests/app_test_support.h"
#include "bus/bus_agent.h"
#include "gesture/gesture_model.h"

namespace {

class AppTest : public CAppTest {
protected:
    void SetUp() override
    {
        CAppTest::SetUp();
        m_argv = {m_arg0.data(), nullptr};
    }
    // Starts the application with its agent on test bus `bus` and the view on `bus` + 50.
    std::unique_ptr<CPLimoApp> Start(int bus)
    {
        qputenv("IVYBUS", TestBusAddress(bus).toLatin1());
        auto app = std::make_unique<CPLimoApp>(m_argc, m_argv.data());
        app->SetViewBusAddress(TestBusAddress(bus + 50));
        testing::internal::CaptureStderr();
        const bool started = app->InitInstance();
        m_stderr = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started);
        if (started) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(app->MainFrame()));
            QApplication::setActiveWindow(app->MainFrame());
            EXPECT_TRUE(QTest::qWaitForWindowActive(app->MainFrame()));
        }
        return app;
    }
    // Runs `check` on the modal dialog as soon as it is up (within `ms`), then closes it.
    static void OnModal(const std::function<void(QWidget*)>& check, int ms = 5000)
    {
        QTimer::singleShot(0, [check, ms] {
            QWidget* modal = nullptr;
            if (WaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; },
                        ms)) {
                check(modal);
                modal->close();
            }
        });
    }

    // Presses `key` on the window; the file dialog it opens gets `path` (it must offer weight
    // files, in `mode`) and is accepted. An empty `path` expects no dialog. Returns whether
    // a dialog came.
    bool KeyWithDialog(CPLimoApp& app, Qt::Key key, Qt::KeyboardModifiers modifiers,
                       const QString& path, QFileDialog::AcceptMode mode)
    {
        bool asked = false;
        const bool expected = !path.isEmpty();
        Activate(app);  // first: waiting for it runs events, the watcher below among them
        OnModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            asked = true;
            EXPECT_EQ(dialog->acceptMode(), mode);
            EXPECT_TRUE(dialog->nameFilters().join(' ').contains("(*.dat)"))
                << dialog->nameFilters().join(' ').toStdString();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        }, expected ? 5000 : 300);
        QTest::keyClick(app.MainFrame(), key, modifiers);
        // The dialog runs inside the key press; without one, give the watcher its time.
        if (!asked)
            QTest::qWait(expected ? 0 : 400);
        return asked;
    }
    static void Activate(CPLimoApp& app)
    {
        app.MainFrame()->activateWindow();
        QApplication::setActiveWindow(app.MainFrame());
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.MainFrame()));
    }
    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray m_arg0 = "plimo";
    int m_argc = 1;
    std::vector<char*> m_argv;
    std::string m_stderr;
};

// Weights with every bit pattern distinct, as a training run leaves them.
CNeuralNetwork RandomNetwork()
{
    CNeuralNetwork net = MakeGestureNetwork();
    net.RandomizeWeights(-0.25f, 0.25f);
    return net;
}

// Ctrl+O of test.dat then Ctrl+S used to leave test.dat empty. Now Ctrl+O loads the file's
// weights and Ctrl+S writes them back to it, whole.
TEST_F(AppTest, CtrlOThenCtrlSKeepsTheWeightFile)
{
    auto app = Start(30);
    CPLimoView* view = app->MainFrame()->View();
    const CNeuralNetwork net = RandomNetwork();
    WriteWeights(net, "test.dat");  // after start-up: only Ctrl+O can have read it
    const QByteArray written = ReadFile("test.dat");
    ASSERT_EQ(written.size(), 8052);

    ASSERT_TRUE(KeyWithDialog(*app, Qt::Key_O, Qt::ControlModifier, Path("test.dat"),
                              QFileDialog::AcceptOpen));
    EXPECT_EQ(WeightBits(view->Network()), WeightBits(net));
    EXPECT_EQ(app->Document()->PathName(), Path("test.dat"));
    EXPECT_EQ(app->MainFrame()->windowTitle(), "test.dat - pLimo");

    EXPECT_FALSE(KeyWithDialog(*app, Qt::Key_S, Qt::ControlModifier, QString(),
                               QFileDialog::AcceptSave))
        << "the document has a file: no question";
    EXPECT_EQ(ReadFile("test.dat"), written);
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"test.dat"});
    EXPECT_TRUE(TakeMessageBoxes().isEmpty());
    EXPECT_TRUE(app->MainFrame()->StatusText().contains("enregistré dans " + Path("test.dat")))
        << app->MainFrame()->StatusText().toStdString();
}

// Without a file, Ctrl+S asks where (like Ctrl+Shift+S) and the file chosen becomes the
// document's; later saves go there without asking.
TEST_F(AppTest, CtrlSWithoutAFileAsksWhereThenSavesThere)
{
    const CNeuralNetwork net = RandomNetwork();
    WriteWeights(net, "test.dat");
    auto app = Start(31);
    EXPECT_EQ(app->MainFrame()->windowTitle(), "pLimo");
    ASSERT_TRUE(KeyWithDialog(*app, Qt::Key_S, Qt::ControlModifier, Path("mine"),
                              QFileDialog::AcceptSave));
    EXPECT_EQ(ReadFile(Path("mine.dat")), ReadFile("test.dat")) << "the .dat suffix is added";
    EXPECT_EQ(app->MainFrame()->windowTitle(), "mine.dat - pLimo");

    app->MainFrame()->Action(ID_NOUVEAU_RESEAU)->trigger();  // zero weights, same document
    EXPECT_FALSE(KeyWithDialog(*app, Qt::Key_S, Qt::ControlModifier, QString(),
                               QFileDialog::AcceptSave));
    EXPECT_EQ(ReadFile(Path("mine.dat")), QByteArray(8052, '\0'));

    ASSERT_TRUE(KeyWithDialog(*app, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier,
                              Path("other.dat"), QFileDialog::AcceptSave));
    EXPECT_EQ(ReadFile(Path("other.dat")), QByteArray(8052, '\0'));
    EXPECT_EQ(app->MainFrame()->windowTitle(), "other.dat - pLimo");
    EXPECT_TRUE(TakeMessageBoxes().isEmpty());
}

// Ctrl+O checks a file like "charger un reseau": a bad one changes no weight, keeps the
// document's file and says why.
TEST_F(AppTest, CtrlOOfABadFileChangesNothingAndSaysWhy)
{
    const CNeuralNetwork net = RandomNetwork();
    WriteWeights(net, "test.dat");
    auto app = Start(32);
    CPLimoView* view = app->MainFrame()->View();
    const struct {
        const char* label;
        int bytes;
        const char* reason;
    } cases[] = {
        {"short", 8051, "too short"},
        {"empty", 0, "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(Path("bad.dat"), c.bytes, 1);
        ASSERT_TRUE(KeyWithDialog(*app, Qt::Key_O, Qt::ControlModifier, Path("bad.dat"),
                                  QFileDialog::AcceptOpen));
        EXPECT_EQ(WeightBits(view->Network()), WeightBits(net));
        EXPECT_EQ(app->Document()->PathName(), QString());
        EXPECT_EQ(app->MainFrame()->windowTitle(), "pLimo");
        const QStringList boxes = TakeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains("« bad.dat »")) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(Path("bad.dat"))) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(c.reason)) << boxes[0].toStdString();
        EXPECT_EQ(QFile(Path("bad.dat")).size(), c.bytes) << "the bad file is left alone";
    }
}

// Ctrl+N: a fresh all-zero network and no file; the file on disk stays as it was.
TEST_F(AppTest, CtrlNStartsAFreshNetworkWithoutAFile)
{
    const CNeuralNetwork net = DownRightNetwork();
    WriteWeights(net, "test.dat");
    const QByteArray written = ReadFile("test.dat");
    auto app = Start(25);
    ASSERT_TRUE(KeyWithDialog(*app, Qt::Key_O, Qt::ControlModifier, Path("test.dat"),
                              QFileDialog::AcceptOpen));
    CPLimoView* view = app->MainFrame()->View();
    DrawStroke(view, {{50, 200}, {250, 200}});
    ASSERT_GT(InkPixels(view->Image(), view->rect()), 0);

    Activate(*app);
    QTest::keyClick(app->MainFrame(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(InkPixels(view->Image(), view->rect()), 0);
    EXPECT_EQ(WeightBits(view->Network()), WeightBits(MakeGestureNetwork()));
    EXPECT_EQ(app->Document()->PathName(), QString());
    EXPECT_EQ(app->MainFrame()->windowTitle(), "pLimo");
    EXPECT_EQ(ReadFile("test.dat"), written);
}

// Weights that changed since they were opened or saved are offered for saving before Ctrl+N
// replaces them: Cancel keeps everything, Discard goes on, Save asks where and writes them.
TEST_F(AppTest, CtrlNOffersToSaveChangedWeights)
{
    const struct {
        const char* label;
        QMessageBox::StandardButton answer;
        bool replaced;  // the network is the fresh one afterwards
        bool saved;     // mine.dat holds the trained weights
    } cases[] = {
        {"cancel", QMessageBox::Cancel, false, false},
        {"discard", QMessageBox::Discard, true, false},
        {"save", QMessageBox::Save, true, true},
    };
    int bus = 35;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(Path("mine.dat"));
        auto app = Start(bus++);
        CPLimoView* view = app->MainFrame()->View();
        app->MainFrame()->Action(ID_LANCER_APPRENTISSAGE)->trigger();
        const std::vector<uint32_t> trained = WeightBits(view->Network());
        ASSERT_TRUE(app->Document()->IsModified());

        QString question;
        OnModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            EXPECT_EQ(box->button(QMessageBox::Discard)->text(), "Ne pas enregistrer");
            if (c.answer == QMessageBox::Save)  // the save then asks where
                OnModal([&](QWidget* dialog) {
                    auto* files = qobject_cast<QFileDialog*>(dialog);
                    ASSERT_NE(files, nullptr);
                    files->selectFile(Path("mine.dat"));
                    static_cast<QDialog*>(files)->accept();
                });
            box->button(c.answer)->click();
        });
        Activate(*app);
        QTest::keyClick(app->MainFrame(), Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(question.contains("a changé")) << question.toStdString();
        EXPECT_EQ(WeightBits(view->Network()) == WeightBits(MakeGestureNetwork()), c.replaced);
        EXPECT_EQ(WeightBits(view->Network()) == trained, !c.replaced);
        EXPECT_EQ(QFile::exists(Path("mine.dat")), c.saved);
        if (c.saved) {
            CNeuralNetwork read = MakeGestureNetwork();
            read.LoadWeights(Path("mine.dat").toStdString());
            EXPECT_EQ(WeightBits(read), trained);
        }
        EXPECT_EQ(app->Document()->IsModified(), !c.replaced);
    }
}

// Closing the window asks the same; Cancel keeps it open.
TEST_F(AppTest, ClosingWithChangedWeightsCanBeCancelled)
{
    auto app = Start(38);
    QPointer<CMainFrame> frame = app->MainFrame();
    frame->Action(ID_NOUVEAU_RESEAU)->trigger();
    ASSERT_TRUE(app->Document()->IsModified());
    OnModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Cancel)->click();
    });
    frame->close();
    QTest::qWait(50);
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(frame->isVisible());
}

// A weight file named on the command line is the document; a bad one ends the start.
TEST_F(AppTest, CommandLineFileIsOpenedAsTheDocument)
{
    const CNeuralNetwork net = DownRightNetwork();
    WriteWeights(net, Path("given.dat"));
    QByteArray file = Path("given.dat").toLocal8Bit();
    m_argv = {m_arg0.data(), file.data(), nullptr};
    m_argc = 2;
    {
        auto app = Start(33);
        EXPECT_EQ(WeightBits(app->MainFrame()->View()->Network()), WeightBits(net));
        EXPECT_EQ(app->MainFrame()->windowTitle(), "given.dat - pLimo");
    }
    WriteBytes(Path("given.dat"), 10);
    qputenv("IVYBUS", TestBusAddress(34).toLatin1());
    CPLimoApp app(m_argc, m_argv.data());
    app.SetViewBusAddress(TestBusAddress(84));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app.InitInstance());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("too short"), std::string::npos) << err;
    EXPECT_EQ(app.MainFrame(), nullptr);
}

TEST_F(AppTest, StartUpShowsTheWindowAndJoinsTheBusTwice)
{
    auto app = Start(21);
    EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
    CMainFrame* frame = app->MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->isActiveWindow());
    EXPECT_EQ(frame->windowTitle(), "pLimo");
    EXPECT_EQ(frame->View()->BusAddress(), TestBusAddress(71));
    ASSERT_NE(g_pAppAgent, nullptr);
    EXPECT_STREQ(g_pAppAgent->m_domain, "");
    EXPECT_NE(m_stderr.find("no weight file"), std::string::npos) << m_stderr;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog at start-up";

    // The application agent hears what the view announces (both subscribe to everything).
    CBusListener listener(TestBusAddress(71));
    ASSERT_TRUE(listener.WaitForPlimo());
    CBusListener appBus(TestBusAddress(21));
    ASSERT_TRUE(appBus.WaitForPlimo());
    appBus.m_pBus->SendMsg("hello Plimo");
    EXPECT_TRUE(WaitFor([] { return std::string(g_pAppAgent->m_message) == "hello Plimo"; }));
}

// By default both agents share one bus; a listener there hears each gesture exactly once.
TEST_F(AppTest, GesturesReachAListenerBesideBothAgents)
{
    qputenv("IVYBUS", TestBusAddress(27).toLatin1());
    CPLimoApp app(m_argc, m_argv.data());
    app.SetViewBusAddress(TestBusAddress(27));
    CBusListener listener(TestBusAddress(27));
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(WaitFor([&] { return listener.m_messages.count("Plimo Ready") == 2; }));
    listener.m_messages.clear();
    DrawStroke(app.MainFrame()->View(), {{50, 200}, {250, 200}});
    ASSERT_TRUE(WaitFor([&] { return !listener.m_messages.isEmpty(); }));
    EXPECT_STREQ(g_pAppAgent->m_message, "PlimoGesture=up");
    // The application's agent then sends a marker: one agent's messages arrive in order, so
    // had it announced the gesture too, that would be heard before the marker.
    qstrncpy(g_pAppAgent->m_message, "marker", sizeof g_pAppAgent->m_message);
    g_pAppAgent->Send();
    ASSERT_TRUE(WaitFor([&] { return listener.m_messages.contains("marker"); }));
    EXPECT_EQ(listener.m_messages, QStringList({"PlimoGesture=up", "marker"}));
}

TEST_F(AppTest, ViewAddressDefaultsToTheSettingsHost)
{
    QSettings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName))
        .setValue(kViewBusHostKey, "127.0.0.1");
    qputenv("IVYBUS", TestBusAddress(26).toLatin1());
    CPLimoApp app(m_argc, m_argv.data());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.MainFrame()->View()->BusAddress(), "127.0.0.1:2010");
}

TEST_F(AppTest, AboutBoxIsCentredOnTheWindow)
{
    auto app = Start(22);
    bool seen = false;
    OnModal([&](QWidget* modal) {
        seen = true;
        auto* about = qobject_cast<CAboutDlg*>(modal);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "A propos de pLimo");
        EXPECT_EQ(about->VersionLabel()->text(), "pLimo version 1.0");
        EXPECT_FALSE(about->SecondLabel()->text().isEmpty());
        EXPECT_FALSE(about->IconLabel()->pixmap().isNull());
        EXPECT_TRUE(about->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(about->findChildren<QAbstractButton*>().isEmpty()) << "no buttons";
        const QPoint offset =
            about->frameGeometry().center() - app->MainFrame()->frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 2);
    });
    app->MainFrame()->Action(ID_APP_ABOUT)->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AppTest, CtrlQClosesTheWindowAndEndsTheLoop)
{
    auto app = Start(23);
    QPointer<CMainFrame> frame = app->MainFrame();
    QTimer::singleShot(0, [frame] { QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app->Run(), 0);
    WaitFor([&] { return frame.isNull(); });
    EXPECT_TRUE(frame.isNull()) << "the window (and its view) is gone";
}

// A peer's Die, to either agent, ends the loop with code 0.
TEST_F(AppTest, DieFromAPeerEndsTheLoop)
{
    struct Case {
        const char* label;
        int appBus;   // the view is on appBus + 50
        int peerBus;
    };
    for (const Case& c : {Case{"application agent", 28, 28}, Case{"view agent", 29, 79}}) {
        SCOPED_TRACE(c.label);
        auto app = Start(c.appBus);
        CBusListener peer(TestBusAddress(c.peerBus));
        ASSERT_TRUE(peer.WaitForPlimo());
        QTimer::singleShot(0, [&] { EXPECT_EQ(peer.m_pBus->SendDie("Plimo"), 1); });
        QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(app->Run(), 0);
    }
}

}  // namespace
