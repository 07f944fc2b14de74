// The recogniser's bus agent against hostile and failing peers on a loopback bus. Each test
// puts the real agent (CBusAgent on our Ivy library) on its own bus port, with a well-behaved
// Ivy peer (the observer) that must keep receiving, and raw TCP peers that misbehave. Every
// test records its figure: what was held and what was lost.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "bus/bus_agent.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "ivy/peer.h"
#include "ivy/subscriptions.h"
#include "ivy/tests/bus_fixture.h"
#include "ivy/tests/raw_peer.h"
#include "ivy/wire.h"
#include "net/neural_network.h"
#include "stroke/stroke_features.h"
#include "tests/test_scale.h"

using ivytest::BusPort;
using ivytest::BusText;
using ivytest::Inbox;
using ivytest::RawPeer;
using ivytest::WaitFor;

namespace {

// Bytes of memory this process holds (VmRSS).
qint64 ResidentBytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Open file descriptors of this process.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory's own descriptor
}

// The agent under test and an observer peer, linked on a bus port of the test's own.
class BusFault : public ::testing::Test {
protected:
    void Join()
    {
        m_busPort = std::make_unique<BusPort>();
        m_port = *m_busPort;
        const QByteArray address = BusText(m_port).toLatin1();
        m_agent = std::make_unique<CBusAgent>(address.constData());
        m_agent->BindAll();
        m_counterId = m_agent->m_pBus->BindMsg("^(.*)", &m_agentCounter);
        m_observer = std::make_unique<Ivy>("Observer", nullptr, nullptr, false);
        m_observer->BindMsg("^(.*)", &m_observerCounter);
        m_observer->start(address.constData());
        ASSERT_TRUE(WaitFor([&] {
            return Bus().PeerNames().contains("Observer") &&
                   m_observer->PeerNames().contains("Plimo");
        })) << "agent and observer never met";
        // The agent's ready message reaches the observer first; count from there.
        ASSERT_TRUE(WaitFor([&] { return m_observerCounter.count == 1; }));
        EXPECT_EQ(m_observerCounter.last, QList<QByteArray>{kBusReadyMessage});
        m_observerCounter.count = 0;
    }

    void TearDown() override
    {
        m_observer.reset();
        if (m_agent)
            m_agent->DestroyBus();
    }

    Ivy& Bus() { return *m_agent->m_pBus; }
    quint16 AgentPort() { return Bus().TcpPort(); }
    int PeerCount() { return static_cast<int>(Bus().PeerNames().size()); }

    // A raw peer that has finished its handshake with the agent.
    std::unique_ptr<RawPeer> LinkedPeer(const QByteArray& name, const QList<QByteArray>& patterns,
                                        int receiveBuffer = 0)
    {
        auto peer = std::make_unique<RawPeer>(AgentPort(), receiveBuffer);
        EXPECT_TRUE(peer->IsOpen());
        EXPECT_TRUE(peer->Handshake(name, patterns));
        EXPECT_TRUE(WaitFor([&] {
            peer->Pump();
            return Bus().PeerNames().contains(QString::fromUtf8(name)) &&
                   !peer->LinesOfType(ivy::kEndRegexp).isEmpty();
        })) << name.constData() << " never finished its handshake";
        return peer;
    }

    // The observer still receives what the agent sends. Messages sent to it just before may
    // still be on their way (a loaded machine), so the count alone proves nothing: the link
    // keeps order, so once `text` is the last one in, everything sent before it is in too.
    void ExpectObserverReceives(const QByteArray& text)
    {
        const int before = m_observerCounter.count;
        m_agent->m_message[0] = '\0';
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        m_agent->Send();
        EXPECT_TRUE(WaitFor([&] {
            return m_observerCounter.count > before &&
                   m_observerCounter.last == QList<QByteArray>{text};
        })) << "the observer missed \"" << text.constData() << "\"";
    }

    // A Msg line from a raw peer for the agent's counting subscription.
    QByteArray MsgLine(const QByteArray& argument) const
    {
        return "2 " + QByteArray::number(m_counterId) + '\x02' + argument + "\x03\n";
    }

    std::unique_ptr<BusPort> m_busPort;
    quint16 m_port = 0;
    int m_counterId = -1;
    std::unique_ptr<CBusAgent> m_agent;
    std::unique_ptr<Ivy> m_observer;
    Inbox m_agentCounter{false};
    Inbox m_observerCounter{false};
};

TEST_F(BusFault, PeerVanishesMidLine)
{
    Join();
    struct Case {
        const char* label;
        QByteArray afterHandshake;  // written after a complete handshake, if `handshake`
        bool handshake;
        bool reset;
    };
    const Case cases[] = {
        {"inside its StartRegexp", "6 4", false, false},
        {"inside its StartRegexp, reset", "6 40000\x02Hal", false, true},
        {"inside a Msg", "2 1\x02half a mess", true, false},
        {"inside a Msg, reset", "2 1\x02half a mess", true, true},
        {"inside an AddRegexp", "1 9\x02^(par", true, false},
        {"after a complete Msg, inside the next", "2 1\x02whole\x03\n2 1\x02ha", true, true},
    };
    ASSERT_EQ(m_counterId, 1);  // the Msg lines above are for it
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int delivered = m_agentCounter.count;
        std::unique_ptr<RawPeer> peer;
        if (c.handshake) {
            peer = LinkedPeer("Vanishing", {"^(.*)"});
            ASSERT_EQ(PeerCount(), 2);
        } else {
            peer = std::make_unique<RawPeer>(AgentPort());
        }
        ASSERT_TRUE(peer->Send(c.afterHandshake));
        QTest::qWait(20);
        peer->Close(c.reset);
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 1; })) << "the agent kept the dead peer";
        // Only complete lines were delivered; the torn one is lost, as it must be.
        const int whole = c.afterHandshake.count("\x03\n");
        EXPECT_EQ(m_agentCounter.count, delivered + whole);
        ExpectObserverReceives("after vanish " + QByteArray::number(++round));
    }
    EXPECT_EQ(Bus().PeerNames(), QStringList{"Observer"});
}

