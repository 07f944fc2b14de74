// The training run: random weights, then one back-propagation step per synthetic example,
// with a bar chart of the summed prototype error.
//
// Each iteration transposes the weights once for the vectorised kernels. On one thread the
// prototype passes run on that copy, then the step; with several, worker threads measure
// replicas of the network (gesture/prototype_pool.h) while this thread takes the step, and
// the chart and observer of an iteration follow its step. Either way the result, bit for
// bit, is that of the in-order run (gesture/reference.h), which still serves networks the
// fast kernels do not take.
#include <optional>

#include "gesture/chart_surface.h"
#include "gesture/prototype_pool.h"
#include "gesture/reference.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/reference.h"

namespace {

constexpr unsigned kSlowIterationsAllowed = 8;  // then the run goes on without workers

// Bars of summed error: one every `step` iterations, rising from y = height.
class CErrorChart {
public:
    CErrorChart(CChartSurface& surface, uint32_t iterations) : m_surface(surface)
    {
        const CClipBox clip = surface.ClipBox();
        const int width = clip.right - clip.left;
        m_height = clip.bottom - clip.top;
        // A clip box without width has no room for bars: train all the same, draw nothing.
        m_step = width > 0 ? iterations / static_cast<uint32_t>(width) + 1 : 0;
    }

    void Add(uint16_t it, float error)
    {
        m_acc = error + m_acc;
        if (m_step != 0 && it % m_step == 0) {
            const int bar = static_cast<int>(training::kChartScale * m_acc);
            m_surface.MoveTo(m_x, m_height);
            m_surface.LineTo(m_x, m_height - bar);
            ++m_x;
            m_acc = 0.0f;
        }
    }

private:
    CChartSurface& m_surface;
    int m_height = 0;
    uint32_t m_step = 0;
    float m_acc = 0.0f;
    uint16_t m_x = 0;
};

}  // namespace

void CNeuralNetwork::Train(CChartSurface& surface, uint32_t iterations, double rate,
                           double momentum, const TrainObserver& observer)
{
    training::CheckIterations(iterations);
    if (InputSize() != kFeatureCount || OutputSize() != kGestureCount ||
        !fast::CForwardWeights::Supports(*this)) {
        reference::Train(*this, surface, iterations, rate, momentum, observer);
        return;
    }
    CErrorChart chart(surface, iterations);

    m_deltas.resize(NeuronCount());
    m_changes.resize(m_weights.size());  // old changes stay as momentum memory
    RandomizeWeights(-kInitialWeightLimit, kInitialWeightLimit);
    m_pfnDerivative = LogisticDerivative;
    m_pfnActivation = Logistic;
    FloatVector input(InputSize());
    FloatVector target(OutputSize());
    m_nIterations = iterations;

    fast::CForwardWeights weights;
    fast::CTrainScratch trainScratch;
    fast::CForwardScratch passScratch[2];
    FloatVector rows;
    const unsigned threads = TrainingThreads();
    std::optional<CPrototypePool> pool;
    if (threads > 1 && iterations > 1)
        pool.emplace(threads - 1, *this, rate, momentum);

    auto trainStep = [&] {
        if (fast::CanTrain(*this, input, target))
            fast::TrainStep(*this, weights, input.data(), target.data(), rate, momentum,
                            trainScratch);
        else
            reference::TrainExample(*this, input, target, rate, momentum);
    };

    uint16_t it = 0;
    bool drawn = false;  // the example of iteration `it` is already in input and target
    if (pool) {
        // The workers measure their replicas, which hold this network's weights before
        // step `it`, while this thread takes the step and draws the next example; the
        // chart and the observer of iteration `it` follow. Every value is the sequential
        // run's.
        GenerateExample(it, input, target);
        drawn = true;
        while (it < iterations && pool->Matches(*this) &&
               pool->SlowIterations() < kSlowIterationsAllowed) {
            pool->Start(input, target);
            weights.Load(*this);
            trainStep();
            const bool more = it + 1u < iterations;
            if (more)
                GenerateExample(static_cast<uint16_t>(it + 1), input, target);
            const float error = pool->Collect(weights, m_fHigh, m_fLow);
            if (observer)
                observer(it, error);
            chart.Add(it, error);
            ++it;
        }
        // Done; or the example source changed a setting the replicas copied; or the workers
        // keep being preempted, when this thread alone is faster than waiting for them.
        pool.reset();
    }
    for (; it < iterations; ++it) {
        if (!drawn)
            GenerateExample(it, input, target);
        drawn = false;
        weights.Load(*this);
        const float error =
            training::PrototypePassesError(weights, m_fHigh, m_fLow, rows, passScratch);
        if (observer)
            observer(it, error);
        chart.Add(it, error);
        trainStep();
    }
}
