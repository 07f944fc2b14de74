// Start-up of the whole application and the commands it handles itself: the about box,
// the standard document commands of a document without data, and the standard exit.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "app/about_dlg.h"
#include "app/plimo_app.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/tests/app_test_support.h"
#include "bus/bus_agent.h"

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
    // Runs `check` on the modal dialog as soon as it is up, then closes it.
    static void OnModal(const std::function<void(QWidget*)>& check)
    {
        QTimer::singleShot(0, [check] {
            QWidget* modal = nullptr;
            if (WaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; },
                        5000)) {
                check(modal);
                modal->close();
            }
        });
    }

    QByteArray m_arg0 = "plimo";
    int m_argc = 1;
    std::vector<char*> m_argv;
    std::string m_stderr;
};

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
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app->Run(), 0);
    WaitFor([&] { return frame.isNull(); }, 1000);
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
        QTimer::singleShot(0, [&] { EXPECT_EQ(peer.m_pBus->sendDie("Plimo"), 1); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(app->Run(), 0);
    }
}

TEST_F(AppTest, CtrlSSavesTheEmptyDocumentWhereTheUserSays)
{
    auto app = Start(24);
    const QString path = Path("notes.plimo");
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::keyClick(app->MainFrame(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), 0);
    EXPECT_EQ(app->Document()->PathName(), path);
    EXPECT_FALSE(QFile::exists("test.dat")) << "Ctrl+S is not the weight save";

    // Saved once, the document saves again to the same file without asking.
    WriteBytes(path, 10);
    app->MainFrame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->MainFrame()));
    QTest::keyClick(app->MainFrame(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST_F(AppTest, CtrlNAndCtrlOEraseTheViewAndKeepTheNetwork)
{
    const CNeuralNetwork net = DownRightNetwork();
    WriteWeights(net, "test.dat");
    auto app = Start(25);
    CPLimoView* view = app->MainFrame()->View();
    DrawStroke(view, {{50, 200}, {250, 200}});
    ASSERT_GT(InkPixels(view->Image(), view->rect()), 0);
    QTest::keyClick(app->MainFrame(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(InkPixels(view->Image(), view->rect()), 0);

    DrawStroke(view, {{50, 200}, {250, 200}});
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(Path("test.dat"));
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::keyClick(app->MainFrame(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(InkPixels(view->Image(), view->rect()), 0);
    EXPECT_EQ(app->Document()->PathName(), Path("test.dat"));
    EXPECT_EQ(WeightBits(view->Network()), WeightBits(net)) << "opening reads no weights";
}

}  // namespace
