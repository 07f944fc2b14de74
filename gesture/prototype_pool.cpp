#include "gesture/prototype_pool.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>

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

// The settings a training step reads besides the weights and their changes.
template <class Net>
auto StepSettings(Net& n)
{
    return std::tie(n.m_layers, n.m_fGain, n.m_fBiasInput, n.m_pfnActivation, n.m_pfnDerivative,
                    n.m_fHigh, n.m_fLow);
}

// What a training step reads and changes, from `from` into `to`: a batch's snapshot of the
// training network, and the replay's copy of that snapshot.
void CopyStepState(const CNeuralNetwork& from, CNeuralNetwork& to)
{
    StepSettings(to) = StepSettings(from);
    to.m_weights = from.m_weights;
    to.m_changes = from.m_changes;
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

namespace {
thread_local unsigned t_lastRunThreads = 0;
}  // namespace

unsigned LastRunThreads() { return t_lastRunThreads; }

void NoteRunThreads(unsigned threads) { t_lastRunThreads = threads; }

unsigned TrainingThreads()
{
    const unsigned cores = AllowedCores();
    const unsigned wanted = g_trainingThreads.load(std::memory_order_relaxed);
    return std::min(wanted == 0 ? kMaxTrainingThreads : wanted, cores);
}

CPrototypePool::CPrototypePool(unsigned helpers, uint32_t iterations, const CNeuralNetwork& net,
                               double rate, double momentum)
    : m_rate(rate),
      m_momentum(momentum),
      m_inputs(net.InputSize()),
      m_outputs(net.OutputSize()),
      m_batchOf(iterations, kNoSlot),
      m_batchSlot(iterations, kNoSlot),
      m_errors(new std::atomic<uint32_t>[iterations]),
      m_ready(new std::atomic<bool>[iterations]),
      m_model(net),
      m_callerSpace(net)
{
    helpers = std::max(1u, helpers);
    // Enough for every worker's batch, one waiting for each, and the one being filled.
    const unsigned slots = 2 * helpers + 2;
    for (unsigned i = 0; i < slots; ++i) {
        m_slots.push_back(std::make_unique<CSlot>(net));
        m_slots.back()->inputs.resize(kBatchLength * m_inputs);
        m_slots.back()->targets.resize(kBatchLength * m_outputs);
    }
    for (uint32_t i = 0; i < iterations; ++i)
        m_ready[i].store(false, std::memory_order_relaxed);
    try {
        for (unsigned t = 0; t < helpers; ++t)
            m_threads.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
        // A thread refused (a process limit reached): the pool goes on with the workers that
        // started; with none, the caller runs on one thread instead.
        if (m_threads.empty())
            throw;
    } catch (...) {
        StopWorkers();  // the started workers end before the throw
        throw;
    }
}

CPrototypePool::~CPrototypePool()
{
    StopWorkers();
}

void CPrototypePool::StopWorkers()
{
    m_stop.store(true);
    m_signal.fetch_add(1);
    m_signal.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool CPrototypePool::StartBatch(uint32_t it, const CNeuralNetwork& net)
{
    // The next slot may still hold a batch in work (its worker preempted): never wait.
    CSlot& slot = *m_slots[m_nextSlot];
    if (!slot.done.load(std::memory_order_acquire))
        return false;
    CopyStepState(net, slot.net);
    slot.first = it;
    slot.count = 0;
    slot.done.store(false, std::memory_order_relaxed);
    m_open = m_nextSlot;
    m_nextSlot = (m_nextSlot + 1) % static_cast<uint32_t>(m_slots.size());
    return true;
}

uint32_t CPrototypePool::BatchSize() const
{
    return Batching() ? m_slots[m_open]->count : 0;
}

bool CPrototypePool::SameSettings(const CNeuralNetwork& net) const
{
    const CNeuralNetwork& s = m_slots[m_open]->net;
    return StepSettings(s) == StepSettings(net) && s.m_changes.size() == net.m_changes.size();
}

void CPrototypePool::AddExample(const float* input, const float* target)
{
    CSlot& slot = *m_slots[m_open];
    std::copy(input, input + m_inputs, slot.inputs.begin() + slot.count * m_inputs);
    std::copy(target, target + m_outputs, slot.targets.begin() + slot.count * m_outputs);
    m_batchOf[slot.first + slot.count] = m_published.load(std::memory_order_relaxed);
    ++slot.count;
}

void CPrototypePool::Publish()
{
    if (!Batching())
        return;
    const uint32_t batch = m_published.load(std::memory_order_relaxed);
    m_batchSlot[batch] = m_open;
    m_open = kNoSlot;
    m_published.store(batch + 1, std::memory_order_release);
    m_signal.fetch_add(1);
    if (m_sleepers.load() != 0)  // a wake-up costs a system call: only for sleepers
        m_signal.notify_all();
}

void CPrototypePool::Measured(uint32_t it, float error)
{
    m_errors[it].store(std::bit_cast<uint32_t>(error), std::memory_order_relaxed);
    m_ready[it].store(true, std::memory_order_release);
}

void CPrototypePool::Complete(uint32_t it)
{
    while (!m_ready[it].load(std::memory_order_acquire)) {
        if (ReplayOne(m_callerSpace))
            continue;
        // Every batch is claimed and this one is not done: replay it here too.
        if (!m_ready[it].load(std::memory_order_acquire))
            Replay(*m_slots[m_batchSlot[m_batchOf[it]]], m_callerSpace);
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

bool CPrototypePool::ReplayOne(CWorkSpace& space)
{
    uint32_t batch = m_claimed.load(std::memory_order_relaxed);
    do {
        if (batch >= m_published.load(std::memory_order_acquire))
            return false;
    } while (!m_claimed.compare_exchange_weak(batch, batch + 1, std::memory_order_acq_rel));
    Replay(*m_slots[m_batchSlot[batch]], space);
    return true;
}

void CPrototypePool::Replay(CSlot& slot, CWorkSpace& space)
{
    CNeuralNetwork& net = space.net;
    CopyStepState(slot.net, net);
    net.m_deltas.resize(net.NeuronCount());
    float error = 0.0f;
    for (uint32_t j = 0; j < slot.count; ++j) {
        // The last iteration's step would only give the next batch's snapshot: left out.
        const bool train = j + 1 < slot.count;
        if (space.steps.Step(net, slot.inputs.data() + j * m_inputs,
                             slot.targets.data() + j * m_outputs, m_rate, m_momentum, train,
                             error))
            Measured(slot.first + j - 1, error);
    }
    if (space.steps.Finish(error))
        Measured(slot.first + slot.count - 1, error);
    slot.done.store(true, std::memory_order_release);  // the slot is free again
}

void CPrototypePool::WorkerLoop()
{
    // Made on this thread, from its own heap: the vectors a replay writes at every step
    // share no cache line with the training thread's.
    CWorkSpace space(m_model);
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (ReplayOne(space))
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
