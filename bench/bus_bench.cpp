// The bus on loopback: messages per second from one of our agents to another (one
// subscription, 30-byte messages, every one counted on arrival), ping round trip, and the
// receive path's framing and parsing alone. The receiving agent runs in a thread of its own,
// as another application would run in a process of its own.
//
// Run (in a private network namespace, so nothing leaves loopback):
//   unshare -n sh -c 'ip link set lo up; build/bench/plimo_bus_bench'
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/select_peer.h"
#include "ivy/ivy.h"
#include "ivy/wire.h"

namespace {

using bench::Listen;
using bench::SelectPeer;

constexpr const char* kBus = "127.255.255.255:23190";
constexpr const char* kMessage = "PlimoGesture=left arrow 00001";  // 29 bytes, and one more
constexpr int kBatch = 10000;

// CPU time of the thread whose clock is `clock` (pthread_getcpuclockid), in microseconds.
double CpuMicroseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The calling thread's CPU clock, for another thread to read.
clockid_t OwnCpuClock()
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
}

struct Counter : IvyMessageCallback {
    std::atomic<long> received{0};
    void OnMessage(IvyApplication*, int, const char**) override { received.fetch_add(1); }
};

// The receiving application: its own thread, its own event loop.
class Receiver : public QThread {
public:
    Counter counter;
    std::atomic<bool> ready{false};
    std::atomic<int> port{0};
    clockid_t cpuClock = CLOCK_THREAD_CPUTIME_ID;  // set before `ready`

protected:
    void run() override
    {
        cpuClock = OwnCpuClock();
        Ivy bus("receiver", nullptr, nullptr, false);
        bus.BindMsg("^(.*)", &counter);
        bus.start(kBus);
        port = bus.TcpPort();
        ready = true;
        exec();
    }
};

