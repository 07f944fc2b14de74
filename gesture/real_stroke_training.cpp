// The "real-strokes" training recipe.
//
// Example i of a run draws from a synthesis stream of its own (CSynthesisStream), keyed by
// the run's key and i; the run's key is two draws of RandomSource() taken after the weights
// are randomised. The examples therefore do not depend on which thread makes them, nor in
// what order: worker threads synthesise a batch of examples while this thread trains on the
// previous one, in example order, and every thread count gives the same weights, bit for
// bit, and leaves RandomSource() at the same place.
#include "gesture/real_stroke_training.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "gesture/gesture_model.h"
#include "gesture/non_gesture_synthesis.h"
#include "gesture/prototype_pool.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {
// The output layer follows the cross-entropy's gradient (delta = target - output): where an
// output is saturated at the wrong end, e.g. a stroke named confidently as its neighbour,
// the squared error's delta all but vanishes with f'(y), and the cross-entropy's does not.
// Its deltas are at least 4 times the squared error's (f' is at most 1/4), hence the
// lower rates. The input layer's weights learn at a quarter of the rate: on real strokes
// that names about half a point more than the full rate, and twice the rate a point fewer.
constexpr CStepRule kRule{OutputLoss::CrossEntropy, 0.25};
constexpr double kRateStart = 0.3;            // learning rate of the first step ...
constexpr double kRateEnd = 0.005;            // ... falling exponentially to this one
constexpr double kMomentum = 0.5;
constexpr int kCleanShare = 5;                // in 100 examples, clean prototypes
constexpr int kNonGestureShare = 40;          // in 100 examples, non-gestures (all low)
// Gestures people seldom draw, and whose shapes lie between common ones (a sloppy W passes
// for a wave, a rectangle drawn quickly for right-left, a line with a flick back at either
// end for up-down or down-up): drawn as examples a quarter as often
// as the others (kRareKeep in 100 of their draws are kept, the others drawn again, at most
// kMaxRedraws times), so that a stroke between a common and a rare gesture is named the
// common one. Their clean prototypes are still named as themselves (the final check).
constexpr const char* kRareGestures[] = {"up-down",         "down-up",          "right-left",
                                         "left-right",      "up-left",          "down-left cross",
                                         "down-right cross", "helix",           "hour-glass",
                                         "wave"};
constexpr int kRareKeep = 25;
// Lines (up, down, right, left) drawn more often: kLineShare in 100 gesture examples are one of
// them, whatever gesture was drawn. The default run's looser boundary around them, bought as
// a prior: a "1" whose tail pulls it towards down-right, or a sparse line whose ends wander,
// is still named a line.
constexpr int kLineShare = 15;
// The down-left cross, seldom drawn (above), is drawn in kCrossShare in 1000 gesture examples
// whatever gesture was drawn, so that it keeps its real strokes beside the lines' prior.
constexpr int kCrossShare = 5;
// Mixing: kMixShare of the examples are blended, input and target alike, with the example
// before them in the batch when that one is a gesture; its weight is uniform in 0 ...
// kMixMax. Which examples and their weights come from a hash of the example's number.
constexpr double kMixShare = 0.15;
constexpr double kMixMax = 0.5;
// Over the last part of the run (from kSquaredErrorFrom of it) the output layer follows the
// squared error's gradient instead, at kSquaredErrorRate times the rate: it settles the
// boundaries the cross-entropy has drawn without pushing confident outputs further.
constexpr double kSquaredErrorFrom = 0.8;
constexpr double kSquaredErrorRate = 2.0;
constexpr CStepRule kEndRule{OutputLoss::SquaredError, kRule.firstLayerRate};
constexpr int kMaxRedraws = 8;
constexpr int kMaxCleanPasses = 3000;         // final check: passes at most ...
constexpr double kCleanPassRate = 0.05;       // ... at this learning rate
constexpr uint32_t kProgressEvery = 4096;
constexpr uint32_t kBatchExamples = 2048;     // examples made together while the last train

// A 64-bit mix of n (the finaliser of splitmix64): the mixing's draws for example n.
uint64_t HashOf(uint64_t n)
{
    n += 0x9e3779b97f4a7c15ull;
    n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9ull;
    n = (n ^ (n >> 27)) * 0x94d049bb133111ebull;
    return n ^ (n >> 31);
}

bool IsRare(GestureId id)
{
    for (const char* name : kRareGestures)
        if (id == FindGesture(name))
            return true;
    return false;
}

