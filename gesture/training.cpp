// The training run: random weights, then one back-propagation step per synthetic example,
// with a bar chart of the summed prototype error.
//
// On one thread, each iteration runs one batched forward pass (net/fast_net.h) of the 29
// prototypes and the example, a lane each, on the weights as they lie; the prototypes give
// the error, the example's lane the step. The error's chain of additions runs during the
// next iteration's pass, so the chart and the observer hear of an iteration one pass late.
// With several threads, this thread takes the steps (laying the weights out for the single
// pass of the example) and worker threads measure snapshots of the weights
// (gesture/prototype_pool.h); the chart and observer of an iteration follow its step, in
// iteration order. Either way the result, bit for bit, is that of the in-order run
// (gesture/reference.h), which still serves networks the fast kernels do not take.
#include <thread>

#include "gesture/chart_surface.h"
#include "gesture/prototype_pool.h"
#include "gesture/reference.h"
#include "gesture/training_run.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/reference.h"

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

    // One forward pass for the 29 prototypes and the example together, one per lane: the
    // error of the iteration's weights and the outputs its step starts from.
    const size_t neurons = NeuronCount();
    const size_t outputRow = neurons - OutputSize();
    std::vector<float> rows(training::PrototypeRows(),
                            training::PrototypeRows() + size_t{kFeatureCount} * fast::kBatchLanes);
    std::vector<float> outs(neurons * fast::kBatchLanes);
    // Two buffers of squares: the pending sum reads one while the next pass fills the other.
    std::vector<double> squares[2] = {std::vector<double>(training::kPrototypeSquares),
                                      std::vector<double>(training::kPrototypeSquares)};
    FloatVector exampleOuts(neurons);
    training::CSquaresSum pending;
    // The batched pass (advancing the pending sum), the squares of its errors into buffer
    // `b` for `sum`, and the step from its example.
    auto batchStep = [&](training::CSquaresSum& sum, size_t b) {
        for (size_t k = 0; k < kFeatureCount; ++k)
            rows[k * fast::kBatchLanes + training::kExampleLane] = input[k];
        fast::BatchForward(*this, rows.data(), training::kExampleLane + 1, outs.data(),
                           pending.Chain());
        training::PrototypeSquares(outs.data() + outputRow * fast::kBatchLanes, m_fHigh, m_fLow,
                                   squares[b].data());
        sum.Start(squares[b].data());
        for (size_t n = 0; n < neurons; ++n)
            exampleOuts[n] = outs[n * fast::kBatchLanes + training::kExampleLane];
        fast::TrainFromOutputs(*this, input.data(), exampleOuts.data(), target.data(), rate,
                               momentum);
    };

    const unsigned threads = TrainingThreads();
    if (threads > 1 && iterations > 1) {
        // This thread takes the steps, leaving a snapshot of each iteration's weights for the
        // workers; when they fall behind (preempted, on a busy machine), it measures the
        // iteration itself by the batched pass instead, so it never waits for them. The
        // errors reach the chart and the observer in order as they are measured.
        const unsigned helpers = threads - 1;
        const uint32_t backlog = 2 * helpers;  // snapshots waiting unclaimed at most
        CPrototypePool pool(helpers, iterations, *this);
        fast::CForwardWeights weights;
        fast::CTrainScratch scratch;
        training::CSquaresSum own;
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
            if (!fast::CanTrain(*this, input, target)) {  // the example source changed the shape
                pool.Measured(i, PrototypeError());
                reference::TrainExample(*this, input, target, rate, momentum);
            } else if (pool.TryPublish(i, *this, backlog)) {
                weights.Load(*this);
                fast::TrainStep(*this, weights, input.data(), target.data(), rate, momentum,
                                scratch);
            } else {
                batchStep(own, 0);
                pool.Measured(i, own.Finish());
            }
            report();
        }
        while (reported < iterations) {  // report() moves `reported` on
            pool.Complete(reported);
            report();
        }
        return;
    }

    // One thread: the error of an iteration is summed during the next iteration's pass and
    // reported then.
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
    for (uint32_t i = 0; i < iterations; ++i) {
        const uint16_t it = static_cast<uint16_t>(i);
        GenerateExample(it, input, target);
        if (!fast::CanTrain(*this, input, target)) {  // the example source changed the shape
            reportPending();
            report(it, PrototypeError());
            reference::TrainExample(*this, input, target, rate, momentum);
            continue;
        }
        training::CSquaresSum current;
        batchStep(current, i % 2);
        reportPending();
        pending = current;
        pendingIt = it;
    }
    reportPending();
}
