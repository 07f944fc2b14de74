// The recogniser's bus agent against hostile and failing peers on a loopback bus. Each test
// puts the real agent (CBusAgent on our Ivy library) on its own bus port, with a well-behaved
// Ivy peer (the observer) that must keep receiving, and raw TCP peers that misbehave. Every
// test records its figure: what was held and what was lost.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <optional>
#include <vector>

#include "bus/bus_agent.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "ivy/wire.h"
#include "net/neural_network.h"
#include "stroke/stroke_features.h"
#include "tests/faults/raw_peer.h"

namespace {

// Counts the deliveries of one subscription and keeps the last arguments.
class Counter : public IvyMessageCallback {
public:
    void OnMessage(IvyApplication*, int argc, const char** argv) override
    {
        ++m_count;
        m_last.clear();
        for (int i = 0; i < argc; ++i)
            m_last.append(QByteArray(argv[i]));
    }
    int m_count = 0;
    QList<QByteArray> m_last;
};

QString BusAddress(quint16 port)
{
    return QStringLiteral("127.255.255.255:%1").arg(port);
}

// The agent under test and an observer peer, linked on the bus at `port`.
class BusFault : public ::testing::Test {
protected:
    void Join(quint16 port)
    {
        m_port = port;
        const QByteArray address = BusAddress(port).toLatin1();
        m_agent = std::make_unique<CBusAgent>(address.constData());
        m_agent->BindAll();
        m_counterId = m_agent->m_pBus->BindMsg("^(.*)", &m_agentCounter);
        m_observer = std::make_unique<Ivy>("Observer", nullptr, nullptr, false);
        m_observer->BindMsg("^(.*)", &m_observerCounter);
        m_observer->start(address.constData());
        ASSERT_TRUE(WaitUntil([&] {
            return Bus().peerNames().contains("Observer") &&
                   m_observer->peerNames().contains("Plimo");
        })) << "agent and observer never met";
        // The agent's ready message reaches the observer first; count from there.
        ASSERT_TRUE(WaitUntil([&] { return m_observerCounter.m_count == 1; }));
        EXPECT_EQ(m_observerCounter.m_last, QList<QByteArray>{kBusReadyMessage});
        m_observerCounter.m_count = 0;
    }

    void TearDown() override
    {
        m_observer.reset();
        if (m_agent)
            m_agent->DestroyBus();
    }

    Ivy& Bus() { return *m_agent->m_pBus; }
    quint16 AgentPort() { return Bus().tcpPort(); }
    int PeerCount() { return static_cast<int>(Bus().peerNames().size()); }

    // A raw peer that has finished its handshake with the agent.
    std::unique_ptr<RawPeer> LinkedPeer(const QByteArray& name, const QList<QByteArray>& patterns,
                                        int receiveBuffer = 0)
    {
        auto peer = std::make_unique<RawPeer>(AgentPort(), receiveBuffer);
        EXPECT_TRUE(peer->IsOpen());
        EXPECT_TRUE(peer->Handshake(name, patterns));
        EXPECT_TRUE(WaitUntil([&] {
            peer->Pump();
            return Bus().peerNames().contains(QString::fromUtf8(name)) &&
                   !peer->LinesOfType(ivy::kEndRegexp).isEmpty();
        })) << name.constData() << " never finished its handshake";
        return peer;
    }

    // The observer still receives what the agent sends. Messages sent before may still be on
    // their way (the agent's messages arrive in order): wait for this one to be the last.
    void ExpectObserverReceives(const QByteArray& text)
    {
        const int before = m_observerCounter.m_count;
        m_agent->m_message[0] = '\0';
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        m_agent->Send();
        EXPECT_TRUE(WaitUntil([&] {
            return m_observerCounter.m_count > before &&
                   m_observerCounter.m_last == QList<QByteArray>{text};
        })) << "the observer missed \"" << text.constData() << "\"";
    }

    // A Msg line from a raw peer for the agent's counting subscription.
    QByteArray MsgLine(const QByteArray& argument) const
    {
        return "2 " + QByteArray::number(m_counterId) + '\x02' + argument + "\x03\n";
    }

