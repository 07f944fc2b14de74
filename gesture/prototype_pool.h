// The prototype passes of a training run, on worker threads.
//
// The prototype error of an iteration only reports on the weights before that iteration's
// step; nothing in training reads it. So the calling thread runs the chain of training
// steps alone and, before each step, leaves a snapshot of the weights (a plain copy, so
// that the weights this thread works on never leave its cache) in a ring; worker threads
// measure the snapshots (one batched pass of the prototypes each), in any order, each
// iteration by exactly one thread; the caller hands the errors to the chart and the
// observer in iteration order as they come in. The caller helps with the measuring when the
// workers fall behind, and waits only when the ring is full of snapshots still in work. The
// errors are exactly those of the sequential run: each is PrototypeError of the very
// weights and settings the sequential run measures.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "gesture/gestures.h"
#include "net/fast_net.h"

// Threads a training run uses: 0 (the default) picks one per core this process may run on
// (AllowedCores), at most kMaxTrainingThreads; 1 runs everything on the calling thread
// (sequential path). A larger request is capped at the allowed cores as well.
constexpr unsigned kMaxTrainingThreads = 8;
void SetTrainingThreads(unsigned threads);
// The number of threads the next training run will use.
unsigned TrainingThreads();

// Cores this process may use: the CPUs of its affinity mask (taskset), fewer when its
// control group's CPU quota allows less (rounded up), at least 1.
unsigned AllowedCores();

class CPrototypePool {
public:
    // Snapshots in flight at most.
    static constexpr uint32_t kRingSize = 64;

    // Starts `helpers` (at least 1) worker threads for a run of `iterations` iterations of
    // `net` (of the gesture model's shape).
    CPrototypePool(unsigned helpers, uint32_t iterations, const CNeuralNetwork& net);
    ~CPrototypePool();
    CPrototypePool(const CPrototypePool&) = delete;
    CPrototypePool& operator=(const CPrototypePool&) = delete;

    // Hands iteration `it` over (called in iteration order): a snapshot of the weights and
    // settings of `net` and its targets for the workers, when a slot of the ring is free and
    // fewer than `backlog` snapshots wait unclaimed. Returns false, publishing nothing, when
    // it is not; the caller then measures the iteration itself and calls Measured.
    bool TryPublish(uint32_t it, const CNeuralNetwork& net, uint32_t backlog);
    // Iteration `it`, not published, measured by the caller: the workers skip it.
    void Measured(uint32_t it, float error);
    // Whether iteration `it`'s error is measured, and the error.
    bool Ready(uint32_t it) const;
    float Error(uint32_t it) const;
    // Makes iteration `it` (handed over) measured, on this thread if need be: the next
    // unclaimed snapshots first, then, when a worker holds it (preempted, perhaps), its
    // snapshot measured here as well (both give the same bits).
    void Complete(uint32_t it);

private:
    struct CWorkSpace {
        std::vector<float> outs;
        std::vector<double> squares;
    };
    struct alignas(64) CSnapshot {
        explicit CSnapshot(const CNeuralNetwork& n) : net(n) {}
        CNeuralNetwork net;  // the weights and settings of one iteration
    };
    // Claims the next published iteration, if any, and measures it.
    bool MeasureOne(CWorkSpace& space);
    void WorkerLoop();

    void Measure(uint32_t it, CWorkSpace& space);

    std::vector<std::unique_ptr<CSnapshot>> m_ring;
    std::vector<uint32_t> m_slotIteration;  // the iteration each slot holds; caller's only
    std::unique_ptr<std::atomic<uint32_t>[]> m_errors;  // bits of each iteration's error
    std::unique_ptr<std::atomic<bool>[]> m_ready;       // per iteration
    alignas(64) std::atomic<uint32_t> m_published{0};   // iterations handed over
    alignas(64) std::atomic<uint32_t> m_claimed{0};     // iterations claimed for measuring
    alignas(64) std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_signal{0};  // bumped at each publication and at the end
    std::atomic<uint32_t> m_sleepers{0};  // workers waiting on m_signal
    CWorkSpace m_callerSpace;
    std::vector<std::thread> m_threads;
};
