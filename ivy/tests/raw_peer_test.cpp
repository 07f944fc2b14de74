// Our agent against peers scripted byte by byte over raw sockets: what it sends first, double
// links between the same two applications, and a peer that dies in the middle of a line.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <poll.h>
#include <sys/socket.h>

#include <memory>

#include "ivy/tests/bus_fixture.h"
#include "ivy/tests/raw_peer.h"

using namespace ivytest;

namespace {

TEST(RawPeer, AgentSpeaksFirstWithItsWholeHandshake)
{
    const BusPort port;
    Agent a("A", "A Ready");
    a.bus->BindMsg("^opt(a)?(b)?", nullptr);
    a.bus->BindMsg("^F (.*)", nullptr);
    a.Start(port);
    ASSERT_TRUE(WaitFor([&] { return a.bus->TcpPort() != 0; }));
    RawPeer f(a.bus->TcpPort());
    ASSERT_TRUE(f.IsOpen());
    // Without a byte from us, as a Java peer that waits would need.
    const QByteArray expected = HandshakeLines(a.bus->TcpPort(), "A", {"^opt(a)?(b)?", "^F (.*)"});
    ASSERT_TRUE(f.WaitReceived(expected));
    EXPECT_EQ(f.Received(), expected);

    // Once our EndRegexp is in, the ready message, matched against our subscriptions only.
    ASSERT_TRUE(f.Send(HandshakeLines(f.LocalPort(), "F", {"^A (.*)", "Ready"}, 4)));
    ASSERT_TRUE(f.WaitReceived("2 5\x02\n"));
    EXPECT_EQ(f.Received().sliced(expected.size()), QByteArray("2 4\x02Ready\x03\n2 5\x02\n"));
    ASSERT_TRUE(WaitFor([&] { return a.log.connected == QStringList{"F"}; }));

    ASSERT_TRUE(f.Send("9 7\x02\n"));
    ASSERT_TRUE(f.WaitReceived("10 7\x02\n"));

    // Text in UTF-8, and bytes that are not UTF-8, reach the peer byte for byte.
    EXPECT_EQ(a.bus->SendMsg("A caf\xc3\xa9"), 1);
    EXPECT_EQ(a.bus->SendMsg("A caf\xe9 \xff"), 1);
    ASSERT_TRUE(f.WaitReceived("2 4\x02" "caf\xc3\xa9\x03\n2 4\x02" "caf\xe9 \xff\x03\n"));
}

// A Ping to an idle link leaves at once, without waiting for the event loop's next turn, so
// that a round trip measures the link and not the loop; behind queued lines it keeps its place.
TEST(RawPeer, PingLeavesWithoutATurnOfTheEventLoop)
{
    const BusPort port;
    Agent a("A", nullptr);
    a.Start(port);
    ASSERT_TRUE(WaitFor([&] { return a.bus->TcpPort() != 0; }));
    RawPeer f(a.bus->TcpPort());
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Handshake("F", {"^(.*)"}));
    ASSERT_TRUE(WaitFor([&] { return a.Sees("F"); }));
    ASSERT_TRUE(f.WaitReceived("5 0\x02\n"));  // the agent's handshake is in and read

    ASSERT_EQ(a.bus->Ping("F"), 1);
    // From here on no event is processed: only a line already written can arrive.
    pollfd ready{f.Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char bytes[64];
    const ssize_t n = ::recv(f.Descriptor(), bytes, sizeof bytes, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(QByteArray(bytes, n), QByteArray("9 1\x02\n"));

    // A message waits for the event loop's turn; the Ping after it must not overtake it.
    const qsizetype before = f.Received().size();
    ASSERT_EQ(a.bus->SendMsg("first"), 1);
    ASSERT_EQ(a.bus->Ping("F"), 1);
    ASSERT_TRUE(f.WaitReceived("9 2\x02\n"));
    EXPECT_EQ(f.Received().sliced(before), QByteArray("2 0\x02" "first\x03\n9 2\x02\n"));
}

// A message handler that runs an event loop of its own (a dialog, a wait): a line that comes
// in meanwhile on the same link waits until the handler returns and then follows in order,
// while other links are served; the link goes on afterwards.
TEST(RawPeer, HandlerWithAnEventLoopOfItsOwnKeepsItsLinkInOrder)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    struct Waiter : IvyMessageCallback {
        RawPeer* peer = nullptr;
        Ivy* other = nullptr;
        QStringList texts;
        void OnMessage(IvyApplication* app, int argc, const char** argv) override
        {
            const QString text = QString::fromUtf8(argc > 0 ? argv[0] : "");
            texts << app->GetName() + ": " + text;
            if (text != "first")
                return;
            ASSERT_TRUE(peer->Send("2 0\x02second\x03\n"));
            ASSERT_EQ(other->SendMsg("from B"), 1);
            ASSERT_TRUE(WaitFor([this] { return texts.size() == 2; }));
        }
    } waiter;
    a.bus->BindMsg("^(.*)", &waiter);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));
    RawPeer f(a.bus->TcpPort());
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Handshake("F", {}));
    ASSERT_TRUE(WaitFor([&] { return a.Sees("F"); }));
    waiter.peer = &f;
    waiter.other = b.bus.get();

    ASSERT_TRUE(f.Send("2 0\x02" "first\x03\n"));
    ASSERT_TRUE(WaitFor([&] { return waiter.texts.size() == 3; }));
    EXPECT_EQ(waiter.texts, (QStringList{"F: first", "B: from B", "F: second"}));
    ASSERT_TRUE(f.Send("2 0\x02third\x03\n"));
    ASSERT_TRUE(WaitFor([&] { return waiter.texts.size() == 4; }));
    EXPECT_EQ(waiter.texts.last(), "F: third");
}