TEST_F(BusFault, PeerThatNeverReadsIsDroppedOthersKeepReceiving)
{
    Join();
    std::unique_ptr<RawPeer> hog = LinkedPeer("Hog", {"^(.*)"}, 4096);
    const QByteArray filler(1000, 'x');
    int sent = 0;
    // Send in bursts the observer can take (half a megabyte, far below its bound); the hog
    // never reads a byte.
    constexpr int kBurst = 500;
    while (Bus().PeerNames().contains("Hog") && sent < 100000) {
        for (int i = 0; i < kBurst; ++i) {
            const QByteArray text = "m" + QByteArray::number(sent++) + " " + filler;
            qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
            m_agent->Send();
        }
        ASSERT_TRUE(WaitFor([&] { return m_observerCounter.count >= sent; }))
            << "the observer fell behind at " << m_observerCounter.count << " of " << sent;
    }
    ASSERT_FALSE(Bus().PeerNames().contains("Hog")) << "never dropped after " << sent;
    const int atDrop = sent;
    for (int i = 0; i < 200; ++i)
        ExpectObserverReceives("after the hog " + QByteArray::number(i));
    sent += 200;

    // What reached the hog is an unbroken prefix of the stream, whole lines only.
    hog->WaitClosed();
    QList<QByteArray> got = hog->LinesOfType(ivy::kMsg);
    got.removeAll("2 0\x02Plimo Ready\x03");
    for (qsizetype i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i].startsWith("2 0\x02m" + QByteArray::number(i) + " ")) << "line " << i;
    EXPECT_LT(got.size(), atDrop);
    const qint64 queuedAtDrop = qint64(atDrop - got.size()) * 1010;
    EXPECT_GT(queuedAtDrop, ivy::kMaxQueuedBytes / 2);
    RecordProperty("sent_before_drop", atDrop);
    RecordProperty("hog_received", static_cast<int>(got.size()));
    RecordProperty("observer_received", m_observerCounter.count);
    EXPECT_EQ(m_observerCounter.count, sent);
}

// The strokes the flood interleaves with: a rotating set of shapes, recognised for real.
QByteArray RecognisedAnnouncement(const CNeuralNetwork& net, int n)
{
    PointVector points;
    const int r = 20 + n % 50;
    for (int i = 0; i < 40; ++i)
        AddDistinctPoint(points, {static_cast<int32_t>(r * i / 10 * (n % 3)),
                                  static_cast<int32_t>(r * (i % 10) * (n % 2 ? 1 : -1))});
    const std::optional<GestureId> id = RecognizePoints(net, points).Gesture();
    return id ? QByteArray(kGesturePrefix) + GestureName(*id) : QByteArray();
}

TEST_F(BusFault, FloodWhileStrokesAreAnnounced)
{
    Join();
    Inbox gestures{false};
    m_observer->BindMsg("^PlimoGesture=(.*)", &gestures);
    ASSERT_TRUE(WaitFor([&] { return Bus().PeerNames().contains("Observer"); }));
    // The new subscription has reached the agent once a gesture text comes back through it
    // (probes still on their way are in before the observer's next text).
    ASSERT_TRUE(WaitFor([&] {
        qstrncpy(m_agent->m_message, "PlimoGesture=probe", sizeof m_agent->m_message);
        m_agent->Send();
        return gestures.count > 0;
    }));
    ExpectObserverReceives("subscribed");
    gestures.count = 0;
    std::unique_ptr<RawPeer> flooder = LinkedPeer("Flooder", {});
    CNeuralNetwork net = MakeGestureNetwork();
    net.RandomizeWeights(-0.25f, 0.25f);

    constexpr int kFlood = 100000;
    constexpr int kEvery = 500;  // one stroke per 500 flood messages
    const qint64 rssBefore = ResidentBytes();
    qint64 rssPeak = rssBefore;
    int strokes = 0;
    QByteArray chunk;
    for (int i = 0; i < kFlood; ++i) {
        chunk += MsgLine("flood " + QByteArray::number(i));
        if ((i + 1) % kEvery == 0) {
            ASSERT_TRUE(flooder->Send(chunk));
            chunk.clear();
            const QByteArray text = RecognisedAnnouncement(net, strokes++);
            ASSERT_FALSE(text.isEmpty());
            qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
            m_agent->Send();
            QCoreApplication::processEvents();
            rssPeak = std::max(rssPeak, ResidentBytes());
        }
    }
    ASSERT_TRUE(WaitFor([&] { return m_agentCounter.count == kFlood; }, 60000))
        << "agent delivered " << m_agentCounter.count << " of " << kFlood;
    ASSERT_TRUE(WaitFor([&] { return gestures.count == strokes; }))
        << "announced " << gestures.count << " of " << strokes << " strokes";
    EXPECT_EQ(m_agentCounter.last, QList<QByteArray>{"flood " + QByteArray::number(kFlood - 1)});
    EXPECT_TRUE(Bus().PeerNames().contains("Flooder"));
    RecordProperty("flood_delivered", m_agentCounter.count);
    RecordProperty("strokes_announced", gestures.count);
    RecordProperty("rss_growth_kib", static_cast<int>((rssPeak - rssBefore) / 1024));
#if !defined(__SANITIZE_ADDRESS__)
    // 100,000 messages are about 1.6 MB on the wire; holding them all would cost several
    // times that. (The sanitizer build's allocator quarantine makes RSS meaningless there.)
    EXPECT_LT(rssPeak - rssBefore, 32 << 20);
#endif
}

