#include "gesture/prototype_pool.h"

#include <algorithm>

#include "gesture/training_steps.h"
#include "net/reference.h"

namespace {

constexpr unsigned kSpinsBeforeSleep = 20000;  // about a millisecond of polling

std::atomic<unsigned> g_trainingThreads{0};

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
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

    helpers = std::max(1u, helpers);
    for (unsigned t = 0; t < helpers; ++t) {
        m_workers.push_back(std::make_unique<CWorker>(net));
        for (GestureId id = static_cast<GestureId>(t); id < kGestureCount;
             id += static_cast<GestureId>(helpers))
            m_workers.back()->share.push_back(id);
    }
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

float CPrototypePool::Collect(float high, float low)
{
    double sum = 0.0;
    for (GestureId i = 0; i < kGestureCount; ++i) {
        while (m_rows[i].generation.load(std::memory_order_acquire) != m_generation)
            CpuRelax();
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
        CpuRelax();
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
