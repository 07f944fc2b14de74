// The 29 prototype passes of a training iteration, on worker threads.
//
// The passes of one iteration depend only on the weights before that iteration's training
// step. Each worker keeps its own replica of the network and trains it with the same
// examples as the caller's network, so that the weights never have to travel between
// cores: per iteration only the example goes out and the outputs come back. Each worker,
// and with few workers the caller too, runs a fixed share of the gestures; the caller sums
// the errors in gesture order, which gives exactly the bits of the sequential
// PrototypeError.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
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
    // Starts `helpers` (at least 1) worker threads, each with a replica of `net` (a network
    // of the gesture model's shape, ready to train: weights, changes, settings), to be
    // trained with `rate` and `momentum`.
    CPrototypePool(unsigned helpers, const CNeuralNetwork& net, double rate, double momentum);
    ~CPrototypePool();
    CPrototypePool(const CPrototypePool&) = delete;
    CPrototypePool& operator=(const CPrototypePool&) = delete;

    // Starts an iteration: the passes on the replicas' current weights, then one training
    // step of every replica on (input, target). Returns at once.
    void Start(const FloatVector& input, const FloatVector& target);
    // Runs the caller's share of the passes on `weights` (the weights before this step),
    // waits for the workers' and returns the RMS error of the outputs against the targets
    // `high` and `low`, summed in gesture order.
    float Collect(const fast::CForwardWeights& weights, float high, float low);

    // Whether `net` still has the settings the replicas were made with.
    bool Matches(const CNeuralNetwork& net) const;
    // Iterations whose passes kept the caller waiting far longer than passes take: the
    // workers are being preempted, the machine is busy with other work.
    unsigned SlowIterations() const { return m_slowIterations; }

private:
    struct CWorker;
    // Waits until a generation other than `seen` starts; 0 when the pool stops.
    uint32_t WaitForWork(uint32_t seen);
    void WorkerLoop(CWorker& worker);

    alignas(64) std::atomic<uint32_t> m_started{0};  // the generation the workers run
    alignas(64) std::atomic<uint32_t> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    // One gesture's outputs and the generation they belong to, on two cache lines of their
    // own: the worker writes both at once, the caller polls and reads them together.
    struct alignas(64) CResultRow {
        float outputs[kGestureCount];
        std::atomic<uint32_t> generation{0};
    };
    CResultRow m_rows[kGestureCount];
    alignas(64) FloatVector m_input;   // the example of the started generation
    FloatVector m_target;
    uint32_t m_generation = 0;         // the caller's current generation
    unsigned m_slowIterations = 0;
    double m_rate;
    double m_momentum;
    float m_fGain;                     // settings the replicas were made with
    float m_fBiasInput;
    ActivationFn m_pfnActivation;
    ActivationFn m_pfnDerivative;
    size_t m_outputStart = 0;           // of the output layer in a pass's outputs
    std::vector<GestureId> m_callerShare;  // the gestures the caller measures itself
    FloatVector m_callerOuts;
    fast::CForwardScratch m_callerScratch[2];
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<CWorker>> m_workers;
    std::vector<std::thread> m_threads;
};