TEST_F(BusFault, FiftyPeersJoinAndLeave)
{
    Join();
    const int fdsBefore = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 50; ++i) {
            peers.push_back(std::make_unique<RawPeer>(AgentPort()));
            ASSERT_TRUE(peers.back()->Handshake("Peer" + QByteArray::number(i), {"^round (.*)"}));
        }
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 51; })) << PeerCount() << " peers";
        QTest::qWait(50);
        const QByteArray text = "round " + QByteArray::number(round);
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        EXPECT_EQ(Bus().SendMsg(m_agent->m_message), 51);  // 50 peers and the observer
        for (auto& p : peers) {
            ASSERT_TRUE(WaitFor([&] { p->Pump(); return p->LinesOfType(ivy::kMsg).size() == 1; }));
            EXPECT_EQ(p->LinesOfType(ivy::kMsg).first(),
                      "2 0\x02" + QByteArray::number(round) + "\x03");
        }
        // Half say Bye, a quarter close, a quarter reset.
        for (int i = 0; i < 50; ++i) {
            if (i % 2 == 0)
                peers[i]->Send("0 0\x02\n");
            peers[i]->Close(i % 4 == 3);
        }
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 1; })) << PeerCount() << " peers left";
        ExpectObserverReceives("after round " + QByteArray::number(round));
    }
    // Closed sockets are deleted from the event loop.
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= fdsBefore; }))
        << OpenDescriptors() << " descriptors open, " << fdsBefore << " before: leaked";
}

TEST_F(BusFault, DieFromAPeer)
{
    Join();
    std::unique_ptr<RawPeer> witness = LinkedPeer("Witness", {"^(.*)"});
    std::unique_ptr<RawPeer> killer = LinkedPeer("Killer", {});
    QString dieFrom;
    QObject::connect(&Bus(), &Ivy::dieReceived, [&](const QString& from, int) { dieFrom = from; });
    ASSERT_TRUE(killer->Send("8 0\x02\n"));
    ASSERT_TRUE(WaitFor([&] { return dieFrom == "Killer"; }));
    // Every peer was told Bye and the agent left the bus.
    EXPECT_TRUE(witness->WaitClosed());
    EXPECT_EQ(witness->LinesOfType(ivy::kBye).size(), 1);
    EXPECT_TRUE(killer->WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return !m_observer->PeerNames().contains("Plimo"); }));
    EXPECT_TRUE(Bus().PeerNames().isEmpty());
    // The agent can join again (the view restarts its bus when asked).
    m_agent->Restart();
    EXPECT_TRUE(WaitFor([&] { return Bus().PeerNames().contains("Observer"); }));
}

TEST_F(BusFault, DieQuitsTheApplicationByDefault)
{
    Join();
    Ivy quitting("Quitter", nullptr, nullptr, true);
    quitting.start(BusText(m_port).toLatin1().constData());
    ASSERT_TRUE(WaitFor([&] { return quitting.PeerNames().contains("Plimo"); }));
    bool quit = false;
    QTimer::singleShot(0, [&] { Bus().SendDie("Quitter"); });
    QTimer::singleShot(60000, [&] { QCoreApplication::exit(1); });
    QObject::connect(&quitting, &Ivy::dieReceived, [&] { quit = true; });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
}

TEST_F(BusFault, TwoMebibyteLine)
{
    Join();
    std::unique_ptr<RawPeer> big = LinkedPeer("Big", {});
    // Just under the bound: delivered whole.
    const QByteArray nearly(ivy::kMaxLineLength - 16, 'n');
    ASSERT_TRUE(big->Send(MsgLine(nearly)));
    ASSERT_TRUE(WaitFor([&] { return m_agentCounter.count == 1; }));
    EXPECT_EQ(m_agentCounter.last.value(0).size(), nearly.size());

    // Over it (as C peers send): discarded up to its LF, with one Error line; the link stays
    // and the next line is delivered.
    const qint64 rssBefore = ResidentBytes();
    const QByteArray huge(2 << 20, 'h');
    ASSERT_TRUE(big->Send(MsgLine(huge) + MsgLine("after the long line")));
    ASSERT_TRUE(WaitFor([&] { return m_agentCounter.count == 2; }))
        << "the line after the long one was lost";
    EXPECT_EQ(m_agentCounter.last, QList<QByteArray>{"after the long line"});
    EXPECT_TRUE(Bus().PeerNames().contains("Big"));
    ASSERT_TRUE(WaitFor([&] { big->Pump(); return !big->LinesOfType(ivy::kError).isEmpty(); }));
    EXPECT_EQ(big->LinesOfType(ivy::kError),
              QList<QByteArray>{"3 0\x02line longer than " +
                                QByteArray::number(ivy::kMaxLineLength) + " bytes discarded"});
    // Two in a row, and one cut in the middle of the discarding: the same.
    ASSERT_TRUE(big->Send(MsgLine(huge) + MsgLine(huge).left(3 << 20 >> 1)));
    ASSERT_TRUE(big->Send(MsgLine(huge).mid(3 << 20 >> 1) + MsgLine("after three")));
    ASSERT_TRUE(WaitFor([&] { return m_agentCounter.count == 3; }));
    EXPECT_EQ(m_agentCounter.last, QList<QByteArray>{"after three"});
    RecordProperty("rss_growth_kib", static_cast<int>((ResidentBytes() - rssBefore) / 1024));
    ExpectObserverReceives("after the long lines");
}

