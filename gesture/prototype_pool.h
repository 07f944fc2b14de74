// The prototype passes of a training run, on worker threads.
//
// The prototype error of an iteration only reports on the weights before that iteration's
// step; nothing in training reads it. So the calling thread runs the chain of training steps
// alone, and every kBatchLength iterations it leaves a snapshot of the network (weights,
// momentum memory, settings) and then the examples of the iterations that follow it. A
// worker claims such a batch and replays it from the snapshot, one batched pass per
// iteration (gesture/training_steps.h: the prototypes give the error, the example's lane the
// step to the next iteration's weights), so it measures every iteration of the batch on
// exactly the weights the sequential run measures, and the caller copies the weights once a
// batch instead of once an iteration. The caller hands the errors to the chart and the
// observer in iteration order as they come in. It never waits for a worker: when every slot
// still holds a batch in work, it measures the iteration itself (Measured); at the end it
// replays, itself, what no worker has claimed or what a (preempted) worker still holds
// (the same bits either way).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "gesture/gestures.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"

// Threads a training run uses: 0 (the default) picks one per core this process may run on
// (AllowedCores), at most kMaxTrainingThreads; 1 runs everything on the calling thread
// (sequential path). A larger request is capped at the allowed cores as well.
constexpr unsigned kMaxTrainingThreads = 8;
void SetTrainingThreads(unsigned threads);
// The number of threads the next training run will use.
unsigned TrainingThreads();
// The threads the calling thread's last training run took, its own included: fewer than
// TrainingThreads() asked for when the system refused some (a process limit); 0 before any
// run. NoteRunThreads is for the training runs to say so.
unsigned LastRunThreads();
void NoteRunThreads(unsigned threads);

// Cores this process may use: the CPUs of its affinity mask (taskset), fewer when its
// control group's CPU quota allows less (rounded up), at least 1.
unsigned AllowedCores();

class CPrototypePool {
public:
    // Iterations a batch holds at most.
    static constexpr uint32_t kBatchLength = 32;

    // Starts `helpers` (at least 1) worker threads for a run of `iterations` iterations of
    // `net` (of the gesture model's shape) with this rate and momentum. Fewer start when a
    // thread is refused (a process limit); std::system_error when none starts.
    CPrototypePool(unsigned helpers, uint32_t iterations, const CNeuralNetwork& net,
                   double rate, double momentum);
    ~CPrototypePool();
    // Worker threads that started (at least 1).
    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
    CPrototypePool(const CPrototypePool&) = delete;
    CPrototypePool& operator=(const CPrototypePool&) = delete;

    // Starts a batch at iteration `it` (no batch started) from the weights, momentum memory
    // and settings of `net`, as they are before the iteration's step. Returns false, starting
    // nothing, when every slot still holds a batch in work: the caller then measures the
    // iteration itself and calls Measured.
    bool StartBatch(uint32_t it, const CNeuralNetwork& net);
    // Whether a batch is started and not yet published.
    bool Batching() const { return m_open != kNoSlot; }
    // Iterations the started batch holds.
    uint32_t BatchSize() const;
    // Whether `net` has the settings the started batch's snapshot was taken with.
    bool SameSettings(const CNeuralNetwork& net) const;
    // Adds the example (input: L[0] values, target: L[n-1]) of the started batch's next
    // iteration.
    void AddExample(const float* input, const float* target);
    // Hands the started batch, if any, to the workers.
    void Publish();

    // Iteration `it` measured: by the caller (an iteration in no batch), or by a replay.
    void Measured(uint32_t it, float error);
    // Whether iteration `it`'s error is measured, and the error.
    bool Ready(uint32_t it) const;
    float Error(uint32_t it) const;
    // Makes iteration `it` (published) measured, on this thread if need be: the next
    // unclaimed batches first, then, when a worker holds its batch (preempted, perhaps), that
    // batch replayed here as well.
    void Complete(uint32_t it);

private:
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    struct alignas(64) CSlot {
        explicit CSlot(const CNeuralNetwork& n) : net(n) {}
        CNeuralNetwork net;  // the snapshot at the batch's first iteration
        uint32_t first = 0;
        uint32_t count = 0;
        std::vector<float> inputs;   // count rows of L[0] values
        std::vector<float> targets;  // count rows of L[n-1] values
        std::atomic<bool> done{true};
    };
    struct CWorkSpace {
        explicit CWorkSpace(const CNeuralNetwork& n) : net(n) {}
        CNeuralNetwork net;
        training::CBatchedSteps steps;
    };
    // Claims the next published batch, if any, and replays it.
    bool ReplayOne(CWorkSpace& space);
    void Replay(CSlot& slot, CWorkSpace& space);
    void WorkerLoop();
    // Ends the workers, after their batch in work if any.
    void StopWorkers();

    const double m_rate;
    const double m_momentum;
    const size_t m_inputs;
    const size_t m_outputs;
    std::vector<std::unique_ptr<CSlot>> m_slots;
    uint32_t m_nextSlot = 0;                   // caller's only, like the three below
    uint32_t m_open = kNoSlot;                 // the started batch's slot
    std::vector<uint32_t> m_batchOf;           // per iteration, its batch (kNoSlot: none)
    std::vector<uint32_t> m_batchSlot;         // per published batch, its slot
    std::unique_ptr<std::atomic<uint32_t>[]> m_errors;  // bits of each iteration's error
    std::unique_ptr<std::atomic<bool>[]> m_ready;       // per iteration
    alignas(64) std::atomic<uint32_t> m_published{0};   // batches handed over
    alignas(64) std::atomic<uint32_t> m_claimed{0};     // batches claimed for replay
    alignas(64) std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_signal{0};  // bumped at each publication and at the end
    std::atomic<uint32_t> m_sleepers{0};  // workers waiting on m_signal
    const CNeuralNetwork m_model;  // what the workers copy their work space from, unchanged
    CWorkSpace m_callerSpace;
    std::vector<std::thread> m_threads;
};
