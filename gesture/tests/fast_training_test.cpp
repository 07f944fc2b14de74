// The fast training run and error measure against the in-order reference, bit for bit:
// whole 7000-iteration runs on one thread and on several, and PrototypeError on random
// networks.
#include <gtest/gtest.h>

#include <sched.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gesture/gesture_model.h"
#include "gesture/chart_surface.h"
#include "gesture/prototype_pool.h"
#include "gesture/reference.h"
#include "gesture/training_run.h"
#include "net/neural_network.h"
#include "net/tests/fast_test_support.h"
#include "net/random_source.h"

namespace {

// Records every chart call in order.
class CRecordingSurface : public CChartSurface {
public:
    CClipBox ClipBox() override { return {0, 0, 240, 300}; }
    void MoveTo(int x, int y) override { m_calls.push_back({'M', x, y}); }
    void LineTo(int x, int y) override { m_calls.push_back({'L', x, y}); }

    struct Call {
        char op;
        int x;
        int y;
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> m_calls;
};

// Everything a training run leaves behind.
struct RunResult {
    std::vector<uint32_t> weights;
    std::vector<uint32_t> changes;
    std::vector<uint32_t> errors;  // every iteration's PrototypeError, as bits
    std::vector<CRecordingSurface::Call> chart;
    uint32_t finalError = 0;
    uint64_t draws = 0;
};

constexpr uint32_t kIterations = 7000;

template <typename TrainFn>
RunResult RunOnce(TrainFn train)
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    CRecordingSurface surface;
    RunResult r;
    const TrainObserver observe = [&](uint16_t, float e) {
        r.errors.push_back(std::bit_cast<uint32_t>(e));
    };
    train(net, surface, observe);
    r.weights = Bits(net.m_weights);
    r.changes = Bits(net.m_changes);
    r.chart = surface.m_calls;
    r.finalError = std::bit_cast<uint32_t>(net.PrototypeError());
    r.draws = RandomSource().Draws();
    return r;
}

RunResult FastRun(unsigned threads)
{
    SetTrainingThreads(threads);
    RunResult r = RunOnce([](CNeuralNetwork& net, CChartSurface& s, const TrainObserver& o) {
        net.Train(s, kIterations, 0.9, 0.5, o);
    });
    SetTrainingThreads(0);
    return r;
}

// One test, so that the slow reference run is made once per process.
TEST(FastTrainingTest, WholeRunsAreBitIdenticalToTheReference)
{
    const RunResult ref =
        RunOnce([](CNeuralNetwork& net, CChartSurface& s, const TrainObserver& o) {
            reference::Train(net, s, kIterations, 0.9, 0.5, o);
        });
    // The run's own figures are pinned once, in training_test.cpp (FullTrainingRun).
    EXPECT_EQ(ref.errors.size(), kIterations);

    // One thread is the sequential path; with 2 and 5, workers replay batches of iterations
    // out of order (as many threads as the process has cores).
    for (unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const RunResult fast = FastRun(threads);
        EXPECT_EQ(fast.weights, ref.weights);
        EXPECT_EQ(fast.changes, ref.changes);
        EXPECT_EQ(fast.errors, ref.errors);
        EXPECT_EQ(fast.chart, ref.chart);
        EXPECT_EQ(fast.finalError, ref.finalError);
        EXPECT_EQ(fast.draws, ref.draws);
    }
}

TEST(FastTrainingTest, SecondRunKeepsTheMomentumMemoryLikeTheReference)
{
    // A short run, then another on the same network: the changes carry over.
    auto twice = [](auto train) {
        RandomSource().Reset();
        CNeuralNetwork net = MakeGestureNetwork();
        CRecordingSurface surface;
        train(net, surface, 300u);
        train(net, surface, 301u);
        return std::make_pair(Bits(net.m_weights), surface.m_calls);
    };
    const auto ref = twice([](CNeuralNetwork& net, CChartSurface& s, uint32_t n) {
        reference::Train(net, s, n, 0.9, 0.5);
    });
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        SetTrainingThreads(threads);
        const auto fast = twice([](CNeuralNetwork& net, CChartSurface& s, uint32_t n) {
            net.Train(s, n, 0.9, 0.5);
        });
        SetTrainingThreads(0);
        EXPECT_EQ(fast.first, ref.first);
        EXPECT_EQ(fast.second, ref.second);
    }
}

// An example source that changes a setting during the run: each snapshot the workers measure
// must carry the settings of its own iteration, and the run must still be the reference's.
class CGainChangingNetwork : public CNeuralNetwork {
public:
    CGainChangingNetwork()
        : CNeuralNetwork(kGestureLayers, kFeatureCount, kHiddenUnits, kGestureCount)
    {
    }
    int GenerateExample(uint16_t iteration, FloatVector& input, FloatVector& target) override
    {
        if (iteration == 40)
            m_fGain = 1.25f;
        return CNeuralNetwork::GenerateExample(iteration, input, target);
    }
};