// A receiver that stops reading through a burst of 20 MB (past the 4 MiB this agent once
// allowed, within the 32 MiB a C peer buffers) gets all of it, in order, once it reads again.
// (8 MB in the sanitizer builds.)
TEST_F(BusFault, SlowReaderWithinThirtyTwoMebibytesLosesNothing)
{
    Join();
    std::unique_ptr<RawPeer> slow = LinkedPeer("Slow", {"^burst (.*)"}, 4096);
    const QByteArray filler(1000, 'y');
    constexpr int kBurst = kSanitizedBuild ? 8000 : 20000;  // 8 MB: still past 4 MiB
    for (int i = 0; i < kBurst; ++i) {
        const QByteArray text = "burst " + QByteArray::number(i) + " " + filler;
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        ASSERT_EQ(Bus().SendMsg(m_agent->m_message), 2);  // the slow peer and the observer
    }
    ASSERT_TRUE(WaitFor([&] { return m_observerCounter.count == kBurst; }, 60000));
    EXPECT_TRUE(Bus().PeerNames().contains("Slow"));
    slow->SetReceiveBuffer(1 << 20);  // reading again, at an ordinary pace
    ASSERT_TRUE(WaitFor([&] {
        slow->Pump();
        return slow->CountOfType(ivy::kMsg) >= kBurst;
    }, 60000)) << slow->CountOfType(ivy::kMsg);
    const QList<QByteArray> got = slow->LinesOfType(ivy::kMsg);
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(got[i], "2 0\x02" + QByteArray::number(i) + " " + filler + "\x03") << i;
    EXPECT_TRUE(Bus().PeerNames().contains("Slow"));
}

TEST_F(BusFault, BinaryGarbage)
{
    Join();
    // Over TCP, after a handshake: unparsable lines are skipped and the link stays.
    std::unique_ptr<RawPeer> noisy = LinkedPeer("Noisy", {"^(.*)"});
    QRandomGenerator random(7);
    QByteArray garbage(64 * 1024, '\0');
    for (char& b : garbage) {
        b = static_cast<char>(random.bounded(256));
        if (b >= '0' && b <= '9')  // no line may start a Bye or a Die by chance
            b = 'x';
    }
    ASSERT_TRUE(noisy->Send(garbage + "\n" + MsgLine("after garbage")));
    ASSERT_TRUE(WaitFor([&] { return m_agentCounter.count == 1; }));
    EXPECT_EQ(m_agentCounter.last, QList<QByteArray>{"after garbage"});
    EXPECT_TRUE(Bus().PeerNames().contains("Noisy"));

    // Garbage before any handshake: the stranger never becomes a peer, nor harms one.
    RawPeer stranger(AgentPort());
    ASSERT_TRUE(stranger.Send(garbage));
    stranger.Close();

    // Over UDP on the bus port: garbage and bogus announcements are ignored.
    QUdpSocket udp;
    const QByteArray bogus[] = {
        garbage.left(200), "3\n", "3 0 id name\n", "3 65536 id name\n", "3 -1 id name\n",
        "3 99999999999999999999 id name\n", "4 2010 id name\n", QByteArray(300, '3'),
        "3 1 " + QByteArray(5000, 'i') + " name\n",
    };
    for (const QByteArray& d : bogus)
        udp.writeDatagram(d, QHostAddress("127.255.255.255"), m_port);
    QTest::qWait(200);
    EXPECT_EQ(PeerCount(), 2);

    // Discovery still works afterwards.
    Ivy late("Late", nullptr, nullptr, false);
    late.start(BusText(m_port).toLatin1().constData());
    EXPECT_TRUE(WaitFor([&] { return Bus().PeerNames().contains("Late"); }));
    ExpectObserverReceives("after the garbage");
}

TEST_F(BusFault, InvalidRegexes)
{
    Join();
    const QList<QByteArray> invalid = {"(unclosed", "*", "a{2,1}", "[z-a]", "\\", "(?<n>a)(?<n>b)",
                                       "\xff\xfe(", "(?P<x"};
    QList<QByteArray> patterns = invalid;
    patterns.append("^ok (.*)");
    std::unique_ptr<RawPeer> peer = LinkedPeer("Regexes", patterns);
    ASSERT_TRUE(WaitFor([&] {
        peer->Pump();
        return peer->LinesOfType(ivy::kError).size() >= invalid.size();
    }));
    // One Error per invalid pattern, naming its id; the link stays.
    const QList<QByteArray> errors = peer->LinesOfType(ivy::kError);
    EXPECT_EQ(errors.size(), invalid.size());
    EXPECT_TRUE(Bus().PeerNames().contains("Regexes"));
    qstrncpy(m_agent->m_message, "ok fine", sizeof m_agent->m_message);
    EXPECT_EQ(Bus().SendMsg(m_agent->m_message), 2);  // the valid one, and the observer
    ASSERT_TRUE(WaitFor([&] { peer->Pump(); return !peer->LinesOfType(ivy::kMsg).isEmpty(); }));
    const QByteArray expected = "2 " + QByteArray::number(invalid.size()) + "\x02" "fine\x03";
    EXPECT_EQ(peer->LinesOfType(ivy::kMsg), QList<QByteArray>{expected});
}

