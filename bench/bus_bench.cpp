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

#include <atomic>
#include <string>

#include "ivy/ivy.h"
#include "ivy/wire.h"

namespace {

constexpr const char* kBus = "127.255.255.255:23190";
constexpr const char* kMessage = "PlimoGesture=left arrow 00001";  // 29 bytes, and one more
constexpr int kBatch = 10000;

struct Counter : IvyMessageCallback {
    std::atomic<long> received{0};
    void OnMessage(IvyApplication*, int, const char**) override { received.fetch_add(1); }
};

// The receiving application: its own thread, its own event loop.
class Receiver : public QThread {
public:
    Counter counter;
    std::atomic<bool> ready{false};

protected:
    void run() override
    {
        Ivy bus("receiver", nullptr, nullptr, false);
        bus.BindMsg("^(.*)", &counter);
        bus.start(kBus);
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
        linked = PumpUntil([&] { return sender.peerNames().contains("receiver"); });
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
        pair.sender.ping("receiver");
        if (!PumpUntil([&] { return pongs == sent; })) {
            state.SkipWithError("no pong");
            break;
        }
    }
    QObject::disconnect(&pair.sender, &Ivy::pongReceived, nullptr, nullptr);
    state.counters["library_rtt_ms"] = pongs ? reported / pongs : 0.0;
}
BENCHMARK(PingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
