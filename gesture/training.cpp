// The training run: random weights, then one back-propagation step per synthetic example,
// with a bar chart of the summed prototype error.
//
// Each iteration lays the weights out once for the vectorised kernels. On one thread the
// prototype passes run on that copy, then the step; with several, this thread takes the
// steps and worker threads measure the copies as snapshots (gesture/prototype_pool.h), and
// the chart and observer of an iteration follow its step, in iteration order. Either way the
// result, bit for bit, is that of the in-order run (gesture/reference.h), which still serves
// networks the fast kernels do not take.
#include <thread>

#include "gesture/chart_surface.h"
#include "gesture/prototype_pool.h"
#include "gesture/reference.h"
#include "gesture/training_run.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/reference.h"

namespace {

// Snapshots waiting unclaimed before this thread measures one itself, between its steps.
constexpr uint32_t kPoolBacklog = CPrototypePool::kRingSize / 2;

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
    StartTrainingRun(*this, iterations);
    FloatVector input(InputSize());
    FloatVector target(OutputSize());

    fast::CTrainScratch trainScratch;
    auto trainStep = [&](const fast::CForwardWeights& weights) {
        if (fast::CanTrain(*this, input, target))
            fast::TrainStep(*this, weights, input.data(), target.data(), rate, momentum,
                            trainScratch);
        else
            reference::TrainExample(*this, input, target, rate, momentum);
    };

    const unsigned threads = TrainingThreads();
    if (threads > 1 && iterations > 1) {
        CPrototypePool pool(threads - 1, iterations, *this);
        fast::CForwardWeights weights;
        uint32_t reported = 0;
        auto report = [&] {
            for (; reported < iterations && pool.Ready(reported); ++reported) {
                const uint16_t it = static_cast<uint16_t>(reported);
                if (observer)
                    observer(it, pool.Error(reported));
                chart.Add(it, pool.Error(reported));
            }
        };
        for (uint32_t i = 0; i < iterations; ++i) {
            GenerateExample(static_cast<uint16_t>(i), input, target);
            pool.Publish(i, *this);
            weights.Load(*this);
            trainStep(weights);
            pool.HelpIfBehind(kPoolBacklog);
            report();
        }
        while (reported < iterations) {
            if (!pool.HelpIfBehind(1))
                std::this_thread::yield();  // the last few are with the workers
            report();
        }
        return;
    }

    // One forward pass for the 29 prototypes and the example together, one per lane. The
    // error of an iteration is summed during the next iteration's pass and reported then.
    const size_t neurons = NeuronCount();
    const size_t outputRow = neurons - OutputSize();
    std::vector<float> rows(training::PrototypeRows(),
                            training::PrototypeRows() + size_t{kFeatureCount} * fast::kBatchLanes);
    std::vector<float> outs(neurons * fast::kBatchLanes);
    std::vector<double> squares(training::kPrototypeSquares);
    training::CSquaresSum pending;
    uint16_t pendingIt = 0;
    auto report = [&](uint16_t it, float error) {
        if (observer)
            observer(it, error);
        chart.Add(it, error);
    };
    auto reportPending = [&] {
        if (pending.Started())
            report(pendingIt, pending.Finish());
    };
    FloatVector exampleOuts(neurons);
    for (uint32_t i = 0; i < iterations; ++i) {
        const uint16_t it = static_cast<uint16_t>(i);
        GenerateExample(it, input, target);
        if (!fast::CanTrain(*this, input, target)) {  // the example source changed the shape
            reportPending();
            report(it, PrototypeError());
            reference::TrainExample(*this, input, target, rate, momentum);
            continue;
        }
        for (size_t k = 0; k < kFeatureCount; ++k)
            rows[k * fast::kBatchLanes + training::kExampleLane] = input[k];
        fast::BatchForward(*this, rows.data(), training::kExampleLane + 1, outs.data(),
                           &pending);
        reportPending();
        training::PrototypeSquares(outs.data() + outputRow * fast::kBatchLanes, m_fHigh, m_fLow,
                                   squares.data());
        pending.Start(squares.data());
        pendingIt = it;
        for (size_t n = 0; n < neurons; ++n)
            exampleOuts[n] = outs[n * fast::kBatchLanes + training::kExampleLane];
        fast::TrainFromOutputs(*this, input.data(), exampleOuts.data(), target.data(), rate,
                               momentum);
    }
    reportPending();
}