TEST_F(BusFault, TenThousandSubscriptions)
{
    Join();
    auto peer = std::make_unique<RawPeer>(AgentPort());
    constexpr int kBound = ivy::kMaxSubscriptionsPerPeer;
    QList<QByteArray> patterns;
    for (int i = 0; i < kBound + 1; ++i)
        patterns.append("^sub" + QByteArray::number(i) + " (.*)");
    ASSERT_TRUE(peer->Handshake("Greedy", patterns));
    ASSERT_TRUE(WaitFor([&] { return Bus().PeerNames().contains("Greedy"); }));
    // The first 10,000 are held; the one beyond the bound is refused with an Error.
    ASSERT_TRUE(WaitFor([&] { peer->Pump(); return !peer->LinesOfType(ivy::kError).isEmpty(); }));
    EXPECT_TRUE(peer->LinesOfType(ivy::kError).first().startsWith("3 "));
    for (const int i : {0, 4321, kBound - 1, kBound}) {
        const QByteArray text = "sub" + QByteArray::number(i) + " x";
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        EXPECT_EQ(Bus().SendMsg(m_agent->m_message), i < kBound ? 2 : 1) << text.constData();
    }
    ASSERT_TRUE(WaitFor([&] { peer->Pump(); return peer->LinesOfType(ivy::kMsg).size() == 3; }));
    EXPECT_EQ(peer->LinesOfType(ivy::kMsg).at(1), "2 4321\x02x\x03");
    ExpectObserverReceives("after ten thousand");
}

// A peer holding thousands of costly regexes: each message spends at most the matching
// budget on it, and after three such messages the peer is dropped with an Error line; the
// observer receives every message meanwhile.
TEST_F(BusFault, PeerWithManyCostlyRegexesIsCutOffThenDropped)
{
    Join();
    constexpr int kCostlyRegexes = 5000;
    auto peer = std::make_unique<RawPeer>(AgentPort());
    ASSERT_TRUE(peer->Handshake("Costly", QList<QByteArray>(kCostlyRegexes, "^(?:(a+)+$|a*b)")));
    ASSERT_TRUE(WaitFor([&] { return Bus().PeerNames().contains("Costly"); }));

    const QByteArray costly = QByteArray(22, 'a') + "b";
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ExpectObserverReceives(costly);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the rest were skipped"), std::string::npos) << log;
    EXPECT_TRUE(WaitFor([&] { return !Bus().PeerNames().contains("Costly"); }));
    ASSERT_TRUE(WaitFor([&] { peer->Pump(); return !peer->LinesOfType(ivy::kError).isEmpty(); }));
    EXPECT_EQ(peer->LinesOfType(ivy::kError).last(),
              "3 0\x02regular expressions too costly to match");
    ExpectObserverReceives("after the costly peer");
}

// What a peer sends may reach the log, but never as raw control characters.
TEST_F(BusFault, PeerBytesReachTheLogEscaped)
{
    Join();
    std::unique_ptr<RawPeer> noisy = LinkedPeer("Noisy", {});
    testing::internal::CaptureStderr();
    // The Msg after the garbage is read after it: once delivered, the garbage was logged.
    ASSERT_TRUE(noisy->Send("garbage \x1b[2J\x1b]0;owned\x07 line\n" + MsgLine("after")));
    ASSERT_TRUE(WaitFor([&] { return m_agentCounter.count == 1; }));
    ExpectObserverReceives("still here");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\\x1b[2J"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
}

}  // namespace

namespace {

// CPU time this process has used, user and system.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A peer subscribing `count` copies of `pattern` (ids 0 ..), then its EndRegexp.
std::unique_ptr<RawPeer> SubscribingPeer(quint16 port, const QByteArray& name,
                                         const QByteArray& pattern, int count)
{
    auto peer = std::make_unique<RawPeer>(port);
    EXPECT_TRUE(peer->Handshake(name, QList<QByteArray>(count, pattern)));
    return peer;
}

}  // namespace

// Peers subscribing 10,000 regexes of 414 bytes that compile to some 58 KB each: what is
// compiled is bounded per peer and per bus (the rest is refused with an Error line, without
// being compiled), nothing is JIT-compiled, and all of it goes when the peers leave.
TEST_F(BusFault, BulkyRegexesAreBoundedPerPeerAndPerBus)
{
    Join();
    const QByteArray bulky = QByteArray("((?:a{1,3}){1,3}){1,30}").repeated(18);
    constexpr int kRegexes = 10000;
    const qint64 rssBefore = ResidentBytes();
    const double cpuBefore = CpuSeconds();
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int p = 0; p < 2; ++p) {
        const QByteArray name = "Bulky" + QByteArray::number(p);
        peers.push_back(SubscribingPeer(AgentPort(), name, bulky, kRegexes));
        ASSERT_TRUE(WaitFor([&] { return Bus().PeerNames().contains(QString::fromUtf8(name)); },
                              60000))
            << name.constData() << " never finished its handshake";
    }
    const double cpu = CpuSeconds() - cpuBefore;
    const qint64 rssPeak = ResidentBytes();
    for (auto& peer : peers) {
        // The Pong comes after every line the agent sent in answer to the handshake, so all
        // the Errors are in by then (what waits in the agent's queue behind full kernel
        // buffers among them).
        ASSERT_TRUE(peer->Send("9 1\x02\n"));
        ASSERT_TRUE(peer->WaitReceived("10 1\x02\n"));
        ASSERT_FALSE(peer->LinesOfType(ivy::kError).isEmpty());
        EXPECT_TRUE(peer->LinesOfType(ivy::kError).last().contains("too large"));
    }
    const int refused = static_cast<int>(peers[0]->LinesOfType(ivy::kError).size());
    EXPECT_GT(refused, kRegexes * 9 / 10);
    EXPECT_EQ(static_cast<int>(peers[1]->LinesOfType(ivy::kError).size()), refused);
    ExpectObserverReceives("after the bulky regexes");

    peers.clear();
    ASSERT_TRUE(WaitFor([&] { return PeerCount() == 1; }));
    const qint64 rssAfter = ResidentBytes();
    RecordProperty("regexes_refused_per_peer", refused);
    RecordProperty("rss_growth_kib", static_cast<int>((rssPeak - rssBefore) / 1024));
    RecordProperty("rss_after_leaving_kib", static_cast<int>((rssAfter - rssBefore) / 1024));
    RecordProperty("cpu_ms", static_cast<int>(cpu * 1000));
    std::fprintf(stderr, "bulky regexes: %d of %d refused per peer, RSS +%lld KiB (+%lld KiB after "
                 "they left), %.0f ms CPU\n", refused, kRegexes,
                 static_cast<long long>((rssPeak - rssBefore) / 1024),
                 static_cast<long long>((rssAfter - rssBefore) / 1024), cpu * 1000);