    quint16 m_port = 0;
    int m_counterId = -1;
    std::unique_ptr<CBusAgent> m_agent;
    std::unique_ptr<Ivy> m_observer;
    Counter m_agentCounter;
    Counter m_observerCounter;
};

// Bound of the agent's line reader, and its per-peer send queue.
constexpr qsizetype kLineBound = 1 << 20;
constexpr qint64 kQueueBound = 4 << 20;

TEST_F(BusFault, PeerVanishesMidLine)
{
    Join(24101);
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
        const int delivered = m_agentCounter.m_count;
        std::unique_ptr<RawPeer> peer;
        if (c.handshake) {
            peer = LinkedPeer("Vanishing", {"^(.*)"});
            ASSERT_EQ(PeerCount(), 2);
        } else {
            peer = std::make_unique<RawPeer>(AgentPort());
        }
        ASSERT_TRUE(peer->Send(c.afterHandshake));
        Spin(20);
        peer->Close(c.reset);
        ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 1; })) << "the agent kept the dead peer";
        // Only complete lines were delivered; the torn one is lost, as it must be.
        const int whole = c.afterHandshake.count("\x03\n");
        EXPECT_EQ(m_agentCounter.m_count, delivered + whole);
        ExpectObserverReceives("after vanish " + QByteArray::number(++round));
    }
    EXPECT_EQ(Bus().peerNames(), QStringList{"Observer"});
}

TEST_F(BusFault, PeerThatNeverReadsIsDroppedOthersKeepReceiving)
{
    Join(24102);
    std::unique_ptr<RawPeer> hog = LinkedPeer("Hog", {"^(.*)"}, 4096);
    const QByteArray filler(1000, 'x');
    int sent = 0;
    // Send in bursts the observer can take; the hog never reads a byte.
    while (Bus().peerNames().contains("Hog") && sent < 100000) {
        for (int i = 0; i < 50; ++i) {
            const QByteArray text = "m" + QByteArray::number(sent++) + " " + filler;
            qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
            m_agent->Send();
        }
        ASSERT_TRUE(WaitUntil([&] { return m_observerCounter.m_count >= sent; }))
            << "the observer fell behind at " << m_observerCounter.m_count << " of " << sent;
    }
    ASSERT_FALSE(Bus().peerNames().contains("Hog")) << "never dropped after " << sent;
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
    EXPECT_GT(queuedAtDrop, kQueueBound / 2);
    RecordProperty("sent_before_drop", atDrop);
    RecordProperty("hog_received", static_cast<int>(got.size()));
    RecordProperty("observer_received", m_observerCounter.m_count);
    EXPECT_EQ(m_observerCounter.m_count, sent);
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
    Join(24103);
    Counter gestures;
    m_observer->BindMsg("^PlimoGesture=(.*)", &gestures);
    ASSERT_TRUE(WaitUntil([&] { return Bus().peerNames().contains("Observer"); }));
    // Probe until the new subscription has reached the agent, then count from zero.
    ASSERT_TRUE(WaitUntil([&] {
        qstrncpy(m_agent->m_message, "PlimoGesture=probe", sizeof m_agent->m_message);
        m_agent->Send();
        return gestures.m_count > 0;
    }));
    gestures.m_count = 0;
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
    ASSERT_TRUE(WaitUntil([&] { return m_agentCounter.m_count == kFlood; }, 60000))
        << "agent delivered " << m_agentCounter.m_count << " of " << kFlood;
    ASSERT_TRUE(WaitUntil([&] { return gestures.m_count == strokes; }))
        << "announced " << gestures.m_count << " of " << strokes << " strokes";
    EXPECT_EQ(m_agentCounter.m_last, QList<QByteArray>{"flood " + QByteArray::number(kFlood - 1)});
    EXPECT_TRUE(Bus().peerNames().contains("Flooder"));
    RecordProperty("flood_delivered", m_agentCounter.m_count);
    RecordProperty("strokes_announced", gestures.m_count);
    RecordProperty("rss_growth_kib", static_cast<int>((rssPeak - rssBefore) / 1024));
#if !defined(__SANITIZE_ADDRESS__)
    // 100,000 messages are about 1.6 MB on the wire; holding them all would cost several
    // times that. (The sanitizer build's allocator quarantine makes RSS meaningless there.)
    EXPECT_LT(rssPeak - rssBefore, 32 << 20);
#endif
}

TEST_F(BusFault, FiftyPeersJoinAndLeave)
{
    Join(24104);
    const int fdsBefore = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 50; ++i) {
            peers.push_back(std::make_unique<RawPeer>(AgentPort()));
            ASSERT_TRUE(peers.back()->Handshake("Peer" + QByteArray::number(i), {"^round (.*)"}));
        }
        ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 51; })) << PeerCount() << " peers";
        Spin(50);
        const QByteArray text = "round " + QByteArray::number(round);
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        EXPECT_EQ(Bus().SendMsg(m_agent->m_message), 51);  // 50 peers and the observer
        for (auto& p : peers) {
            ASSERT_TRUE(WaitUntil([&] { p->Pump(); return p->LinesOfType(ivy::kMsg).size() == 1; }));
            EXPECT_EQ(p->LinesOfType(ivy::kMsg).first(), "2 0\x02" + QByteArray::number(round) + "\x03");
        }
        // Half say Bye, a quarter close, a quarter reset.
        for (int i = 0; i < 50; ++i) {
            if (i % 2 == 0)
                peers[i]->Send("0 0\x02\n");
            peers[i]->Close(i % 4 == 3);
        }
        ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 1; })) << PeerCount() << " peers left";
        ExpectObserverReceives("after round " + QByteArray::number(round));
    }
    // Closed sockets are deleted from the event loop.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= fdsBefore; }))
        << OpenDescriptors() << " descriptors open, " << fdsBefore << " before: leaked";
}

