// Agents in separate processes (ivy_test_agent) on a loopback bus: discovery, messages, a
// process killed while it sends, Die ending a process, and simultaneous starts.
#include <gtest/gtest.h>

#include <QProcess>

#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

// One ivy_test_agent process and the lines it has printed.
struct Child {
    QProcess process;
    QStringList lines;
    QByteArray partial;

    Child(quint16 port, const QString& name, const QStringList& extra = {})
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            partial += process.readAllStandardOutput();
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
                lines << QString::fromUtf8(partial.left(end));
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(PLIMO_IVY_TEST_AGENT,
                      QStringList{QString::fromStdString(Bus(port)), name} + extra);
    }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool WaitStarted()
    {
        return WaitFor([&] { return !lines.isEmpty() && lines.first().startsWith("started "); });
    }
    bool WaitLine(const QString& line, int ms = 60000)
    {
        return WaitFor([&] { return lines.contains(line); }, ms);
    }
    int Count(const QString& line) const { return static_cast<int>(lines.count(line)); }
    void Tell(const QByteArray& command) { process.write(command + "\n"); }
    // Pings `name` until it answers: a Ping sent on a link that is then closed as a duplicate
    // is never answered.
    bool PingUntilAnswered(const QString& name)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            const int before = Count("pong " + name);
            Tell("ping " + name.toUtf8());
            if (WaitFor([&] { return Count("pong " + name) > before; }, 300))
                return true;
        }
        return false;
    }
};

TEST(Processes, TwoAgentsTalk)
{
    const BusPort port;
    Child a(port, "PA", {"--bind", "^(.*)", "--bind", "^to (\\w+) (\\w+)"});
    ASSERT_TRUE(a.WaitStarted());
    Child b(port, "PB");
    ASSERT_TRUE(b.WaitStarted());
    ASSERT_TRUE(a.WaitLine("connected PB") && b.WaitLine("connected PA"));
    ASSERT_TRUE(a.WaitLine("msg 0 PB Ready"));
    b.Tell("send to x y");
    ASSERT_TRUE(b.WaitLine("sent 2"));
    ASSERT_TRUE(a.WaitLine("msg 1 x|y"));
    ASSERT_TRUE(a.WaitLine("msg 0 to x y"));
    b.Tell("ping PA");
    ASSERT_TRUE(b.WaitLine("pong PA"));
    b.Tell("quit");
    ASSERT_TRUE(a.WaitLine("disconnected PB"));
}

TEST(Processes, ThreeAgentsAndASubscriptionEnded)
{
    const BusPort port;
    Child a(port, "PA", {"--bind", "^(.*)"});
    ASSERT_TRUE(a.WaitStarted());
    Child b(port, "PB", {"--bind", "^PlimoGesture=(.*)", "--bind", "^Plimo"});
    ASSERT_TRUE(b.WaitLine("connected PA"));
    Child c(port, "PC");
    ASSERT_TRUE(c.WaitLine("connected PA") && c.WaitLine("connected PB"));
    ASSERT_TRUE(a.WaitLine("connected PC") && b.WaitLine("connected PC"));
    c.Tell("send PlimoGesture=zigzag");
    ASSERT_TRUE(c.WaitLine("sent 3"));
    ASSERT_TRUE(a.WaitLine("msg 0 PlimoGesture=zigzag"));
    ASSERT_TRUE(b.WaitLine("msg 0 zigzag") && b.WaitLine("msg 1 "));

    b.Tell("unbind 1");
    b.Tell("ping PC");  // PC has read the DelRegexp once it answers
    ASSERT_TRUE(b.WaitLine("pong PC"));
    c.Tell("send PlimoGesture=N");
    ASSERT_TRUE(c.WaitLine("sent 2"));
    ASSERT_TRUE(b.WaitLine("msg 0 N"));
    c.Tell("quit");
    ASSERT_TRUE(a.WaitLine("disconnected PC") && b.WaitLine("disconnected PC"));
    EXPECT_EQ(b.Count("msg 1 "), 1);
}

TEST(Processes, KilledWhileSendingAndTheBusGoesOn)
{
    const BusPort port;
    Agent me("me", nullptr);
    Inbox inbox;
    me.bus->BindMsg("^(.*)", &inbox);
    me.Start(port);
    Child flooder(port, "flooder");
    ASSERT_TRUE(flooder.WaitStarted());
    ASSERT_TRUE(WaitFor([&] { return me.Sees("flooder"); }));
    ASSERT_TRUE(flooder.WaitLine("connected me"));  // it has our subscription
    flooder.Tell("flood 100000 a message of some thirty bytes....");
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() > 1000; }));
    flooder.process.kill();  // SIGKILL, most likely in the middle of a line
    ASSERT_TRUE(WaitFor([&] { return me.log.disconnected.contains("flooder"); }));
    // Whole messages only, each intact.
    EXPECT_EQ(inbox.messages.first(), QStringList{"flooder Ready"});
    for (qsizetype i = 1; i < inbox.messages.size(); ++i)
        ASSERT_EQ(inbox.messages[i].join('|').toStdString(), "a message of some thirty bytes....")
            << i;

    Child other(port, "other");
    ASSERT_TRUE(other.WaitLine("connected me"));
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.last() == QStringList{"other Ready"}; }));
    const qsizetype before = inbox.messages.size();
    other.Tell("send after");
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == before + 1; }));
    EXPECT_EQ(inbox.messages.last(), QStringList{"after"});
}

TEST(Processes, DieEndsAProcessThatQuitsOnDie)
{
    const BusPort port;
    Agent me("me", nullptr);
    me.Start(port);
    Child child(port, "mortal", {"--quit-on-die"});
    ASSERT_TRUE(child.WaitStarted());
    ASSERT_TRUE(WaitFor([&] { return me.Sees("mortal"); }));
    EXPECT_EQ(me.bus->SendDie("mortal"), 1);
    ASSERT_TRUE(WaitFor([&] { return child.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process.exitCode(), 0);
    EXPECT_TRUE(child.lines.contains("die me"));
    ASSERT_TRUE(WaitFor([&] { return me.log.disconnected.contains("mortal"); }));
}

// Started together, both may hear each other and connect both ways; one link must remain
// and every message must arrive once.
TEST(Processes, SimultaneousStartsLeaveOneLink)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const BusPort port;
        Child a(port, "SA", {"--bind", "^(.*)"}), b(port, "SB", {"--bind", "^(.*)"});
        ASSERT_TRUE(a.WaitLine("connected SB") && b.WaitLine("connected SA"));
        ASSERT_TRUE(a.PingUntilAnswered("SB") && b.PingUntilAnswered("SA"));
        a.Tell("send one");
        ASSERT_TRUE(a.WaitLine("sent 1"));
        b.Tell("send two");
        ASSERT_TRUE(b.WaitLine("sent 1"));
        ASSERT_TRUE(b.WaitLine("msg 0 one") && a.WaitLine("msg 0 two"));
        ASSERT_TRUE(a.PingUntilAnswered("SB") && b.PingUntilAnswered("SA"));
        EXPECT_EQ(b.Count("msg 0 one"), 1);
        EXPECT_EQ(a.Count("msg 0 two"), 1);
        // Closing a duplicate that had finished its handshake reports a departure and the
        // surviving link a second arrival; either way the last word is "connected".
        EXPECT_EQ(a.Count("connected SB"), a.Count("disconnected SB") + 1);
        EXPECT_EQ(b.Count("connected SA"), b.Count("disconnected SA") + 1);
    }
}

}  // namespace