void SetTarget(const CNeuralNetwork& net, GestureId id, FloatVector& target)
{
    target.assign(net.OutputSize(), net.m_fLow);
    target[id] = net.m_fHigh;
}

struct CExample {
    FloatVector input;
    FloatVector target;
};

// Whether an example is a gesture's (a non-gesture's targets are all low).
bool IsGesture(const CExample& example)
{
    return *std::max_element(example.target.begin(), example.target.end()) >= 0.5f;
}

// Makes the examples of a run batch by batch: Batch(first) returns examples first ...
// first + kBatchExamples - 1 (fewer at the end) and starts making the next batch on the
// worker threads, which this thread joins once it has trained on the batch returned.
class CExampleMaker {
public:
    CExampleMaker(const CNeuralNetwork& net, uint32_t examples)
        : m_net(net), m_examples(examples)
    {
        const uint64_t high = static_cast<uint64_t>(RandomSource().Next());
        m_key = (high << 15 | static_cast<uint64_t>(RandomSource().Next())) << 32;
        const unsigned helpers = TrainingThreads() - 1;
        try {
            for (unsigned t = 0; t < helpers; ++t)
                m_threads.emplace_back([this] { HelperLoop(); });
        } catch (const std::system_error&) {
            // A thread refused (a process limit reached): the run goes on with the helpers
            // that started, or on this thread alone. Every example comes from its own stream,
            // so the examples are the same.
        } catch (...) {
            StopHelpers();  // the started helpers end before the throw
            throw;
        }
    }

    ~CExampleMaker() { StopHelpers(); }

    // Threads making examples, this one included.
    unsigned Threads() const { return 1 + static_cast<unsigned>(m_threads.size()); }

    const std::vector<CExample>& Batch(uint32_t first)
    {
        if (first == 0)
            Start(0);
        Finish();  // batch `first`, started by the previous call (or just now)
        std::swap(m_ready, m_making);
        if (first + kBatchExamples < m_examples)
            Start(first + kBatchExamples);
        return m_ready;
    }

private:
    void StopHelpers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    // Example `i` into `out`, from its own synthesis stream.
    void Make(uint32_t i, CExample& out) const
    {
        const CSynthesisStream use(m_key | i);
        RealStrokeExample(m_net, out.input, out.target);
    }

    void Start(uint32_t first)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_making.resize(std::min(kBatchExamples, m_examples - first));
        m_first = first;
        m_next = 0;
        m_done = 0;
        m_open = true;
        ++m_generation;
        m_wake.notify_all();
    }

    // Makes examples of the batch being made until none is left.
    void Work()
    {
        for (uint32_t k; (k = m_next.fetch_add(1)) < m_making.size();) {
            Make(m_first + k, m_making[k]);
            if (m_done.fetch_add(1) + 1 == m_making.size()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_finished.notify_all();
            }
        }
    }

    // Helps make the batch, then waits until it is made and no helper is still at it, and
    // closes it: a helper that wakes only now (one the scheduler kept off the whole batch)
    // waits for the next Start, so that nothing a helper reads changes under it (the swap in
    // Batch, the next Start's resize and counters).
    void Finish()
    {
        Work();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done.load() == m_making.size() && m_busy == 0; });
        m_open = false;
    }

    void HelperLoop()
    {
        uint64_t seen = 0;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || (m_open && m_generation != seen); });
                if (m_stop)
                    return;
                seen = m_generation;
                ++m_busy;
            }
            Work();
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_busy;
            m_finished.notify_all();
        }
    }

    const CNeuralNetwork& m_net;  // read for its shape and targets only
    const uint32_t m_examples;
    uint64_t m_key = 0;           // the run's key (high 30 bits); example i's stream: key | i
    std::vector<CExample> m_ready, m_making;
    uint32_t m_first = 0;
    std::atomic<uint32_t> m_next{0}, m_done{0};
    uint64_t m_generation = 0;  // batches started
    unsigned m_busy = 0;        // helpers making examples of the current batch
    bool m_open = false;        // a batch is being made: helpers may join it
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    std::vector<std::thread> m_threads;
};

}  // namespace