TEST_F(BusFault, DieFromAPeer)
{
    Join(24105);
    std::unique_ptr<RawPeer> witness = LinkedPeer("Witness", {"^(.*)"});
    std::unique_ptr<RawPeer> killer = LinkedPeer("Killer", {});
    QString dieFrom;
    QObject::connect(&Bus(), &Ivy::dieReceived, [&](const QString& from, int) { dieFrom = from; });
    ASSERT_TRUE(killer->Send("8 0\x02\n"));
    ASSERT_TRUE(WaitUntil([&] { return dieFrom == "Killer"; }));
    // Every peer was told Bye and the agent left the bus.
    EXPECT_TRUE(witness->WaitClosed());
    EXPECT_EQ(witness->LinesOfType(ivy::kBye).size(), 1);
    EXPECT_TRUE(killer->WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return !m_observer->peerNames().contains("Plimo"); }));
    EXPECT_TRUE(Bus().peerNames().isEmpty());
    // The agent can join again (the view restarts its bus when asked).
    m_agent->Restart();
    EXPECT_TRUE(WaitUntil([&] { return Bus().peerNames().contains("Observer"); }));
}

TEST_F(BusFault, DieQuitsTheApplicationByDefault)
{
    Join(24106);
    Ivy quitting("Quitter", nullptr, nullptr, true);
    quitting.start(BusAddress(m_port).toLatin1().constData());
    ASSERT_TRUE(WaitUntil([&] { return quitting.peerNames().contains("Plimo"); }));
    bool quit = false;
    QTimer::singleShot(0, [&] { Bus().sendDie("Quitter"); });
    QTimer::singleShot(10000, [&] { QCoreApplication::exit(1); });
    QObject::connect(&quitting, &Ivy::dieReceived, [&] { quit = true; });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
}

TEST_F(BusFault, TwoMebibyteLine)
{
    Join(24107);
    std::unique_ptr<RawPeer> big = LinkedPeer("Big", {});
    // Just under the bound: delivered whole.
    const QByteArray nearly(kLineBound - 16, 'n');
    ASSERT_TRUE(big->Send(MsgLine(nearly)));
    ASSERT_TRUE(WaitUntil([&] { return m_agentCounter.m_count == 1; }));
    EXPECT_EQ(m_agentCounter.m_last.value(0).size(), nearly.size());

    const qint64 rssBefore = ResidentBytes();
    const QByteArray huge(2 << 20, 'h');
    big->Send(MsgLine(huge));  // may fail part-way: the agent hangs up
    EXPECT_TRUE(big->WaitClosed()) << "the agent kept reading a 2 MiB line";
    EXPECT_EQ(m_agentCounter.m_count, 1) << "part of the long line was delivered";
    EXPECT_FALSE(Bus().peerNames().contains("Big"));
    RecordProperty("rss_growth_kib", static_cast<int>((ResidentBytes() - rssBefore) / 1024));
    ExpectObserverReceives("after the long line");
}

TEST_F(BusFault, BinaryGarbage)
{
    Join(24108);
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
    ASSERT_TRUE(WaitUntil([&] { return m_agentCounter.m_count == 1; }));
    EXPECT_EQ(m_agentCounter.m_last, QList<QByteArray>{"after garbage"});
    EXPECT_TRUE(Bus().peerNames().contains("Noisy"));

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
    Spin(200);
    EXPECT_EQ(PeerCount(), 2);

    // Discovery still works afterwards.
    Ivy late("Late", nullptr, nullptr, false);
    late.start(BusAddress(m_port).toLatin1().constData());
    EXPECT_TRUE(WaitUntil([&] { return Bus().peerNames().contains("Late"); }));
    ExpectObserverReceives("after the garbage");
}

