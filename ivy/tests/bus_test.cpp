// Two and three of our agents in one process on a loopback bus: discovery, handshake,
// subscriptions, regex groups, ready message, DelRegexp, Ping/Pong, Bye, Die, restart.
// Every test uses a bus port of its own.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

// A plain UDP socket bound to `port` (0: the kernel chooses); returns the port it got, or 0
// when the bind failed. The socket is closed again.
quint16 PlainBind(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof at;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    ::close(fd);
    return bound ? ntohs(at.sin_port) : 0;
}

// The test fixture's ports: agents share one, and while it is held no socket the kernel binds
// on its own (another test process's BusPort among them) is given it: the kernel picks a port
// only where a bind without sharing options would succeed.
TEST(BusPort, SharedWithAgentsAndHandedOutOnce)
{
    const BusPort port;
    EXPECT_GE(port.Port(), 1024);
    EXPECT_EQ(PlainBind(port), 0) << "a socket without sharing options took the port";
    Agent a("A", nullptr), b("B", nullptr);
    a.Start(port);
    b.Start(port);
    EXPECT_NE(a.bus->TcpPort(), 0);
    EXPECT_NE(b.bus->TcpPort(), 0);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    EXPECT_EQ(PlainBind(port), 0) << "with agents on it, the port could be handed out again";
}

TEST(Bus, TwoAgentsMeetGreetAndTalk)
{
    const BusPort port;
    Agent a("A", "A Ready"), b("B", "B Ready");
    Inbox aInbox, bInbox;
    a.bus->BindMsg("^(.*)", &aInbox);
    b.bus->BindMsg("^B(.*)", &bInbox);
    a.Start(port);
    ASSERT_TRUE(WaitFor([&] { return a.bus->TcpPort() != 0; }));
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    EXPECT_EQ(a.log.connected, QStringList{"B"});
    EXPECT_EQ(b.log.connected, QStringList{"A"});

    // Each ready message goes to the other's matching subscriptions: B's "B Ready" matches
    // A's "^(.*)"; A's "A Ready" matches nothing of B's.
    ASSERT_TRUE(WaitFor([&] { return !aInbox.messages.isEmpty(); }));
    EXPECT_EQ(aInbox.messages.first(), QStringList{"B Ready"});
    EXPECT_EQ(aInbox.senders.first(), "B");

    EXPECT_EQ(b.bus->SendMsg("hello world"), 1);
    EXPECT_EQ(a.bus->SendMsg("Bingo"), 1);
    EXPECT_EQ(a.bus->SendMsg("nothing for B"), 0);
    ASSERT_TRUE(
        WaitFor([&] { return aInbox.messages.size() == 2 && bInbox.messages.size() == 1; }));
    EXPECT_EQ(aInbox.messages[1], QStringList{"hello world"});
    EXPECT_EQ(bInbox.messages[0], QStringList{"ingo"});
    EXPECT_TRUE(bInbox.senders[0] == "A");
}

TEST(Bus, GroupsAndOneMessagePerMatchingSubscription)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    Inbox opt, all, none;
    a.bus->BindMsg("^opt(a)?(b)?", &opt);
    a.bus->BindMsg("opt", &all);
    a.bus->BindMsg("^zzz", &none);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));

    EXPECT_EQ(b.bus->SendMsg("optb"), 2);
    EXPECT_EQ(b.bus->SendMsg("opt"), 2);
    EXPECT_EQ(b.bus->SendMsg("xx opt"), 1);  // unanchored search
    ASSERT_TRUE(WaitFor([&] { return opt.messages.size() == 2 && all.messages.size() == 3; }));
    EXPECT_EQ(opt.messages[0], (QStringList{"", "b"}));
    EXPECT_EQ(opt.messages[1], QStringList{});
    EXPECT_EQ(all.messages[0], QStringList{});
    EXPECT_TRUE(none.messages.isEmpty());
}

TEST(Bus, LaterBindUnbindAndRefusedTexts)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    EXPECT_EQ(b.bus->SendMsg("x1"), 0);

    Inbox inbox;
    const int id = a.bus->BindMsg("^x(.*)", &inbox);
    ASSERT_TRUE(Barrier(*a.bus, "B"));  // B has A's AddRegexp now
    EXPECT_EQ(b.bus->SendMsg("x1"), 1);
    for (const char* bad : {"x\n2", "x\x02" "2", "x\x03"})
        EXPECT_EQ(b.bus->SendMsg(bad), 0) << bad;
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == 1; }));
    a.bus->UnbindMsg(id);
    ASSERT_TRUE(Barrier(*a.bus, "B"));
    EXPECT_EQ(b.bus->SendMsg("x3"), 0);
    ASSERT_TRUE(Barrier(*b.bus, "A"));
    EXPECT_EQ(inbox.messages, QList<QStringList>{QStringList{"1"}});
}