TEST(FastTrainingTest, ExampleSourceChangingASettingMatchesTheReference)
{
    auto run = [](auto train) {
        RandomSource().Reset();
        CGainChangingNetwork net;
        CRecordingSurface surface;
        FloatVector errors;
        train(net, surface, [&](uint16_t, float e) { errors.push_back(e); });
        return std::make_pair(Bits(net.m_weights), Bits(errors));
    };
    const auto ref = run([](CNeuralNetwork& net, CChartSurface& s, const TrainObserver& o) {
        reference::Train(net, s, 120, 0.9, 0.5, o);
    });
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        SetTrainingThreads(threads);
        const auto fast = run([](CNeuralNetwork& net, CChartSurface& s, const TrainObserver& o) {
            net.Train(s, 120, 0.9, 0.5, o);
        });
        SetTrainingThreads(0);
        EXPECT_EQ(fast.first, ref.first);
        EXPECT_EQ(fast.second, ref.second);
    }
}

// The thread count follows the cores the process may run on: pinned to one CPU, a run asks
// for no worker whatever was requested.
TEST(FastTrainingTest, ThreadsFollowTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned cores = static_cast<unsigned>(CPU_COUNT(&saved));
    EXPECT_LE(AllowedCores(), cores);
    EXPECT_GE(AllowedCores(), 1u);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = AllowedCores();
    SetTrainingThreads(8);
    const unsigned threads = TrainingThreads();
    SetTrainingThreads(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(threads, 1u);
}

// Each iteration gets its own weights' error, whether a worker replayed its batch (of any
// length), the caller measured it (refused for lack of a free slot, or by choice), or the
// caller completed it, and whatever order the errors are asked for in.
TEST(FastTrainingTest, PoolGivesEachIterationItsErrorWhoeverMeasuresIt)
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    constexpr uint32_t kCount = 300;  // more batches than the slots hold
    StartTrainingRun(net, kCount);
    CPrototypePool pool(2, kCount, net, 0.9, 0.5);
    FloatVector input(kFeatureCount), target(kGestureCount);
    std::vector<uint32_t> expected;
    size_t refused = 0;
    for (uint32_t i = 0; i < kCount; ++i) {
        net.GenerateExample(static_cast<uint16_t>(i), input, target);
        expected.push_back(std::bit_cast<uint32_t>(reference::PrototypeError(net)));
        if (i % 11 == 5) {  // by choice: ends the batch being filled
            pool.Publish();
            pool.Measured(i, net.PrototypeError());
        } else if (pool.Batching() || pool.StartBatch(i, net)) {
            pool.AddExample(input.data(), target.data());
            if (pool.BatchSize() == 1 + i % CPrototypePool::kBatchLength)
                pool.Publish();
        } else {
            ++refused;
            pool.Measured(i, net.PrototypeError());
        }
        net.TrainExample(input, target, 0.9, 0.5);
    }
    pool.Publish();
    for (uint32_t i = kCount; i-- > 0;) {
        pool.Complete(i);
        ASSERT_TRUE(pool.Ready(i));
        EXPECT_EQ(std::bit_cast<uint32_t>(pool.Error(i)), expected[i]) << "iteration " << i;
    }
    RecordProperty("refused", static_cast<int>(refused));
}

TEST(FastTrainingTest, PrototypeErrorMatchesTheReferenceOnRandomNetworks)
{
    std::mt19937 random(7);
    CNeuralNetwork net = MakeGestureNetwork();
    const struct {
        const char* label;
        float scale;
        float high;
        float low;
        float gain;
        ActivationFn activation;
    } cases[] = {{"small weights", 0.25f, 1.0f, 0.0f, 1.0f, Logistic},
                 {"large weights", 8.0f, 1.0f, 0.0f, 1.0f, Logistic},
                 {"weights of either sign up to 1.5", 1.5f, 1.0f, 0.0f, 1.0f, Logistic},
                 {"other targets", 1.0f, 0.9f, 0.1f, 1.0f, Logistic},
                 {"gain 1.5", 1.0f, 1.0f, 0.0f, 1.5f, Logistic},
                 {"other activation", 1.0f, 1.0f, 0.0f, 1.0f, LogisticDerivative}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::uniform_real_distribution<float> weight(-c.scale, c.scale);
        net.m_fHigh = c.high;
        net.m_fLow = c.low;
        net.m_fGain = c.gain;
        net.m_pfnActivation = c.activation;  // any float -> float, called per neuron
        for (int trial = 0; trial < 50; ++trial) {
            for (float& w : net.m_weights)
                w = weight(random);
            ASSERT_EQ(std::bit_cast<uint32_t>(net.PrototypeError()),
                      std::bit_cast<uint32_t>(reference::PrototypeError(net)));
        }
    }
}

}  // namespace