TEST(RawPeer, DoubleLinkKeepsOneAndDeliversOnce)
{
    const BusPort port;
    Agent a("A", nullptr);
    a.Start(port);
    ASSERT_TRUE(WaitFor([&] { return a.bus->TcpPort() != 0; }));
    // Two links from one application: same host, same announced port.
    RawPeer f1(a.bus->TcpPort());
    ASSERT_TRUE(f1.IsOpen());
    const QByteArray hello = HandshakeLines(f1.LocalPort(), "F", {"^(.*)"});
    ASSERT_TRUE(f1.Send(hello));
    ASSERT_TRUE(WaitFor([&] { return a.Sees("F"); }));
    RawPeer f2(a.bus->TcpPort());
    ASSERT_TRUE(f2.IsOpen());
    ASSERT_TRUE(f2.Send(hello));

    // The link with the larger max(local port, remote port) goes (the newer one on a tie).
    auto key = [](const RawPeer& p) { return std::max(p.LocalPort(), p.RemotePort()); };
    RawPeer& loser = key(f1) > key(f2) ? f1 : f2;
    RawPeer& keeper = &loser == &f1 ? f2 : f1;
    ASSERT_TRUE(loser.WaitClosed());
    EXPECT_TRUE(loser.Received().contains("3 0\x02" "Application already connected\n"));
    EXPECT_TRUE(keeper.Pump()) << "the link kept was closed";

    EXPECT_EQ(a.bus->PeerNames(), QStringList{"F"});
    EXPECT_EQ(a.bus->SendMsg("once"), 1);
    ASSERT_TRUE(keeper.WaitReceived("2 0\x02once\x03\n"));
    EXPECT_FALSE(loser.Received().contains("once"));
}

TEST(RawPeer, PeerKilledMidLineIsGoneAndTheRestGoesOn)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    Inbox inbox;
    a.bus->BindMsg("^(.*)", &inbox);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));

    RawPeer f(a.bus->TcpPort());
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Send(HandshakeLines(f.LocalPort(), "F") + "2 0\x02half a mess"));
    ASSERT_TRUE(WaitFor([&] { return a.Sees("F"); }));
    f.Pump();
    f.Close();
    ASSERT_TRUE(WaitFor([&] { return a.log.disconnected.contains("F"); }));
    EXPECT_TRUE(inbox.messages.isEmpty());

    EXPECT_EQ(b.bus->SendMsg("still here"), 1);
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == 1; }));
    EXPECT_EQ(inbox.messages[0], QStringList{"still here"});
}

TEST(RawPeer, BadInputIsAnsweredOrSkippedAndTheLinkStays)
{
    const BusPort port;
    Agent a("A", nullptr);
    Inbox inbox;
    a.bus->BindMsg("^(.*)", &inbox);
    a.Start(port);
    ASSERT_TRUE(WaitFor([&] { return a.bus->TcpPort() != 0; }));
    RawPeer f(a.bus->TcpPort());
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Send(HandshakeLines(f.LocalPort(), "F", {"^(x", "^ok (.*)"}, 10)));
    ASSERT_TRUE(f.WaitReceived("3 3\x02" "Error compiling '^(x', missing closing parenthesis\n"));
    // Java's Error line without id nor STX, garbage, unknown types and ids: all skipped.
    ASSERT_TRUE(f.Send("3 java.util.regex.PatternSyntaxException\n\xff\xfe\n42 0\x02?\n"
                       "2 99\x02x\x03\n2 0\x02survived\x03\n"));
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == 1; }));
    EXPECT_EQ(inbox.messages[0], QStringList{"survived"});
    EXPECT_EQ(a.bus->SendMsg("ok go"), 1);  // the bad regex never matches, the good one does
    ASSERT_TRUE(f.WaitReceived("2 11\x02go\x03\n"));
    EXPECT_TRUE(f.Pump()) << "the link was closed";

    // A line past 1 MiB is discarded up to its LF, with one Error line; the link stays.
    ASSERT_TRUE(f.Send("2 0\x02" + QByteArray(2 << 20, 'z') + "\x03\n2 0\x02" "after\x03\n"));
    ASSERT_TRUE(f.WaitReceived("3 0\x02line longer than 1048576 bytes discarded\n"));
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == 2; }));
    EXPECT_EQ(inbox.messages[1], QStringList{"after"});
    EXPECT_FALSE(a.log.disconnected.contains("F"));
}

TEST(RawPeer, PeerThatStopsReadingIsDroppedAtTheQueueBound)
{
    const BusPort port;
    Agent a("A", nullptr), b("B", nullptr);
    Inbox inbox;
    b.bus->BindMsg("^(.*)", &inbox);
    a.Start(port);
    b.Start(port);
    ASSERT_TRUE(AllConnected({&a, &b}, {"A", "B"}));

    RawPeer sleeper(a.bus->TcpPort());  // never reads a byte once its handshake is out
    ASSERT_TRUE(sleeper.IsOpen());
    ASSERT_TRUE(sleeper.Handshake("sleeper", {"^(.*)"}));
    ASSERT_TRUE(WaitFor([&] { return a.Sees("sleeper"); }));

    // 64 MiB is far beyond what the kernel buffers and our bound together can hold.
    const QByteArray text(1024, 'm');
    int messages = 0;
    for (; messages < 65536 && !a.log.disconnected.contains("sleeper"); ++messages) {
        a.bus->SendMsg(text.constData());
        if (messages % 256 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor([&] { return a.log.disconnected.contains("sleeper"); }));
    EXPECT_LT(messages, 65536);
    EXPECT_EQ(a.bus->PeerNames(), QStringList{"B"});
    // The peer that reads lost nothing.
    ASSERT_TRUE(WaitFor([&] { return inbox.messages.size() == messages; }));
}

}  // namespace
