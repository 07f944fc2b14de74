#include "gesture/prototype_pool.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>
#include <string>

#include "gesture/training_steps.h"

namespace {

constexpr unsigned kSpinsBeforeSleep = 2000;  // some tens of microseconds of polling

std::atomic<unsigned> g_trainingThreads{0};

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Cores the control group's quota allows along `path` and its parents (cgroup v2 cpu.max:
// "QUOTA PERIOD" or "max PERIOD"); 0 for no limit.
unsigned QuotaCores(std::string path)
{
    unsigned cores = 0;
    for (;;) {
        std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        double period = 0;
        if (file >> quota >> period && quota != "max" && period > 0) {
            const double q = std::stod(quota);
            const unsigned here = std::max(1u, static_cast<unsigned>((q + period - 1) / period));
            cores = cores == 0 ? here : std::min(cores, here);
        }
        if (path.empty() || path == "/")
            return cores;
        path = path.substr(0, path.rfind('/'));
    }
}

}  // namespace

unsigned AllowedCores()
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = std::max(1, CPU_COUNT(&set));
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::", 0) == 0) {  // the unified (v2) hierarchy
            const unsigned quota = QuotaCores(line.substr(3));
            if (quota != 0)
                cores = std::min(cores, quota);
        }
    }
    return cores;
}

void SetTrainingThreads(unsigned threads)
{
    g_trainingThreads.store(threads, std::memory_order_relaxed);
}

unsigned TrainingThreads()
{
    const unsigned cores = AllowedCores();
    const unsigned wanted = g_trainingThreads.load(std::memory_order_relaxed);
    return std::min(wanted == 0 ? kMaxTrainingThreads : wanted, cores);
}

CPrototypePool::CPrototypePool(unsigned helpers, uint32_t iterations, const CNeuralNetwork& net)
    : m_errors(new std::atomic<uint32_t>[iterations]),
      m_ready(new std::atomic<bool>[iterations])
{
    for (uint32_t i = 0; i < kRingSize; ++i)
        m_ring.push_back(std::make_unique<CSnapshot>(net));
    m_slotIteration.assign(kRingSize, UINT32_MAX);
    for (uint32_t i = 0; i < iterations; ++i)
        m_ready[i].store(false, std::memory_order_relaxed);
    for (unsigned t = 0; t < std::max(1u, helpers); ++t)
        m_threads.emplace_back([this] { WorkerLoop(); });
}

CPrototypePool::~CPrototypePool()
{
    m_stop.store(true);
    m_signal.fetch_add(1);
    m_signal.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool CPrototypePool::TryPublish(uint32_t it, const CNeuralNetwork& net, uint32_t backlog)
{
    const uint32_t slot = it % kRingSize;
    // The slot's last snapshot may still be in work (its worker preempted): never wait.
    const uint32_t held = m_slotIteration[slot];
    if (held != UINT32_MAX && !m_ready[held].load(std::memory_order_acquire))
        return false;
    if (it - m_claimed.load(std::memory_order_relaxed) >= backlog)
        return false;
    CNeuralNetwork& s = m_ring[slot]->net;
    std::copy(net.m_weights.begin(), net.m_weights.end(), s.m_weights.begin());
    s.m_fGain = net.m_fGain;
    s.m_fBiasInput = net.m_fBiasInput;
    s.m_pfnActivation = net.m_pfnActivation;
    s.m_fHigh = net.m_fHigh;
    s.m_fLow = net.m_fLow;
    m_slotIteration[slot] = it;
    m_published.store(it + 1, std::memory_order_release);
    m_signal.fetch_add(1);
    if (m_sleepers.load() != 0)  // a wake-up costs a system call: only for sleepers
        m_signal.notify_all();
    return true;
}

void CPrototypePool::Measured(uint32_t it, float error)
{
    m_errors[it].store(std::bit_cast<uint32_t>(error), std::memory_order_relaxed);
    m_ready[it].store(true, std::memory_order_release);
    m_published.store(it + 1, std::memory_order_release);  // the workers skip it
}

void CPrototypePool::Complete(uint32_t it)
{
    while (!m_ready[it].load(std::memory_order_acquire)) {
        if (MeasureOne(m_callerSpace))
            continue;
        // Every snapshot is claimed and this one is not done: measure it here too.
        if (!m_ready[it].load(std::memory_order_acquire))
            Measure(it, m_callerSpace);
    }
}

bool CPrototypePool::Ready(uint32_t it) const
{
    return m_ready[it].load(std::memory_order_acquire);
}

float CPrototypePool::Error(uint32_t it) const
{
    return std::bit_cast<float>(m_errors[it].load(std::memory_order_relaxed));
}

bool CPrototypePool::MeasureOne(CWorkSpace& space)
{
    uint32_t it = m_claimed.load(std::memory_order_relaxed);
    do {
        if (it >= m_published.load(std::memory_order_acquire))
            return false;
    } while (!m_claimed.compare_exchange_weak(it, it + 1, std::memory_order_acq_rel));
    if (!m_ready[it].load(std::memory_order_acquire))  // else the caller measured it
        Measure(it, space);
    return true;
}

void CPrototypePool::Measure(uint32_t it, CWorkSpace& space)
{
    const CNeuralNetwork& s = m_ring[it % kRingSize]->net;
    const float error = training::BatchPrototypeError(s, space.outs, space.squares);
    m_errors[it].store(std::bit_cast<uint32_t>(error), std::memory_order_relaxed);
    m_ready[it].store(true, std::memory_order_release);  // the slot is free again
}

void CPrototypePool::WorkerLoop()
{
    CWorkSpace space;
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (MeasureOne(space))
            continue;
        // Nothing to claim: poll a while, then sleep until the next publication (or the end).
        unsigned spin = 0;
        uint32_t signal = m_signal.load();
        while (m_published.load(std::memory_order_acquire) == m_claimed.load() &&
               !m_stop.load()) {
            if (++spin < kSpinsBeforeSleep) {
                CpuRelax();
            } else {
                m_sleepers.fetch_add(1);
                if (m_published.load() == m_claimed.load() && !m_stop.load())
                    m_signal.wait(signal);
                m_sleepers.fetch_sub(1);
                spin = 0;
            }
            signal = m_signal.load();
        }
    }
}
