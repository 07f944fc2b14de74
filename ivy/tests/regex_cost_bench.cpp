// What a peer's regexes cost the sender per message: one catastrophic pattern with PCRE2's
// default limit and under ours, and a peer holding 10,000 subscriptions of either kind.
//   build-<dir>/ivy/tests/plimo_regex_cost_bench
#include <benchmark/benchmark.h>

#include <QRegularExpression>

#include "ivy/subscriptions.h"

namespace {

const QByteArray kGesture = "PlimoGesture=left arrow";
const QByteArray kHostile = "^(.*.*)*=$";  // backtracks exponentially on any gesture text

void OneHostileMatchUnbounded(benchmark::State& state)
{
    QRegularExpression re(QString::fromUtf8(kHostile));
    re.optimize();
    const QString gesture = QString::fromUtf8(kGesture);
    for (auto _ : state)
        benchmark::DoNotOptimize(re.match(gesture).hasMatch());
}
BENCHMARK(OneHostileMatchUnbounded)->Unit(benchmark::kMillisecond);

void FillSubscriptions(ivy::RemoteSubscriptions& s, int count, bool hostile)
{
    QString error;
    int offset = 0;
    for (int id = 0; id < count; ++id)
        s.Set(id, hostile ? kHostile : "^sub" + QByteArray::number(id) + " (.*)", error, offset);
}

// One Match call: what sending one gesture costs with this peer on the bus.
void PeerSubscriptions(benchmark::State& state)
{
    ivy::RemoteSubscriptions s;
    FillSubscriptions(s, static_cast<int>(state.range(0)), state.range(1) != 0);
    const ivy::MatchText gesture(kGesture);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Match(gesture, [](int, const QByteArray&) {}));
}
BENCHMARK(PeerSubscriptions)
    ->ArgNames({"subscriptions", "hostile"})
    ->Args({1, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
