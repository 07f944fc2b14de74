// The 29 prototype passes of a training iteration, on worker threads.
//
// The passes of one iteration depend only on the weights before that iteration's training
// step, so a few workers run them on a transposed snapshot of those weights while the
// calling thread trains; the caller then sums the errors in gesture order, which gives
// exactly the bits of the sequential PrototypeError.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "gesture/gestures.h"
#include "net/fast_net.h"

// Threads a training run uses: 0 (the default) picks one per core, at most
// kMaxTrainingThreads; 1 runs everything on the calling thread (sequential path).
constexpr unsigned kMaxTrainingThreads = 8;
void SetTrainingThreads(unsigned threads);
// The number of threads the next training run will use (1 on a single-core machine).
unsigned TrainingThreads();

class CPrototypePool {
public:
    // Starts `helpers` (at least 1) worker threads beside the calling thread.
    explicit CPrototypePool(unsigned helpers);
    ~CPrototypePool();
    CPrototypePool(const CPrototypePool&) = delete;
    CPrototypePool& operator=(const CPrototypePool&) = delete;

    // Starts the passes of every gesture on `weights` (a 32-...-29 network), which must stay
    // unchanged until Collect returns; returns at once.
    void Start(const fast::CForwardWeights& weights);
    // Runs passes not yet taken, waits for the rest, and returns the RMS error of the
    // outputs against the targets `high` and `low`, summed in gesture order.
    float Collect(float high, float low);

private:
    // Takes and runs one pass of `generation`; false when none is left.
    bool RunOnePass(uint32_t generation, fast::CForwardScratch& scratch);
    // Waits until a generation other than `seen` starts; 0 when the pool stops.
    uint32_t WaitForWork(uint32_t seen);
    void WorkerLoop();
    float* Outs(GestureId id) { return m_outs + static_cast<size_t>(id) * m_stride; }

    // Ticket: the generation in the high 32 bits, the next gesture to take in the low.
    alignas(64) std::atomic<uint64_t> m_ticket{0};
    alignas(64) std::atomic<uint32_t> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    struct alignas(64) CDoneFlag {
        std::atomic<uint32_t> generation{0};  // generation whose pass is complete
    };
    CDoneFlag m_done[kGestureCount];
    const fast::CForwardWeights* m_pWeights = nullptr;
    uint32_t m_generation = 0;                  // the caller's current generation
    std::vector<float> m_outsStorage;           // one cache-line-aligned row per gesture
    float* m_outs = nullptr;
    size_t m_stride = 0;
    size_t m_outputStart = 0;
    fast::CForwardScratch m_scratch;            // the caller's, when it helps
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::thread> m_threads;
};
