// The training run: random weights, then one back-propagation step per synthetic example,
// with a bar chart of the summed prototype error.
//
// On one thread, each iteration runs one batched forward pass (net/fast_net.h) of the 29
// prototypes and the example, a lane each, on the weights as they lie; the prototypes give
// the error, the example's lane the step. The error's chain of additions runs during the
// next iteration's pass, so the chart and the observer hear of an iteration one pass late.
// With several threads, this thread only takes the steps (one direct pass of the example
// each) and hands out a snapshot of the network every few iterations with the examples that
// follow it; worker threads replay those batches to measure the errors
// (gesture/prototype_pool.h), which reach the chart and observer in iteration order. Either
// way the result, bit for bit, is that of the in-order run (gesture/reference.h), which still
// serves networks the fast kernels do not take.
#include <memory>
#include <system_error>
#include <thread>
#include <typeinfo>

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

    // Whether this iteration's step can take the fast kernels: the example source may have
    // changed the network (its shape, or its settings, when it is not this class's own).
    auto fastStep = [&] {
        return fast::CanTrain(*this, input, target) && InputSize() == kFeatureCount &&
               OutputSize() == kGestureCount;
    };

    // The workers, when the run has more than one thread and at least one of them starts
    // (none may, when a process limit is reached: the run then takes one thread).
    std::unique_ptr<CPrototypePool> workers;
    const unsigned threads = TrainingThreads();
    if (threads > 1 && iterations > 1) {
        try {
            workers = std::make_unique<CPrototypePool>(threads - 1, iterations, *this, rate,
                                                       momentum);
        } catch (const std::system_error&) {
        }
    }
    NoteRunThreads(workers ? 1 + workers->Workers() : 1);
    if (workers) {
        // This thread takes the steps and starts a batch for the workers every kBatchLength
        // iterations; when every slot is still in work (the workers preempted, on a busy
        // machine), it measures the iteration itself by the batched pass instead, so it never
        // waits for them. A derived example source may change the network between
        // iterations, which a replay would not see: its batches hold one iteration each.
        const uint32_t batchLength =
            typeid(*this) == typeid(CNeuralNetwork) ? CPrototypePool::kBatchLength : 1;
        CPrototypePool& pool = *workers;
        fast::CTrainScratch scratch;
        training::CBatchedSteps own;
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
            if (!fastStep()) {
                pool.Publish();
                pool.Measured(i, PrototypeError());
                reference::TrainExample(*this, input, target, rate, momentum);
                continue;
            }
            if (pool.Batching() && !pool.SameSettings(*this))
                pool.Publish();
            if (pool.Batching() || pool.StartBatch(i, *this)) {
                pool.AddExample(input.data(), target.data());
                if (pool.BatchSize() == batchLength)
                    pool.Publish();
                fast::DirectTrainStep(*this, input.data(), target.data(), rate, momentum,
                                      scratch);
            } else {
                float error = 0.0f;
                own.Step(*this, input.data(), target.data(), rate, momentum, true, error);
                own.Finish(error);
                pool.Measured(i, error);
            }
            // The errors come in by whole batches: looking for them once a batch is enough,
            // and spares this thread the cache lines the workers write them to.
            if (i % CPrototypePool::kBatchLength == CPrototypePool::kBatchLength - 1)
                report();
        }
        pool.Publish();
        while (reported < iterations) {  // report() moves `reported` on
            pool.Complete(reported);
            report();
        }
        return;
    }

    // One thread: the error of an iteration is summed during the next iteration's pass and
    // reported then.
    training::CBatchedSteps steps;
    uint16_t pendingIt = 0;
    auto report = [&](uint16_t it, float error) {
        if (observer)
            observer(it, error);
        chart.Add(it, error);
    };
    for (uint32_t i = 0; i < iterations; ++i) {
        const uint16_t it = static_cast<uint16_t>(i);
        GenerateExample(it, input, target);
        float previous = 0.0f;
        if (!fastStep()) {
            if (steps.Finish(previous))
                report(pendingIt, previous);
            report(it, PrototypeError());
            reference::TrainExample(*this, input, target, rate, momentum);
            continue;
        }
        if (steps.Step(*this, input.data(), target.data(), rate, momentum, true, previous))
            report(pendingIt, previous);
        pendingIt = it;
    }
    float last = 0.0f;
    if (steps.Finish(last))
        report(pendingIt, last);
}