bool PumpUntil(const std::function<bool()>& done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// As an application's event loop waits: asleep in the dispatcher's poll until something
// happens (a timer wakes the loop every 100 ms to look at the deadline).
bool WaitUntil(const std::function<bool()>& done, int ms = 30000)
{
    static QTimer* const heartbeat = [] {
        auto* timer = new QTimer;  // lives until the process ends
        timer->start(100);
        return timer;
    }();
    Q_UNUSED(heartbeat);
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Sender in this thread, receiver in another, linked both ways.
struct Pair {
    Receiver receiver;
    Ivy sender{"sender", nullptr, nullptr, false};
    bool linked = false;
    Pair()
    {
        receiver.start();
        while (!receiver.ready)
            QThread::yieldCurrentThread();
        sender.start(kBus);
        linked = PumpUntil([&] { return sender.PeerNames().contains("receiver"); });
    }
    ~Pair()
    {
        sender.stop();
        receiver.quit();
        receiver.wait();
    }
};

Pair& SharedPair()
{
    static Pair* pair = new Pair;  // lives until the process ends
    return *pair;
}

void MessagesOneToAnother(benchmark::State& state)
{
    Pair& pair = SharedPair();
    if (!pair.linked) {
        state.SkipWithError("agents never met (run inside a network namespace with lo up)");
        return;
    }
    const std::string text = std::string(kMessage) + "x";  // 30 bytes
    long expected = pair.receiver.counter.received;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (pair.sender.SendMsg(text.c_str()) != 1) {
                state.SkipWithError("a message found no subscriber (link dropped?)");
                return;
            }
            ++expected;
            if (i % 500 == 0)
                QCoreApplication::processEvents();
        }
        if (!PumpUntil([&] { return pair.receiver.counter.received >= expected; })) {
            state.SkipWithError("messages lost");
            return;
        }
    }
    if (pair.receiver.counter.received != expected)
        state.SkipWithError("message count differs");
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["bytes_per_message"] = static_cast<double>(text.size());
}
BENCHMARK(MessagesOneToAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

void PingRoundTrip(benchmark::State& state)
{
    Pair& pair = SharedPair();
    if (!pair.linked) {
        state.SkipWithError("agents never met");
        return;
    }
    double reported = 0;
    int pongs = 0;
    QObject::connect(&pair.sender, &Ivy::pongReceived, [&](const QString&, double ms) {
        reported += ms;
        ++pongs;
    });
    int sent = 0;
    for (auto _ : state) {
        ++sent;
        pair.sender.Ping("receiver");
        if (!WaitUntil([&] { return pongs == sent; })) {
            state.SkipWithError("no pong");
            break;
        }
    }
    QObject::disconnect(&pair.sender, &Ivy::pongReceived, nullptr, nullptr);
    state.counters["library_rtt_ms"] = pongs ? reported / pongs : 0.0;
}
BENCHMARK(PingRoundTrip)
    ->Name("PingRoundTrip/agent-to-agent")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A peer in the manner of the C library: blocking POSIX sockets, each line sent with one
// send() as soon as it is made, lines answered as they are read. The peer the ping round
// trips below are compared with.
class CPlainPeer {
public:
    explicit CPlainPeer(int fd) : m_fd(fd)
    {
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~CPlainPeer()
    {
        for (const pollfd& p : m_polled)
            ::close(p.fd);
        if (m_polled.empty())
            ::close(m_fd);
    }

    // Connects to an agent's TCP port on 127.0.0.1; null on failure.
    static std::unique_ptr<CPlainPeer> Connect(int port)
    {
        const int fd = bench::ConnectToLoopback(port);
        return fd < 0 ? nullptr : std::make_unique<CPlainPeer>(fd);
    }

    // StartRegexp and EndRegexp: the peer then counts us as connected. The port announced is
    // the link's own, so that every plain peer is an application of its own (two links of one
    // application are a duplicate, and one of them is closed).
    void Hello(const char* name)
    {
        sockaddr_in at{};
        socklen_t size = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size);
        Send("6 " + std::to_string(ntohs(at.sin_port)) + "\x02" + name + "\n5 0\x02\n");
    }
    void Send(const std::string& line)
    {
        [[maybe_unused]] ssize_t n = ::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL);
    }

    // Waits in poll() before each read, as a peer with an event loop over its links does
    // (the C library's loop waits in select()), instead of blocking in recv(). With
    // `withIdle`, the poll also covers four descriptors that stay quiet, as our agent's loop
    // covers its wake-up descriptors and its discovery and listening sockets besides the link.
    void WaitInPoll(bool withIdle = false)
    {
        m_waitInPoll = true;
        m_polled = {pollfd{m_fd, POLLIN, 0}};
        if (!withIdle)
            return;
        int port = 0;
        for (const int idle : {::eventfd(0, EFD_CLOEXEC), ::eventfd(0, EFD_CLOEXEC),
                               ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), Listen(port)})
            m_polled.push_back(pollfd{idle, POLLIN, 0});
    }

    // The next line without its newline; false when the link ends.
    bool ReadLine(std::string& line)
    {
        for (;;) {
            const size_t end = m_input.find('\n');
            if (end != std::string::npos) {
                line = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                return true;
            }
            if (m_waitInPoll && (::poll(m_polled.data(), m_polled.size(), -1) != 1 ||
                                 !(m_polled[0].revents & POLLIN)))
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            m_input.append(buffer, static_cast<size_t>(n));
        }
    }

    // Answers every Ping with its Pong until the link ends.
    void AnswerPings()
    {
        std::string line;
        while (ReadLine(line))
            if (line.rfind("9 ", 0) == 0)
                Send("10 " + line.substr(2) + "\n");
    }

    // One Ping and the wait for its Pong; microseconds, or -1 if the link ended.
    double Ping(int serial)
    {
        const std::string pong = "10 " + std::to_string(serial) + "\x02";
        const auto start = std::chrono::steady_clock::now();
        Send("9 " + std::to_string(serial) + "\x02\n");
        std::string line;
        while (ReadLine(line))
            if (line == pong)
                return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                                 start)
                    .count();
        return -1;
    }

private:
    int m_fd;
    bool m_waitInPoll = false;
    std::vector<pollfd> m_polled;  // the link first
    std::string m_input;
};

// Times one Ping of `pinger` (a plain or select() peer) per benchmark iteration; with
// `answerer`, also what answering cost that thread's CPU per Ping (answerer_cpu_us).
template <class Pinger>
void TimePings(benchmark::State& state, Pinger& pinger, const clockid_t* answerer = nullptr)
{
    int serial = 0;
    const double cpuBefore = answerer ? CpuMicroseconds(*answerer) : 0.0;
    for (auto _ : state)
        if (pinger.Ping(++serial) < 0)
            state.SkipWithError("no pong");
    if (answerer)
        state.counters["answerer_cpu_us"] =
            (CpuMicroseconds(*answerer) - cpuBefore) / std::max<int>(serial, 1);
}

// Our sending agent pings the peer `name` once per benchmark iteration, waiting for each
// Pong as an application's event loop waits; returns the Pings sent.
int TimeAgentPings(benchmark::State& state, Ivy& agent, const QString& name)
{
    int pongs = 0, sent = 0;
    QObject::connect(&agent, &Ivy::pongReceived, [&](const QString& from, double) {
        pongs += from == name;
    });
    for (auto _ : state) {
        ++sent;
        agent.Ping(name);
        if (!WaitUntil([&] { return pongs == sent; })) {
            state.SkipWithError("no pong");
            break;
        }
    }
    QObject::disconnect(&agent, &Ivy::pongReceived, nullptr, nullptr);
    return sent;
}