TEST_F(BusFault, InvalidRegexes)
{
    Join(24109);
    const QList<QByteArray> invalid = {"(unclosed", "*", "a{2,1}", "[z-a]", "\\", "(?<n>a)(?<n>b)",
                                       "\xff\xfe(", "(?P<x"};
    QList<QByteArray> patterns = invalid;
    patterns.append("^ok (.*)");
    std::unique_ptr<RawPeer> peer = LinkedPeer("Regexes", patterns);
    ASSERT_TRUE(WaitUntil([&] { peer->Pump(); return peer->LinesOfType(ivy::kError).size() >= invalid.size(); }));
    // One Error per invalid pattern, naming its id; the link stays.
    const QList<QByteArray> errors = peer->LinesOfType(ivy::kError);
    EXPECT_EQ(errors.size(), invalid.size());
    EXPECT_TRUE(Bus().peerNames().contains("Regexes"));
    qstrncpy(m_agent->m_message, "ok fine", sizeof m_agent->m_message);
    EXPECT_EQ(Bus().SendMsg(m_agent->m_message), 2);  // the valid one, and the observer
    ASSERT_TRUE(WaitUntil([&] { peer->Pump(); return !peer->LinesOfType(ivy::kMsg).isEmpty(); }));
    const QByteArray expected = "2 " + QByteArray::number(invalid.size()) + "\x02" "fine\x03";
    EXPECT_EQ(peer->LinesOfType(ivy::kMsg), QList<QByteArray>{expected});
}

TEST_F(BusFault, TenThousandSubscriptions)
{
    Join(24110);
    auto peer = std::make_unique<RawPeer>(AgentPort());
    QByteArray lines = "6 " + QByteArray::number(peer->LocalPort()) + "\x02Greedy\n";
    for (int i = 0; i < 10001; ++i)
        lines += "1 " + QByteArray::number(i) + "\x02^sub" + QByteArray::number(i) + " (.*)\n";
    lines += "5 0\x02\n";
    ASSERT_TRUE(peer->Send(lines));
    ASSERT_TRUE(WaitUntil([&] { return Bus().peerNames().contains("Greedy"); }, 30000));
    // The first 10,000 are held; the one beyond the bound is refused with an Error.
    ASSERT_TRUE(WaitUntil([&] { peer->Pump(); return !peer->LinesOfType(ivy::kError).isEmpty(); }));
    EXPECT_TRUE(peer->LinesOfType(ivy::kError).first().startsWith("3 "));
    for (const int i : {0, 4321, 9999, 10000}) {
        const QByteArray text = "sub" + QByteArray::number(i) + " x";
        qstrncpy(m_agent->m_message, text.constData(), sizeof m_agent->m_message);
        EXPECT_EQ(Bus().SendMsg(m_agent->m_message), i < 10000 ? 2 : 1) << text.constData();
    }
    ASSERT_TRUE(WaitUntil([&] { peer->Pump(); return peer->LinesOfType(ivy::kMsg).size() == 3; }));
    EXPECT_EQ(peer->LinesOfType(ivy::kMsg).at(1), "2 4321\x02x\x03");
    ExpectObserverReceives("after ten thousand");
}

// A peer holding thousands of costly regexes: each message spends at most the matching
// budget on it, and after three such messages the peer is dropped with an Error line; the
// observer receives every message meanwhile.
TEST_F(BusFault, PeerWithManyCostlyRegexesIsCutOffThenDropped)
{
    Join(24111);
    constexpr int kCostlyRegexes = 5000;
    auto peer = std::make_unique<RawPeer>(AgentPort());
    QByteArray lines = "6 " + QByteArray::number(peer->LocalPort()) + "\x02" "Costly\n";
    for (int i = 0; i < kCostlyRegexes; ++i)
        lines += "1 " + QByteArray::number(i) + "\x02^(?:(a+)+$|a*b)\n";
    lines += "5 0\x02\n";
    ASSERT_TRUE(peer->Send(lines));
    ASSERT_TRUE(WaitUntil([&] { return Bus().peerNames().contains("Costly"); }, 30000));

    const QByteArray costly = QByteArray(22, 'a') + "b";
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ExpectObserverReceives(costly);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the rest were skipped"), std::string::npos) << log;
    EXPECT_TRUE(WaitUntil([&] { return !Bus().peerNames().contains("Costly"); }));
    ASSERT_TRUE(WaitUntil([&] { peer->Pump(); return !peer->LinesOfType(ivy::kError).isEmpty(); }));
    EXPECT_EQ(peer->LinesOfType(ivy::kError).last(), "3 0\x02regular expressions too costly to match");
    ExpectObserverReceives("after the costly peer");
}

// What a peer sends may reach the log, but never as raw control characters.
TEST_F(BusFault, PeerBytesReachTheLogEscaped)
{
    Join(24112);
    std::unique_ptr<RawPeer> noisy = LinkedPeer("Noisy", {});
    testing::internal::CaptureStderr();
    // The Msg after the garbage is read after it: once delivered, the garbage was logged.
    ASSERT_TRUE(noisy->Send("garbage \x1b[2J\x1b]0;owned\x07 line\n" + MsgLine("after")));
    ASSERT_TRUE(WaitUntil([&] { return m_agentCounter.m_count == 1; }));
    ExpectObserverReceives("still here");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\\x1b[2J"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
}

}  // namespace