#if !defined(__SANITIZE_ADDRESS__)
    // With JIT compilation of every regex this cost 900 MB and 22 s per peer.
    EXPECT_LT(rssPeak - rssBefore, 100 << 20);
    EXPECT_LT(cpu, 1.0);
#endif
    ExpectObserverReceives("after the bulky peers left");
}

// 40 peers with costly regexes. With 40 each, every peer is over its own allowance on every
// message and is dropped after three; with 2 each (within its allowance), the message's
// budget across all peers bounds the work: 4 costly tries, whatever the peer count.
TEST_F(BusFault, FortyPeersWithCostlyRegexes)
{
    Join();
    const QByteArray costly = QByteArray(22, 'a') + "b";
    for (const int perPeer : {ivy::kCostlyMatchesPerPeer, 40}) {
        SCOPED_TRACE(perPeer);
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int p = 0; p < 40; ++p) {
            const QByteArray name =
                "Costly" + QByteArray::number(perPeer) + "-" + QByteArray::number(p);
            peers.push_back(SubscribingPeer(AgentPort(), name, "^(?:(a+)+$|a*b)", perPeer));
        }
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 41; })) << PeerCount();
        const int observed = m_observerCounter.count;
        testing::internal::CaptureStderr();
        QElapsedTimer clock;
        qint64 slowestNs = 0;
        for (int round = 0; round < 3; ++round) {
            clock.start();
            qstrncpy(m_agent->m_message, costly.constData(), sizeof m_agent->m_message);
            EXPECT_EQ(Bus().SendMsg(m_agent->m_message), 1);  // the observer only
            slowestNs = std::max(slowestNs, clock.nsecsElapsed());
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(WaitFor([&] { return m_observerCounter.count == observed + 3; }));
        if (perPeer == ivy::kCostlyMatchesPerPeer) {
            // 80 costly tries were wanted per message, 4 made.
            EXPECT_NE(log.find("matching budget of a message spent: " +
                               std::to_string(40 * perPeer - ivy::kCostlyMatchesPerMessage)),
                      std::string::npos) << log;
            EXPECT_EQ(PeerCount(), 41);
        } else {
            EXPECT_TRUE(WaitFor([&] { return PeerCount() == 1; })) << PeerCount();
        }
        RecordProperty(perPeer == 40 ? "slowest_send_us_40x40" : "slowest_send_us_40x4",
                       static_cast<int>(slowestNs / 1000));
        std::fprintf(stderr, "40 peers x %d costly regexes: slowest send %.1f ms\n", perPeer,
                     slowestNs / 1e6);
        ExpectObserverReceives("after costly round " + QByteArray::number(perPeer));
        peers.clear();
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 1; }));
    }
}

// 64 announcements of applications that accept and stay silent, then 256 TCP links that
// never send a byte: links in their handshake have slots of their own (the oldest closed for
// each newcomer) and a deadline, so a real peer gets in at once and the silent ones all go.
TEST_F(BusFault, SilentLinksNeverKeepARealPeerOut)
{
    Join();
    // Applications that accept (the kernel does it for a listening socket) and say nothing.
    std::vector<int> listeners;
    QUdpSocket udp;
    for (int i = 0; i < ivy::kMaxHalfOpen; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(fd, 4), 0);
        socklen_t length = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        listeners.push_back(fd);
        const QByteArray announcement = "3 " + QByteArray::number(ntohs(at.sin_port)) +
                                        " silent" + QByteArray::number(i) + " Silent\n";
        udp.writeDatagram(announcement, QHostAddress("127.255.255.255"), m_port);
    }
    QTest::qWait(200);
    QElapsedTimer sinceSilent;  // the links that stay were all made after this
    sinceSilent.start();
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < ivy::kMaxPeers; ++i) {
        silent.push_back(std::make_unique<RawPeer>(AgentPort()));
        ASSERT_TRUE(silent.back()->IsOpen()) << i;
        QCoreApplication::processEvents();  // the agent accepts, so the backlog never fills
    }
    QTest::qWait(200);
    EXPECT_EQ(PeerCount(), 1);

    QElapsedTimer clock;
    clock.start();
    Ivy late("Late", nullptr, nullptr, false);
    late.start(BusText(m_port).toLatin1().constData());
    ASSERT_TRUE(WaitFor([&] { return Bus().PeerNames().contains("Late"); }))
        << "a real peer was kept out by silent links";
    RecordProperty("real_peer_in_ms", static_cast<int>(clock.elapsed()));
    ExpectObserverReceives("with silent links around");

    // The newest silent links (the others made room for them) are closed by their deadline.
    for (auto& s : silent)
        ASSERT_TRUE(s->WaitClosed(3 * ivy::kHandshakeDeadlineMs)) << "a silent link stayed";
    EXPECT_GE(sinceSilent.elapsed(), ivy::kHandshakeDeadlineMs - 1000);  // timers may be early
    RecordProperty("silent_links_closed_ms", static_cast<int>(sinceSilent.elapsed()));
    EXPECT_EQ(Bus().PeerNames(), (QStringList{"Observer", "Late"}));
    for (int fd : listeners)
        ::close(fd);
}