GestureId RealStrokeExample(const CNeuralNetwork& net, FloatVector& input, FloatVector& target)
{
    RequireGestureShape(net);
    const int kind = SynthesisDraw() % 100;
    if (kind >= 100 - kNonGestureShare) {
        CStrokeRecord stroke;
        stroke.m_points = SynthesizeNonGesture();
        stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
        if (stroke.NormalizeStroke()) {
            input = stroke.m_features;
            target.assign(net.OutputSize(), net.m_fLow);
            return -1;
        }
    }
    GestureId c = SynthesisDraw() % kGestureCount;
    for (int redraw = 0; redraw < kMaxRedraws && IsRare(c) && SynthesisDraw() % 100 >= kRareKeep;
         ++redraw)
        c = SynthesisDraw() % kGestureCount;
    if (SynthesisDraw() % 100 < kLineShare) {
        static const GestureId kLines[] = {FindGesture("up"), FindGesture("down"),
                                           FindGesture("right"), FindGesture("left")};
        c = kLines[SynthesisDraw() % 4];
    }
    static const GestureId cross = FindGesture("down-left cross");
    if (SynthesisDraw() % 1000 < kCrossShare)
        c = cross;
    if (kind < kCleanShare) {
        EncodePrototype(c, input);
    } else {
        CStrokeRecord stroke;
        stroke.m_points = SynthesizeStroke(c);
        stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
        stroke.NormalizeStroke();  // a synthetic stroke always has two points or more
        input = stroke.m_features;
    }
    SetTarget(net, c, target);
    return c;
}

int CleanPrototypesCorrect(const CNeuralNetwork& net)
{
    RequireGestureShape(net);
    int correct = 0;
    FloatVector input;
    FloatVector outputs;
    for (GestureId id = 0; id < kGestureCount; ++id) {
        EncodePrototype(id, input);
        correct += RecognizeFeatures(net, input, outputs).id == id;
    }
    return correct;
}

CRealStrokeResult TrainRealStrokes(CNeuralNetwork& net, uint32_t examples,
                                   const RealStrokeProgress& progress)
{
    RequireGestureShape(net);
    net.m_deltas.assign(net.NeuronCount(), 0.0f);
    net.m_changes.assign(net.m_weights.size(), 0.0f);  // a fresh run: no momentum memory
    net.RandomizeWeights(-kInitialWeightLimit, kInitialWeightLimit);
    net.m_pfnDerivative = LogisticDerivative;
    net.m_pfnActivation = Logistic;
    net.m_nIterations = examples;

    CRealStrokeResult result;
    CExampleMaker maker(net, examples);
    NoteRunThreads(maker.Threads());
    FloatVector input(kFeatureCount);
    FloatVector target(kGestureCount);
    CExample mixed{FloatVector(kFeatureCount), FloatVector(kGestureCount)};
    const double decay = std::log(kRateEnd / kRateStart);
    for (uint32_t first = 0; first < examples; first += kBatchExamples) {
        const std::vector<CExample>& batch = maker.Batch(first);
        for (uint32_t k = 0; k < batch.size(); ++k) {
            const uint32_t i = first + k;
            const double rate =
                kRateStart * std::exp(decay * (static_cast<double>(i) / examples));
            const bool end = static_cast<double>(i) >= kSquaredErrorFrom * examples;
            const CExample* example = &batch[k];
            const uint64_t h = HashOf(i);
            if (k > 0 && (h & 0xffff) < kMixShare * 65536.0 && IsGesture(batch[k - 1])) {
                const CExample& partner = batch[k - 1];
                const double weight = kMixMax * static_cast<double>((h >> 16) & 0xffff) / 65536.0;
                for (int f = 0; f < kFeatureCount; ++f)
                    mixed.input[f] = static_cast<float>((1 - weight) * example->input[f] +
                                                        weight * partner.input[f]);
                for (int g = 0; g < kGestureCount; ++g)
                    mixed.target[g] = static_cast<float>((1 - weight) * example->target[g] +
                                                         weight * partner.target[g]);
                example = &mixed;
            }
            net.TrainExample(example->input, example->target,
                             end ? rate * kSquaredErrorRate : rate, kMomentum,
                             end ? kEndRule : kRule);
            if (progress && (i + 1) % kProgressEvery == 0)
                progress(i + 1, examples);
        }
    }
    result.examples = examples;

    // Final check: a clean prototype named as another gesture gets extra passes over all
    // 29 clean prototypes until each is named as itself.
    while ((result.cleanCorrect = CleanPrototypesCorrect(net)) < kGestureCount &&
           result.cleanPasses < kMaxCleanPasses) {
        for (GestureId id = 0; id < kGestureCount; ++id) {
            EncodePrototype(id, input);
            SetTarget(net, id, target);
            net.TrainExample(input, target, kCleanPassRate, kMomentum, kRule);
        }
        ++result.cleanPasses;
    }
    if (progress)
        progress(examples, examples);
    return result;
}
