// Adapting a network to one person: 3 strokes of each of the 29 gestures, on one thread.
// The goal is well under 5 s on one core.
//
//   Adapt/strokes_per_gesture:{1,3,5}   the whole AdaptNetwork run from the real-strokes weights
//
// Run: taskset -c 0 build/bench/plimo_adaptation_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <vector>

#include "gesture/adaptation.h"
#include "gesture/gesture_model.h"
#include "gesture/real_stroke_training.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"

namespace {

// The real-strokes recipe's network, trained once.
const CNeuralNetwork& StartNetwork()
{
    static const CNeuralNetwork net = [] {
        RandomSource().Reset();
        CNeuralNetwork n = MakeGestureNetwork();
        TrainRealStrokes(n);
        return n;
    }();
    return net;
}

// A person: `perGesture` synthetic strokes of every gesture.
std::vector<CTeachingStroke> Person(int perGesture)
{
    std::vector<CTeachingStroke> strokes;
    for (GestureId id = 0; id < kGestureCount; ++id)
        for (int i = 0; i < perGesture; ++i)
            strokes.push_back({id, SynthesizeStroke(id)});
    return strokes;
}

void Adapt(benchmark::State& state)
{
    const CNeuralNetwork& start = StartNetwork();
    const std::vector<CTeachingStroke> person = Person(static_cast<int>(state.range(0)));
    size_t named = 0;
    for (auto _ : state) {
        CNeuralNetwork net = start;
        named = AdaptNetwork(net, person).namedAfter;
        benchmark::DoNotOptimize(net.m_weights.data());
    }
    state.counters["strokes"] = static_cast<double>(person.size());
    state.counters["named_after"] = static_cast<double>(named);
}

}  // namespace

BENCHMARK(Adapt)
    ->ArgName("strokes_per_gesture")
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