// Ping round trip between two plain peers: the floor the agents are held to. With
// `waitInPoll` the answering peer waits in poll() before each read, as an event loop does.
void PingPlainPeers(benchmark::State& state, bool waitInPoll, bool withIdle = false)
{
    int port = 0;
    const int listening = Listen(port);
    std::atomic<bool> started{false};
    clockid_t answererClock = CLOCK_THREAD_CPUTIME_ID;
    std::thread answerer([&] {
        answererClock = OwnCpuClock();
        started = true;
        CPlainPeer peer(::accept(listening, nullptr, nullptr));
        if (waitInPoll)
            peer.WaitInPoll(withIdle);
        peer.AnswerPings();
    });
    std::unique_ptr<CPlainPeer> pinger = CPlainPeer::Connect(port);
    while (!started)
        std::this_thread::yield();
    TimePings(state, *pinger, &answererClock);
    pinger.reset();
    answerer.join();
    ::close(listening);
}
void PingRoundTripPlainPeers(benchmark::State& state) { PingPlainPeers(state, false); }
BENCHMARK(PingRoundTripPlainPeers)->Name("PingRoundTrip/plain-to-plain")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
void PingRoundTripPlainPeersInPoll(benchmark::State& state) { PingPlainPeers(state, true); }
BENCHMARK(PingRoundTripPlainPeersInPoll)->Name("PingRoundTrip/plain-to-plain-in-poll")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
void PingRoundTripPlainPeersInPollOfFive(benchmark::State& state)
{
    PingPlainPeers(state, true, true);
}
BENCHMARK(PingRoundTripPlainPeersInPollOfFive)->Name("PingRoundTrip/plain-to-plain-in-poll-of-5")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// A plain peer pings our receiving agent (its own thread and event loop): our Pong path.
void PingRoundTripPlainToAgent(benchmark::State& state)
{
    Pair& pair = SharedPair();
    std::unique_ptr<CPlainPeer> pinger = CPlainPeer::Connect(pair.receiver.port);
    if (!pair.linked || !pinger) {
        state.SkipWithError("no link to the receiving agent");
        return;
    }
    pinger->Hello("plain");
    // What answering costs the agent's thread, against the plain peer's answerer_cpu_us.
    TimePings(state, *pinger, &pair.receiver.cpuClock);
}
BENCHMARK(PingRoundTripPlainToAgent)->Name("PingRoundTrip/plain-to-agent")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// Our sending agent pings a plain peer: our Ping path and Pong reception.
void PingRoundTripAgentToPlain(benchmark::State& state)
{
    Pair& pair = SharedPair();
    std::unique_ptr<CPlainPeer> peer = CPlainPeer::Connect(pair.sender.TcpPort());
    if (!pair.linked || !peer) {
        state.SkipWithError("no link to the sending agent");
        return;
    }
    peer->Hello("plain");
    std::thread answerer([&] { peer->AnswerPings(); });
    if (!PumpUntil([&] { return pair.sender.PeerNames().contains("plain"); }))
        state.SkipWithError("plain peer never connected");
    TimeAgentPings(state, pair.sender, "plain");
    peer->Send("0 0\x02\n");  // Bye: the agent closes the link, which ends the answerer
    PumpUntil([&] { return !pair.sender.PeerNames().contains("plain"); }, 5000);
    answerer.join();
}
BENCHMARK(PingRoundTripAgentToPlain)->Name("PingRoundTrip/agent-to-plain")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// A select() peer answering on a thread of its own until its last link ends; the thread is
// joined on destruction. `port` is -1 when the peer could not open its sockets.
class SelectAnswerer {
public:
    explicit SelectAnswerer(const char* name)
    {
        std::atomic<bool> started{false};
        m_thread = std::thread([this, name, &started] {
            SelectPeer peer(name);
            clock = OwnCpuClock();
            port = peer.IsOpen() ? peer.Port() : -1;
            started = true;
            if (port > 0)
                peer.Run();
        });
        while (!started)
            std::this_thread::yield();
    }
    ~SelectAnswerer() { m_thread.join(); }

    int port = 0;
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;

private:
    std::thread m_thread;
};

