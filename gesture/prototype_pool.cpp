#include "gesture/prototype_pool.h"

#include <algorithm>

#include "gesture/training_steps.h"
#include "net/reference.h"

namespace {

constexpr unsigned kSpinsBeforeSleep = 20000;  // about a millisecond of polling

// Per iteration the caller's own work (its step, the next example, the error sum) takes
// about four passes' time more than a worker's (its replica's step).
constexpr int kCallerExtraInPasses = 4;

std::atomic<unsigned> g_trainingThreads{0};

constexpr unsigned kPauseSpins = 2000;  // some tens of microseconds: far longer than a pass

// One round of waiting: a pause at first, later giving the core away, since a thread that
// is waited for that long was most likely preempted by another program.
void CpuRelax(unsigned spin)
{
#if defined(__x86_64__) || defined(__i386__)
    if (spin < kPauseSpins) {
        __builtin_ia32_pause();
        return;
    }
#endif
    std::this_thread::yield();
}

}  // namespace

void SetTrainingThreads(unsigned threads)
{
    g_trainingThreads.store(threads, std::memory_order_relaxed);
}

unsigned TrainingThreads()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = g_trainingThreads.load(std::memory_order_relaxed);
    return std::min(wanted == 0 ? std::min(cores, kMaxTrainingThreads) : wanted, cores);
}

// One worker's own network, its transposed weights and work space.
struct CPrototypePool::CWorker {
    explicit CWorker(const CNeuralNetwork& net) : replica(net) {}
    CNeuralNetwork replica;
    fast::CForwardWeights weights;
    fast::CForwardScratch scratch[2];
    fast::CTrainScratch trainScratch;
    FloatVector input;
    FloatVector target;
    std::vector<GestureId> share;  // the gestures this worker measures
    FloatVector outs;              // their passes' outputs, one row each
};

CPrototypePool::CPrototypePool(unsigned helpers, const CNeuralNetwork& net, double rate,
                               double momentum)
    : m_rate(rate),
      m_momentum(momentum),
      m_fGain(net.m_fGain),
      m_fBiasInput(net.m_fBiasInput),
      m_pfnActivation(net.m_pfnActivation),
      m_pfnDerivative(net.m_pfnDerivative)
{
    m_outputStart = net.NeuronCount() - net.OutputSize();

    // The caller takes kCallerExtraInPasses passes fewer than a worker (none with many).
    helpers = std::max(1u, helpers);
    const int participants = static_cast<int>(helpers) + 1;
    const int callerShare = std::max(
        0, (kGestureCount - kCallerExtraInPasses * static_cast<int>(helpers)) / participants);
    for (unsigned t = 0; t < helpers; ++t)
        m_workers.push_back(std::make_unique<CWorker>(net));
    const GestureId firstOfCaller = kGestureCount - callerShare;
    for (GestureId id = 0; id < firstOfCaller; ++id)
        m_workers[static_cast<size_t>(id) % helpers]->share.push_back(id);
    for (GestureId id = firstOfCaller; id < kGestureCount; ++id)
        m_callerShare.push_back(id);
    m_callerOuts.assign(net.NeuronCount() * m_callerShare.size(), 0.0f);
    for (auto& worker : m_workers)
        m_threads.emplace_back([this, w = worker.get()] { WorkerLoop(*w); });
}

CPrototypePool::~CPrototypePool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true);
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool CPrototypePool::Matches(const CNeuralNetwork& net) const
{
    return net.m_fGain == m_fGain && net.m_fBiasInput == m_fBiasInput &&
           net.m_pfnActivation == m_pfnActivation && net.m_pfnDerivative == m_pfnDerivative;
}

void CPrototypePool::Start(const FloatVector& input, const FloatVector& target)
{
    m_input = input;  // the workers copied the last example before their last passes
    m_target = target;
    ++m_generation;
    m_started.store(m_generation);  // publishes the example
    if (m_sleepers.load() > 0) {
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_wake.notify_all();
    }
}

float CPrototypePool::Collect(const fast::CForwardWeights& weights, float high, float low)
{
    if (!m_callerShare.empty()) {
        const float* inputs[kGestureCount];
        float* outs[kGestureCount];
        const size_t stride = weights.NeuronCount();
        for (size_t j = 0; j < m_callerShare.size(); ++j) {
            inputs[j] = training::PrototypeInput(m_callerShare[j]);
            outs[j] = m_callerOuts.data() + j * stride;
        }
        weights.ForwardMany(inputs, outs, m_callerShare.size(), m_callerScratch);
        for (size_t j = 0; j < m_callerShare.size(); ++j) {
            CResultRow& row = m_rows[m_callerShare[j]];
            std::copy(outs[j] + m_outputStart, outs[j] + m_outputStart + kGestureCount,
                      row.outputs);
            row.generation.store(m_generation, std::memory_order_relaxed);
        }
    }
    double sum = 0.0;
    for (GestureId i = 0; i < kGestureCount; ++i) {
        unsigned spin = 0;
        while (m_rows[i].generation.load(std::memory_order_acquire) != m_generation)
            CpuRelax(spin++);
        if (spin >= kPauseSpins)
            ++m_slowIterations;
        sum = training::AddSquaredErrors(sum, i, m_rows[i].outputs, kGestureCount, high, low);
    }
    return training::RootMeanSquare(sum, kGestureCount);
}

uint32_t CPrototypePool::WaitForWork(uint32_t seen)
{
    for (unsigned spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        const uint32_t generation = m_started.load(std::memory_order_acquire);
        if (generation != seen)
            return generation;
        if (m_stop.load(std::memory_order_relaxed))
            return 0;
        CpuRelax(spin);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sleepers.fetch_add(1);
    uint32_t generation = m_started.load();
    while (generation == seen && !m_stop.load()) {
        m_wake.wait(lock);
        generation = m_started.load();
    }
    m_sleepers.fetch_sub(1);
    return m_stop.load() ? 0 : generation;
}

void CPrototypePool::WorkerLoop(CWorker& w)
{
    const float* inputs[kGestureCount];
    float* outs[kGestureCount];
    const size_t count = w.share.size();
    const size_t stride = w.replica.NeuronCount();
    w.outs.assign(stride * count, 0.0f);
    for (size_t j = 0; j < count; ++j) {
        inputs[j] = training::PrototypeInput(w.share[j]);
        outs[j] = w.outs.data() + j * stride;
    }
    w.weights.Load(w.replica);
    uint32_t seen = 0;
    while (const uint32_t generation = WaitForWork(seen)) {
        seen = generation;
        w.input = m_input;  // before any pass is marked done: the caller then reuses them
        w.target = m_target;
        w.weights.ForwardMany(inputs, outs, count, w.scratch);
        for (size_t j = 0; j < count; ++j) {
            CResultRow& row = m_rows[w.share[j]];
            std::copy(outs[j] + m_outputStart, outs[j] + m_outputStart + kGestureCount,
                      row.outputs);
            row.generation.store(generation, std::memory_order_release);
        }
        // The replica's step, exactly as the caller's network takes it.
        if (fast::CanTrain(w.replica, w.input, w.target))
            fast::TrainStep(w.replica, w.weights, w.input.data(), w.target.data(), m_rate,
                            m_momentum, w.trainScratch);
        else
            reference::TrainExample(w.replica, w.input, w.target, m_rate, m_momentum);
        w.weights.Load(w.replica);
    }
}
