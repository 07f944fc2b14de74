#include "gesture/prototype_pool.h"

#include <algorithm>

#include "gesture/training_steps.h"

namespace {

constexpr unsigned kSpinsBeforeSleep = 20000;  // about a millisecond of polling
constexpr size_t kRowFloats = 16;              // a row of outputs starts a cache line

std::atomic<unsigned> g_trainingThreads{0};

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

uint32_t GenerationOf(uint64_t ticket)
{
    return static_cast<uint32_t>(ticket >> 32);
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

CPrototypePool::CPrototypePool(unsigned helpers)
{
    m_threads.reserve(std::max(1u, helpers));
    for (unsigned t = 0; t < std::max(1u, helpers); ++t)
        m_threads.emplace_back([this] { WorkerLoop(); });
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

void CPrototypePool::Start(const fast::CForwardWeights& weights)
{
    const size_t stride = (weights.NeuronCount() + kRowFloats - 1) / kRowFloats * kRowFloats;
    if (stride != m_stride) {  // the workers are idle between Collect and Start
        m_stride = stride;
        m_outsStorage.assign(stride * kGestureCount + kRowFloats, 0.0f);
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_outsStorage.data());
        m_outs = m_outsStorage.data() + ((64 - base % 64) % 64) / sizeof(float);
    }
    m_outputStart = weights.OutputStart(weights.Layers().size() - 1);
    m_pWeights = &weights;
    ++m_generation;
    m_ticket.store(uint64_t{m_generation} << 32);  // publishes the weights and the rows
    if (m_sleepers.load() > 0) {
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_wake.notify_all();
    }
}

float CPrototypePool::Collect(float high, float low)
{
    while (RunOnePass(m_generation, m_scratch)) {
    }
    double sum = 0.0;
    for (GestureId i = 0; i < kGestureCount; ++i) {
        while (m_done[i].generation.load(std::memory_order_acquire) != m_generation)
            CpuRelax();
        sum = training::AddSquaredErrors(sum, i, Outs(i) + m_outputStart, kGestureCount, high,
                                         low);
    }
    return training::RootMeanSquare(sum, kGestureCount);
}

bool CPrototypePool::RunOnePass(uint32_t generation, fast::CForwardScratch& scratch)
{
    uint64_t ticket = m_ticket.load(std::memory_order_acquire);
    GestureId id;
    do {
        if (GenerationOf(ticket) != generation)
            return false;
        id = static_cast<GestureId>(static_cast<uint32_t>(ticket));
        if (id >= kGestureCount)
            return false;
    } while (!m_ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
    m_pWeights->Forward(training::PrototypeInput(id), Outs(id), scratch);
    m_done[id].generation.store(generation, std::memory_order_release);
    return true;
}

uint32_t CPrototypePool::WaitForWork(uint32_t seen)
{
    for (unsigned spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        const uint32_t generation = GenerationOf(m_ticket.load(std::memory_order_acquire));
        if (generation != seen)
            return generation;
        if (m_stop.load(std::memory_order_relaxed))
            return 0;
        CpuRelax();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sleepers.fetch_add(1);
    uint32_t generation = GenerationOf(m_ticket.load());
    while (generation == seen && !m_stop.load()) {
        m_wake.wait(lock);
        generation = GenerationOf(m_ticket.load());
    }
    m_sleepers.fetch_sub(1);
    return m_stop.load() ? 0 : generation;
}

void CPrototypePool::WorkerLoop()
{
    fast::CForwardScratch scratch;
    uint32_t seen = 0;
    while (const uint32_t generation = WaitForWork(seen)) {
        seen = generation;
        while (RunOnePass(generation, scratch)) {
        }
    }
}