// Ping round trips with the peer in the manner of the C library's main loop, answering and
// pinging: against a plain peer, against our agents, and between two of its kind.
void PingRoundTripPlainToSelect(benchmark::State& state)
{
    SelectAnswerer answerer("select");
    std::unique_ptr<CPlainPeer> pinger =
        answerer.port > 0 ? CPlainPeer::Connect(answerer.port) : nullptr;
    if (!pinger) {
        state.SkipWithError("no link to the select() peer");
    } else {
        pinger->Hello("plain");
        TimePings(state, *pinger, &answerer.clock);
        pinger.reset();  // the link ends, and with it the answerer's loop
    }
}
BENCHMARK(PingRoundTripPlainToSelect)->Name("PingRoundTrip/plain-to-select")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void PingRoundTripSelectToPlain(benchmark::State& state)
{
    int port = 0;
    const int listening = Listen(port);
    std::thread answerer([&] {
        CPlainPeer peer(::accept(listening, nullptr, nullptr));
        peer.AnswerPings();
    });
    {
        SelectPeer pinger("select");
        if (!pinger.Connect(port)) {
            state.SkipWithError("no link to the plain peer");
            ::shutdown(listening, SHUT_RDWR);  // ends the answerer's accept()
        } else {
            TimePings(state, pinger);
        }
    }
    answerer.join();
    ::close(listening);
}
BENCHMARK(PingRoundTripSelectToPlain)->Name("PingRoundTrip/select-to-plain")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void PingRoundTripSelectToSelect(benchmark::State& state)
{
    SelectAnswerer answerer("answerer");
    SelectPeer pinger("pinger");  // closed first, which ends the answerer's loop
    if (answerer.port <= 0 || !pinger.Connect(answerer.port))
        state.SkipWithError("no link between the select() peers");
    else
        TimePings(state, pinger, &answerer.clock);
}
BENCHMARK(PingRoundTripSelectToSelect)->Name("PingRoundTrip/select-to-select")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// The select() peer pings our receiving agent, and our sending agent pings it.
void PingRoundTripSelectToAgent(benchmark::State& state)
{
    Pair& pair = SharedPair();
    SelectPeer pinger("select");
    if (!pair.linked || !pinger.Connect(pair.receiver.port)) {
        state.SkipWithError("no link to the receiving agent");
        return;
    }
    TimePings(state, pinger, &pair.receiver.cpuClock);
}
BENCHMARK(PingRoundTripSelectToAgent)->Name("PingRoundTrip/select-to-agent")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void PingRoundTripAgentToSelect(benchmark::State& state)
{
    Pair& pair = SharedPair();
    SelectPeer peer("select");
    if (!pair.linked || !peer.Connect(pair.sender.TcpPort())) {
        state.SkipWithError("no link to the sending agent");
        return;
    }
    clockid_t answererClock = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<bool> started{false};
    std::thread answerer([&] {
        answererClock = OwnCpuClock();
        started = true;
        peer.Run();
    });
    while (!started)
        std::this_thread::yield();
    if (!PumpUntil([&] { return pair.sender.PeerNames().contains("select"); }))
        state.SkipWithError("select() peer never connected");
    const double cpuBefore = CpuMicroseconds(answererClock);
    const int sent = TimeAgentPings(state, pair.sender, "select");
    state.counters["answerer_cpu_us"] =
        (CpuMicroseconds(answererClock) - cpuBefore) / std::max<int>(sent, 1);
    // Bye: the agent closes the link, which ends the answerer's loop.
    [[maybe_unused]] ssize_t n = ::send(peer.FirstLink(), "0 0\x02\n", 5, MSG_NOSIGNAL);
    PumpUntil([&] { return !pair.sender.PeerNames().contains("select"); }, 5000);
    answerer.join();
}
BENCHMARK(PingRoundTripAgentToSelect)->Name("PingRoundTrip/agent-to-select")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// Framing and parsing of a read full of 30-byte Msg lines, without sockets.
void FrameAndParse(benchmark::State& state)
{
    QByteArray stream;
    const QByteArray line = ivy::FormatLine(ivy::kMsg, 0, QByteArray(kMessage) + "x\x03");
    for (int i = 0; i < 1000; ++i)
        stream += line;
    for (auto _ : state) {
        qsizetype offset = 0;
        int lines = 0;
        for (;;) {
            QByteArrayView text;
            qsizetype consumed = 0;
            if (ivy::FrameLine(QByteArrayView(stream).sliced(offset), text, consumed) !=
                ivy::ParseResult::Complete)
                break;
            ivy::Line parsed;
            lines += ivy::ParseLine(text, parsed) == ivy::ParseResult::Complete;
            benchmark::DoNotOptimize(ivy::SplitArguments(parsed.payload));
            offset += consumed;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(FrameAndParse);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
