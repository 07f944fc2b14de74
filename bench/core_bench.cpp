// The recognition core, fast paths against the in-order references, in one binary:
//
//   TrainRun/reference, TrainRun/fast/threads:1, TrainRun/fast/threads:N   (7000 iterations)
//   TrainRun/steps-only  the examples and direct steps alone (a threaded run's training thread)
//   ExpCalls          the run's 12,810,000 calls of std::exp alone, on the run's own arguments
//   VectorLogisticCalls  the same sums' logistic through the vectorised path
//   PrototypeError, TrainExample, Classify          (32-32-29, fast and reference)
//   StrokeToName      a 17-point stroke to its name (normalise, classify, best output)
//   NormalizeStroke/{fast,reference}/{10,100,1000,10000}
//   NormalizeStroke/{fast,reference}/real   the stroke tables' real strokes ($PLIMO_STROKES)
//
// Run:
//   build/bench/plimo_core_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/prototype_pool.h"
#include "gesture/reference.h"
#include "gesture/training_run.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/random_source.h"
#include "net/reference.h"
#include "stroke/reference.h"
#include "stroke/stroke_features.h"

namespace {

constexpr uint32_t kIterations = kMenuTraining.iterations;
constexpr double kRate = kMenuTraining.rate;
constexpr double kMomentum = kMenuTraining.momentum;

void TrainRunReference(benchmark::State& state)
{
    for (auto _ : state) {
        RandomSource().Reset();
        CNeuralNetwork net = MakeGestureNetwork();
        CNoChart surface;
        reference::Train(net, surface, kIterations, kRate, kMomentum);
        benchmark::DoNotOptimize(net.m_weights.data());
    }
}

void TrainRunFast(benchmark::State& state)
{
    SetTrainingThreads(static_cast<unsigned>(state.range(0)));
    state.counters["threads"] = TrainingThreads();
    for (auto _ : state) {
        RandomSource().Reset();
        CNeuralNetwork net = MakeGestureNetwork();
        CNoChart surface;
        net.Train(surface, kIterations, kRate, kMomentum);
        benchmark::DoNotOptimize(net.m_weights.data());
    }
    SetTrainingThreads(0);
}

// The run's chain of steps alone, as the training thread of a threaded run takes them: the
// examples and one direct step each, no error measured (the critical path of a threaded run).
void TrainSteps(benchmark::State& state)
{
    for (auto _ : state) {
        RandomSource().Reset();
        CNeuralNetwork net = MakeGestureNetwork();
        StartTrainingRun(net, kIterations);
        FloatVector input(kFeatureCount), target(kGestureCount);
        fast::CTrainScratch scratch;
        for (uint32_t i = 0; i < kIterations; ++i) {
            net.GenerateExample(static_cast<uint16_t>(i), input, target);
            fast::DirectTrainStep(net, input.data(), target.data(), kRate, kMomentum, scratch);
        }
        benchmark::DoNotOptimize(net.m_weights.data());
    }
}

// Records the argument of every exp call of a training run: the network's example source
// measures, before each step, the 29 prototype passes and the example's own pass with an
// activation that notes -sum (as the logistic widens it) and then computes the logistic.
std::vector<double>* g_pArguments = nullptr;

float RecordingLogistic(float sum)
{
    const float negated = -sum;
    g_pArguments->push_back(static_cast<double>(negated));
    return Logistic(sum);
}

class CRecordingNetwork : public CNeuralNetwork {
public:
    CRecordingNetwork() : CNeuralNetwork(kGestureLayers, kFeatureCount, kHiddenUnits, kGestureCount)
    {
    }
    int GenerateExample(uint16_t iteration, FloatVector& input, FloatVector& target) override
    {
        CNeuralNetwork::GenerateExample(iteration, input, target);
        m_pfnActivation = RecordingLogistic;
        FloatVector in, out;
        for (GestureId g = 0; g < kGestureCount; ++g) {
            in.assign(training::PrototypeInput(g), training::PrototypeInput(g) + kFeatureCount);
            reference::Classify(*this, in, out);
        }
        reference::ForwardAll(*this, input, out);
        m_pfnActivation = Logistic;
        return 1;
    }
};

const std::vector<double>& RunExpArguments()
{
    static const std::vector<double> arguments = [] {
        std::vector<double> args;
        args.reserve(12'810'000);
        g_pArguments = &args;
        RandomSource().Reset();
        CRecordingNetwork net;
        CNoChart surface;
        reference::Train(net, surface, kIterations, kRate, kMomentum);
        g_pArguments = nullptr;
        return args;
    }();
    return arguments;
}

void ExpCalls(benchmark::State& state)
{
    const std::vector<double>& args = RunExpArguments();
    state.counters["calls"] = static_cast<double>(args.size());
    for (auto _ : state) {
        for (double x : args)
            benchmark::DoNotOptimize(std::exp(x));
    }
}

// The same calls' logistic through the vectorised path (same floats, the library's exp only
// near rounding boundaries): what replaces the exp calls above in the run.
void VectorLogisticCalls(benchmark::State& state)
{
    static const std::vector<float> sums = [] {
        std::vector<float> s;
        for (double x : RunExpArguments())
            s.push_back(static_cast<float>(-x));
        return s;
    }();
    std::vector<float> out(sums.size());
    size_t fallbacks = 0;
    for (auto _ : state) {
        fallbacks = fast::LogisticMany(sums.data(), sums.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["calls"] = static_cast<double>(sums.size());
    state.counters["library_exp"] = static_cast<double>(fallbacks);
}

CNeuralNetwork TrainedNetwork()
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    CNoChart surface;
    net.Train(surface, 2000, kRate, kMomentum);
    return net;
}

template <bool kFast>
void PrototypeErrorBench(benchmark::State& state)
{
    const CNeuralNetwork net = TrainedNetwork();
    for (auto _ : state)
        benchmark::DoNotOptimize(kFast ? net.PrototypeError() : reference::PrototypeError(net));
}

template <bool kFast>
void TrainExampleBench(benchmark::State& state)
{
    CNeuralNetwork net = TrainedNetwork();
    FloatVector input(32), target(29);
    net.GenerateExample(100, input, target);
    for (auto _ : state) {
        if (kFast)
            net.TrainExample(input, target, kRate, kMomentum);
        else
            reference::TrainExample(net, input, target, kRate, kMomentum);
        benchmark::DoNotOptimize(net.m_weights.data());
    }
}

template <bool kFast>
void ClassifyBench(benchmark::State& state)
{
    const CNeuralNetwork net = TrainedNetwork();
    FloatVector features(32), target(29), input, output;
    CNeuralNetwork(net).GenerateExample(100, features, target);
    for (auto _ : state) {
        input = features;
        if (kFast)
            net.Classify(input, output);
        else
            reference::Classify(net, input, output);
        benchmark::DoNotOptimize(output.data());
    }
}

// A stroke as the window hands it over (17 points of a right-then-down pen path) to its
// name: NormalizeStroke, Classify on the kept layout, best output.
void StrokeToName(benchmark::State& state)
{
    const CNeuralNetwork net = TrainedNetwork();
    CStrokeRecord stroke;
    for (int i = 0; i < 17; ++i)
        stroke.m_points.push_back(i < 9 ? CPoint{100 + 12 * i, 100 + i} : CPoint{196 + i, 12 * i});
    stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
    CStrokeRecord work;
    for (auto _ : state) {
        work = stroke;
        benchmark::DoNotOptimize(RecognizeStroke(net, work).id);
    }
}

// A pen's random walk of n points; each timed iteration normalises a fresh copy.
template <bool kFast>
void NormalizeStrokeBench(benchmark::State& state)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> step(-3, 3);
    CStrokeRecord stroke;
    CPoint at{500, 500};
    for (int64_t i = 0; i < state.range(0); ++i) {
        at.x += step(random);
        at.y += step(random);
        stroke.m_points.push_back(at);
    }
    stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
    CStrokeRecord work;
    for (auto _ : state) {
        work = stroke;
        benchmark::DoNotOptimize(kFast ? work.NormalizeStroke() : reference::NormalizeStroke(work));
    }
}

// The real strokes of the stroke tables under $PLIMO_STROKES (default ../shared/data/strokes):
// every row's `points`, consecutive duplicates dropped as the reader drops them.
const std::vector<PointVector>& RealStrokes()
{
    static const std::vector<PointVector> strokes = [] {
        std::vector<PointVector> all;
        const char* root = std::getenv("PLIMO_STROKES");
        const std::filesystem::path folder = root ? root : "../shared/data/strokes";
        std::error_code ec;
        std::vector<std::filesystem::path> tables;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
            if (entry.path().filename() == "strokes.tsv")
                tables.push_back(entry.path());
        std::sort(tables.begin(), tables.end());
        for (const auto& table : tables) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            size_t column = 0;  // of `points`
            for (size_t at = 0, end; (end = line.find('\t', at)) != std::string::npos;
                 at = end + 1, ++column)
                if (line.compare(at, end - at, "points") == 0)
                    break;
            while (std::getline(in, line)) {
                size_t at = 0;
                for (size_t c = 0; c < column && at != std::string::npos; ++c) {
                    at = line.find('\t', at);
                    at = at == std::string::npos ? at : at + 1;
                }
                if (at == std::string::npos)
                    continue;
                PointVector points;
                const char* text = line.c_str() + at;
                char* end = nullptr;
                for (;;) {
                    const long x = std::strtol(text, &end, 10);
                    if (end == text || *end != ',')
                        break;
                    const long y = std::strtol(end + 1, &end, 10);
                    AddDistinctPoint(points, {static_cast<int32_t>(x), static_cast<int32_t>(y)});
                    text = end;
                }
                all.push_back(std::move(points));
            }
        }
        return all;
    }();
    return strokes;
}