TEST(Bus, PingIsAnsweredWithItsSerial)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    QSignalSpy pongs(a.bus.get(), &Ivy::pongReceived);
    EXPECT_EQ(a.bus->Ping("B"), 1);
    EXPECT_EQ(a.bus->Ping("nobody"), 0);
    ASSERT_TRUE(WaitFor([&] { return pongs.size() == 1; }));
    EXPECT_EQ(pongs[0][0].toString(), "B");
    EXPECT_GT(pongs[0][1].toDouble(), 0.0);
}

TEST(Bus, ThreeAgents)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr), c("C", nullptr);
    Inbox bInbox, cInbox;
    b.bus->BindMsg("^PlimoGesture=(.*)", &bInbox);
    c.bus->BindMsg("^(Plimo)Gesture=(.*)", &cInbox);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    c.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b, &c}, {"A", "B", "C"}));
    EXPECT_EQ(a.bus->SendMsg("PlimoGesture=left arrow"), 2);
    ASSERT_TRUE(
        WaitFor([&] { return bInbox.messages.size() == 1 && cInbox.messages.size() == 1; }));
    EXPECT_EQ(bInbox.messages[0], QStringList{"left arrow"});
    EXPECT_EQ(cInbox.messages[0], (QStringList{"Plimo", "left arrow"}));
    EXPECT_EQ(a.bus->PeerNames().size(), 2);
}

TEST(Bus, StopSaysByeAndRestartRejoins)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr), c("C", nullptr);
    Inbox inbox;
    b.bus->BindMsg("^(.*)", &inbox);
    a.Start(port);
    b.Start(port);
    c.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b, &c}, {"A", "B", "C"}));

    b.bus->stop();
    ASSERT_TRUE(WaitFor(
        [&] { return a.log.disconnected.contains("B") && c.log.disconnected.contains("B"); }));
    EXPECT_TRUE(b.log.disconnected.contains("A") && b.log.disconnected.contains("C"));
    EXPECT_EQ(a.bus->SendMsg("lost"), 0);
    b.bus->stop();  // twice is harmless

    b.Start(port);  // subscriptions survive
    ASSERT_TRUE(AllConnected({&a, &b, &c}, {"A", "B", "C"}));
    EXPECT_EQ(a.bus->SendMsg("again"), 1);
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == 1; }));
    EXPECT_EQ(inbox.messages[0], QStringList{"again"});

    c.bus.reset();  // the destructor leaves too
    ASSERT_TRUE(WaitFor([&] { return a.log.disconnected.contains("C"); }));
}

TEST(Bus, DieMakesThePeerLeaveAndTellItsApplication)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    QSignalSpy died(b.bus.get(), &Ivy::dieReceived);
    EXPECT_EQ(a.bus->SendDie("B"), 1);
    ASSERT_TRUE(WaitFor([&] { return died.size() == 1 && a.log.disconnected.contains("B"); }));
    EXPECT_EQ(died[0][0].toString(), "A");
    EXPECT_TRUE(b.bus->PeerNames().isEmpty());
    EXPECT_EQ(b.bus->TcpPort(), 0);
}

TEST(Bus, DieQuitsTheEventLoopWhenAskedTo)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr, true);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    bool timedOut = false;
    QTimer::singleShot(60000, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, [&] { a.bus->SendDie("B"); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

TEST(Bus, DestroyingTheBusInsideACallbackIsSafe)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    struct Destroyer : IvyMessageCallback {
        std::unique_ptr<Ivy>* bus;
        int calls = 0;
        void OnMessage(IvyApplication*, int, const char**) override
        {
            ++calls;
            bus->reset();
        }
    } destroyer;
    destroyer.bus = &a.bus;
    a.bus->BindMsg("^(.*)", &destroyer);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    // Two lines in one read: the second must not reach a destroyed bus.
    EXPECT_EQ(b.bus->SendMsg("one"), 1);
    EXPECT_EQ(b.bus->SendMsg("two"), 1);
    ASSERT_TRUE(WaitFor([&] { return b.log.disconnected.contains("A"); }));
    EXPECT_EQ(destroyer.calls, 1);
}

// A multicast group as the bus: only where the machine routes 224.0.0.0/4 (in a private
// namespace: ip link set lo multicast on; ip route add 224.0.0.0/4 dev lo).
TEST(Bus, MulticastGroup)
{
    const BusPort port;
    QUdpSocket probe;
    if (probe.writeDatagram("x", 1, QHostAddress("224.5.6.7"), port) < 0)
        GTEST_SKIP() << "no multicast route: " << probe.errorString().toStdString();
    Agent a("A", nullptr), b("B", nullptr);
    Inbox inbox;
    a.bus->BindMsg("^(.*)", &inbox);
    const std::string group = "224.5.6.7:" + std::to_string(port.Port());
    a.bus->start(group.c_str());
    ASSERT_NE(a.bus->TcpPort(), 0);
    b.bus->start(group.c_str());
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    EXPECT_EQ(b.bus->SendMsg("via the group"), 1);
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == 1; }));
}

}  // namespace