// accept() failing with EMFILE (no descriptor left): the agent logs it once, stops asking
// (no busy loop), and accepts the waiting peer once descriptors are free again.
TEST_F(BusFault, OutOfDescriptorsPausesAccepting)
{
#if defined(__SANITIZE_ADDRESS__)
    // UBSan checks a polymorphic call's object through a pipe, which fails without
    // descriptors and is then reported as a bad object: run this in the normal build only.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    Join();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    testing::internal::CaptureStderr();  // its file needs a descriptor too
    auto waiting = std::make_unique<RawPeer>(AgentPort());  // in the backlog, not yet accepted
    ASSERT_TRUE(waiting->IsOpen());
    std::vector<int> hogs;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        hogs.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    const double cpuBefore = CpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(1500, &idle, &QEventLoop::quit);
    idle.exec();  // sleeps between events: any busy loop would show as CPU time
    const double cpu = CpuSeconds() - cpuBefore;
    for (int fd : hogs)
        ::close(fd);
    ASSERT_TRUE(waiting->Handshake("Waiting", {}));
    const bool joined = WaitFor([&] { return Bus().PeerNames().contains("Waiting"); });
    const std::string log = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(joined) << "never accepted again";
    size_t told = 0;
    for (size_t at = 0; (at = log.find("cannot accept connections", at)) != std::string::npos; ++at)
        ++told;
    EXPECT_EQ(told, 1u) << log;
    EXPECT_NE(log.find("accepting connections again"), std::string::npos) << log;
    EXPECT_LT(cpu, 0.5) << "the agent spun while out of descriptors";
    RecordProperty("cpu_ms_while_out_of_descriptors", static_cast<int>(cpu * 1000));
    ExpectObserverReceives("after running out of descriptors");
}

// A test of its own network namespace with a second interface (a veth pair, 192.0.2.0/24,
// a documentation range that exists only inside it): an agent on the loopback bus takes no
// announcement, and no connection, from an address that is not loopback.
class LoopbackOnly : public BusFault {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs root to make a network namespace";
        const int rc = std::system(
            "ip link set lo up && ip link add plimo0 type veth peer name plimo1 && "
            "ip addr add 192.0.2.1/24 dev plimo0 && ip addr add 192.0.2.2/24 dev plimo1 && "
            "ip link set plimo0 up && ip link set plimo1 up");
        if (rc != 0)
            GTEST_SKIP() << "cannot make a veth pair here";
    }
};

TEST_F(LoopbackOnly, AnnouncementsAndLinksFromOtherAddressesAreRefused)
{
    Join();
    // An application on the "LAN" address, listening there, announcing itself on the bus port.
    QTcpServer lan;
    ASSERT_TRUE(lan.listen(QHostAddress("192.0.2.2"), 0));
    int linked = 0;
    QObject::connect(&lan, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = lan.nextPendingConnection()) {
            ++linked;
            s->abort();
            s->deleteLater();
        }
    });
    QUdpSocket spoofer;
    ASSERT_TRUE(spoofer.bind(QHostAddress("192.0.2.2"), 0));
    testing::internal::CaptureStderr();
    int sent = 0;
    for (const char* to : {"192.0.2.255", "127.255.255.255", "127.0.0.1"}) {
        const QByteArray announcement = "3 " + QByteArray::number(lan.serverPort()) + " lan" +
                                        QByteArray::number(sent) + " Intruder\n";
        if (spoofer.writeDatagram(announcement, QHostAddress(to), m_port) > 0)
            ++sent;
    }
    EXPECT_GE(sent, 1);
    // A link to the agent's port from the LAN address.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("192.0.2.2");
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(AgentPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const QByteArray handshake = "6 1\x02Intruder\n5 0\x02\n";
    if (connected)
        ::send(fd, handshake.constData(), handshake.size(), MSG_NOSIGNAL);
    QTest::qWait(500);
    const std::string log = testing::internal::GetCapturedStderr();
    ::close(fd);
    EXPECT_EQ(linked, 0) << "the agent connected to a LAN address";
    EXPECT_FALSE(Bus().PeerNames().contains("Intruder")) << log;
    RecordProperty("spoofed_announcements_delivered", sent);
    RecordProperty("lan_link_connected", connected ? 1 : 0);
    std::fprintf(stderr, "%s", log.c_str());
    ExpectObserverReceives("after the intruder");
}

// Direct messages both ways, as a C peer sends them (ivyprobe's ".direct NAME ID TEXT").
TEST_F(BusFault, DirectMessages)
{
    Join();
    struct Direct : IvyDirectCallback {
        void OnDirectMessage(IvyApplication* app, int id, const char* text) override
        {
            got.append(app->GetName() + " " + QString::number(id) + " " + QString::fromUtf8(text));
        }
        QStringList got;
    } direct;
    Bus().BindDirectMsg(&direct);
    QStringList signalled;
    QObject::connect(
        &Bus(), &Ivy::directMessageReceived,
        [&](const QString& from, int id, const QByteArray& text) {
            signalled.append(from + " " + QString::number(id) + " " + QString::fromUtf8(text));
        });
    std::unique_ptr<RawPeer> probe = LinkedPeer("PROBE", {});
    ASSERT_TRUE(probe->Send("7 7\x02hello there\n7 -3\x02\n7 8\x02" "caf\xc3\xa9\n"));
    ASSERT_TRUE(WaitFor([&] { return direct.got.size() == 3; }));
    const QStringList expected = {"PROBE 7 hello there", "PROBE -3 ", "PROBE 8 caf\u00e9"};
    EXPECT_EQ(direct.got, expected);
    EXPECT_EQ(signalled, expected);

    // From us to it, by name; nobody else gets it.
    EXPECT_EQ(Bus().SendDirectMsg("PROBE", 12, "to you"), 1);
    EXPECT_EQ(Bus().SendDirectMsg("Nobody", 12, "lost"), 0);
    EXPECT_EQ(Bus().SendDirectMsg("PROBE", 13, "bad\x03"), 0);
    ASSERT_TRUE(WaitFor([&] {
        probe->Pump();
        return !probe->LinesOfType(ivy::kDirectMsg).isEmpty();
    }));
    EXPECT_EQ(probe->LinesOfType(ivy::kDirectMsg), QList<QByteArray>{"7 12\x02to you"});
    ExpectObserverReceives("after the direct messages");
    EXPECT_EQ(m_observerCounter.count, 1);
}