// Every real stroke normalised once per iteration (those with fewer than two points fail).
template <bool kFast>
void NormalizeRealStrokes(benchmark::State& state)
{
    const std::vector<PointVector>& strokes = RealStrokes();
    if (strokes.empty()) {
        state.SkipWithError("no stroke tables (set PLIMO_STROKES to the real strokes' folder)");
        return;
    }
    size_t points = 0;
    for (const PointVector& p : strokes)
        points += p.size();
    CStrokeRecord work;
    for (auto _ : state) {
        for (const PointVector& p : strokes) {
            work.m_points = p;
            work.m_nPoints = static_cast<int32_t>(p.size());
            benchmark::DoNotOptimize(kFast ? work.NormalizeStroke()
                                           : reference::NormalizeStroke(work));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(strokes.size()));
    state.counters["mean_points"] = static_cast<double>(points) / strokes.size();
}

BENCHMARK(TrainRunReference)->Name("TrainRun/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(TrainRunFast)->Name("TrainRun/fast")->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)
    ->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TrainSteps)->Name("TrainRun/steps-only")->Unit(benchmark::kMillisecond);
BENCHMARK(ExpCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorLogisticCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(PrototypeErrorBench<true>)->Name("PrototypeError/fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(PrototypeErrorBench<false>)
    ->Name("PrototypeError/reference")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(TrainExampleBench<true>)->Name("TrainExample/fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(TrainExampleBench<false>)->Name("TrainExample/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(ClassifyBench<true>)->Name("Classify/fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(ClassifyBench<false>)->Name("Classify/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(StrokeToName)->Unit(benchmark::kMicrosecond);
BENCHMARK(NormalizeStrokeBench<true>)->Name("NormalizeStroke/fast")->Arg(10)->Arg(100)
    ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NormalizeStrokeBench<false>)->Name("NormalizeStroke/reference")->Arg(10)->Arg(100)
    ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(NormalizeRealStrokes<true>)->Name("NormalizeStroke/fast/real")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NormalizeRealStrokes<false>)->Name("NormalizeStroke/reference/real")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