// A unicast loopback bus address (127.0.0.1:P) reaches one socket of those sharing the port;
// announced on the loopback broadcast, agents meet every time, as on 127.255.255.255:P.
TEST(BusInterop, UnicastLoopbackAddressConnectsEveryTime)
{
    constexpr int kRounds = 10;
    int met = 0;
    for (int round = 0; round < kRounds; ++round) {
        const BusPort port;
        const QByteArray address = "127.0.0.1:" + QByteArray::number(port.Port());
        Ivy first("First", nullptr, nullptr, false);
        first.start(address.constData());
        Ivy second("Second", nullptr, nullptr, false);
        second.start(address.constData());
        met += WaitFor([&] {
            return first.PeerNames().contains("Second") && second.PeerNames().contains("First");
        }) ? 1 : 0;
    }
    EXPECT_EQ(met, kRounds);
}

// A socket holding the bus port with SO_REUSEPORT alone (as some agents bind it) does not
// keep ours out, and hears our announcements.
TEST(BusInterop, SharesThePortWithReusePortSockets)
{
    // The port is held from the start by a socket sharing it through SO_REUSEPORT alone.
    const BusPort holder(BusPort::Sharing::ReusePortOnly);
    const int fd = holder.Descriptor();
    const QByteArray address = BusText(holder).toLatin1();
    Ivy first("First", nullptr, nullptr, false);
    first.start(address.constData());
    ASSERT_NE(first.TcpPort(), 0) << "could not share the port";
    Ivy second("Second", nullptr, nullptr, false);
    second.start(address.constData());
    EXPECT_TRUE(WaitFor([&] {
        return first.PeerNames().contains("Second") && second.PeerNames().contains("First");
    }));
    char datagram[512];
    const ssize_t n = ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(QByteArray(datagram, static_cast<int>(n)).startsWith("3 "));
}

// Regexes that each stay just under a limit, or whose work PCRE2's own match limit does not
// count (it starts again at each start position of an unanchored search, and a repeat's
// scan is one step): 10,000 of them in one peer cost ~100-480 ms a message if only PCRE2's
// limit counted. Steps are items entered, over the whole search, and retries past the quick
// limit are counted: such a peer is cut off and dropped after three messages; 10 peers with
// 64 each (within their allowance) share the message's 256 retries.
TEST_F(BusFault, RegexesJustUnderTheLimit)
{
    Join();
    const QByteArray gesture = "PlimoGesture=up";
    const struct {
        const char* label;
        QByteArray pattern;
        int peers;
        int each;
        bool dropped;
    } cases[] = {
        {"under the cheap limit (~716 of 1,120 steps)", "^(.*)(.*)(.)e\\d", 1, 10000, true},
        {"the same, 10 peers within their allowance", "^(.*)(.*)(.)e\\d", 10,
         ivy::kCheapRetriesPerPeer, false},
        {"PCRE2 counts each start position apart", "(.?)(.?)(.?)(.?)\\d", 1, 10000, true},
        {"PCRE2 counts a repeat's scan as one step", ".{0,9}.{0,9}\\d", 1, 10000, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::unique_ptr<RawPeer>> raw;
        for (int p = 0; p < c.peers; ++p)
            raw.push_back(SubscribingPeer(AgentPort(), "Under" + QByteArray::number(round) + "-" +
                                                           QByteArray::number(p),
                                          c.pattern, c.each));
        ++round;
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 1 + c.peers; })) << PeerCount();
        const int observed = m_observerCounter.count;
        QElapsedTimer clock;
        qint64 slowestNs = 0;
        for (int i = 0; i < 3; ++i) {
            clock.start();
            qstrncpy(m_agent->m_message, gesture.constData(), sizeof m_agent->m_message);
            EXPECT_EQ(Bus().SendMsg(m_agent->m_message), 1);  // the observer only
            slowestNs = std::max(slowestNs, clock.nsecsElapsed());
        }
        EXPECT_TRUE(WaitFor([&] { return m_observerCounter.count == observed + 3; }));
        if (c.dropped) {
            EXPECT_TRUE(WaitFor([&] { return PeerCount() == 1; })) << "never dropped";
        } else {
            EXPECT_EQ(PeerCount(), 1 + c.peers);
        }
        RecordProperty("slowest_send_us_" + std::to_string(round),
                       static_cast<int>(slowestNs / 1000));
        std::fprintf(stderr, "%s: %d peer(s) x %d: slowest send %.1f ms\n", c.label, c.peers,
                     c.each, slowestNs / 1e6);
        raw.clear();
        ASSERT_TRUE(WaitFor([&] { return PeerCount() == 1; }));
    }
    ExpectObserverReceives("after the regexes just under the limit");
}
