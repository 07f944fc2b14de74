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

#include <cstdlib>

#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/non_gesture_synthesis.h"
#include "gesture/synthesis_draws.h"
#include "gesture/prototype_pool.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {
// EXPERIMENT: parameters from the environment (temporary).
double X(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atof(v) : fallback;
}
const double xWd = X("X_WD", 0.0);            // L2 decay per unit rate
const int xWdLayers = int(X("X_WDL", 0));     // 0 both layers, 1 input layer only
const double xMaxNorm = X("X_MAXNORM", 0.0);  // max norm of a neuron's incoming weights
const double xHigh = X("X_HIGH", 1.0);
const double xLow = X("X_LOW", 0.0);
const double xNonLow = X("X_NLOW", 0.0);
const double xSeFrom = X("X_SEFROM", 2.0);   // share of the run after which squared error
const double xSeRate = X("X_SERATE", 1.0);
const double xNoiseShare = X("X_NOISE", 0.0);  // share of examples with Gaussian noise
const double xNoiseSd = X("X_NOISESD", 0.1);
const double xDropShare = X("X_DROP", 0.0);    // share of examples with dropped segments
const int xDropMax = int(X("X_DROPN", 2));
const double xCurrEnd = X("X_CURREND", 0.0);   // share of the run with default-kind examples
const double xCurrShare = X("X_CURRSHARE", 1.0);  // of the gesture examples then
const double xCurrAmp = X("X_CURRAMP", 45.0);
const double xCurrDecay = X("X_CURRDECAY", 2.0);
const double xRateEnd = X("X_RATEEND", 0.005);
const double xMomentum = X("X_MOM", 0.5);
const double xDistill = X("X_DIST", 0.0);   // share of the target from the default run's net
const int xDistNon = int(X("X_DISTNON", 0));
const int xWarm = int(X("X_WARM", 0));
const int xDistAgree = int(X("X_DISTAGREE", 0));
const int xDistKeep = int(X("X_DISTKEEP", 0));  // the label's own target stays high
const double xDistCap = X("X_DISTCAP", 1.0);
const int xTeachIt = int(X("X_TEACHIT", 7000));
const double xMix = X("X_MIX", 0.0);        // share of examples mixed with the one before
const double xMixMax = X("X_MIXMAX", 0.5);  // the partner's weight, uniform up to this
const int xMixNon = int(X("X_MIXNON", 1));  // partners may be non-gestures
uint64_t Mix64(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
const double xDistFrom = X("X_DISTFROM", 0.0);
const double xDistTo = X("X_DISTTO", 1.0);
const double xRseg = X("X_RSEG", 0.0);       // share of examples with random segments
const int xRsegMax = int(X("X_RSEGN", 3));
const int xRsegEnd = int(X("X_RSEGEND", 0));  // 1: the segments at the ends
const int xRsegNon = int(X("X_RSEGNON", 0));  // also non-gestures
CNeuralNetwork* g_teacher = nullptr;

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
constexpr int kMaxRedraws = 8;
constexpr int kMaxCleanPasses = 3000;         // final check: passes at most ...
constexpr double kCleanPassRate = 0.05;       // ... at this learning rate
constexpr uint32_t kProgressEvery = 4096;
constexpr uint32_t kBatchExamples = 2048;     // examples made together while the last train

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
        const GestureId c = RealStrokeExample(m_net, out.input, out.target);
        Augment(c, static_cast<double>(i) / m_examples, out);
        const double at = static_cast<double>(i) / m_examples;
        if (g_teacher && (c >= 0 || xDistNon) && at >= xDistFrom && at < xDistTo) {
            thread_local FloatVector scratch, outs;
            scratch = out.input;
            outs.resize(kGestureCount);
            g_teacher->Classify(scratch, outs);
            if (xDistAgree && c >= 0 && BestOutput(outs) != c)
                return;
            for (int k = 0; k < kGestureCount; ++k)
                if (!(xDistKeep && k == c))
                    out.target[k] = static_cast<float>((1.0 - xDistill) * out.target[k] +
                                                       std::min(xDistCap, xDistill * outs[k]));
        }
    }

    // EXPERIMENT
    static void Augment(GestureId c, double progress, CExample& out)
    {
        using namespace synthesis;
        if (xRseg > 0 && (c >= 0 || xRsegNon) && Chance(xRseg)) {
            const int n = 1 + SynthesisDraw() % xRsegMax;
            const bool head = SynthesisDraw() % 2 == 0;
            for (int k = 0; k < n; ++k) {
                int s = SynthesisDraw() % kSegmentCount;
                if (xRsegEnd)
                    s = head ? k : kSegmentCount - 1 - k;
                EncodeDirection(static_cast<float>(Uniform(0.0, 360.0)),
                                static_cast<size_t>(s), out.input);
            }
        }
        if (c < 0) {
            for (float& t : out.target)
                t = static_cast<float>(xNonLow);
            return;
        }
        for (float& t : out.target)
            t = static_cast<float>(xLow);
        out.target[c] = static_cast<float>(xHigh);
        if (progress < xCurrEnd && Chance(xCurrShare)) {
            const double h = xCurrAmp * std::exp(-xCurrDecay * progress / xCurrEnd);
            float angles[kSegmentCount];
            for (int s = 0; s < kSegmentCount; ++s) {
                angles[s] = PrototypeAngle(c, s);
                if (SynthesisDraw() % 100 >= 51)
                    angles[s] = static_cast<float>(angles[s] + Symmetric(h));
            }
            EncodeDirections(angles, out.input);
        }
        if (xNoiseShare > 0 && Chance(xNoiseShare)) {
            for (float& v : out.input) {
                // Box-Muller
                const double u1 = (SynthesisDraw() + 1.0) / 32768.0, u2 = Unit();
                v += static_cast<float>(xNoiseSd * std::sqrt(-2.0 * std::log(u1)) *
                                        std::cos(6.283185307179586 * u2));
            }
        }
        if (xDropShare > 0 && Chance(xDropShare)) {
            const int n = 1 + SynthesisDraw() % xDropMax;
            for (int k = 0; k < n; ++k) {
                const int s = SynthesisDraw() % kSegmentCount;
                out.input[s] = 0.0f;
                out.input[kSegmentCount + s] = 0.0f;
            }
        }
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
    CNeuralNetwork teacher = MakeGestureNetwork();
    if (xDistill > 0 || xWarm) {
        const CRandomSource saved = RandomSource();
        RandomSource().Reset();
        CNoChart chart;
        teacher.Train(chart, static_cast<uint32_t>(xTeachIt), kMenuTraining.rate,
                      kMenuTraining.momentum);
        RandomSource() = saved;
        if (xWarm)
            net.m_weights = teacher.m_weights;
        if (xDistill > 0)
            g_teacher = &teacher;
    }
    net.m_pfnDerivative = LogisticDerivative;
    net.m_pfnActivation = Logistic;
    net.m_nIterations = examples;

    CRealStrokeResult result;
    CExampleMaker maker(net, examples);
    FloatVector input(kFeatureCount);
    FloatVector target(kGestureCount);
    const double decay = std::log(xRateEnd / kRateStart);
    const CStepRule seRule{OutputLoss::SquaredError, kRule.firstLayerRate};
    for (uint32_t first = 0; first < examples; first += kBatchExamples) {
        const std::vector<CExample>& batch = maker.Batch(first);
        for (uint32_t k = 0; k < batch.size(); ++k) {
            const uint32_t i = first + k;
            const double rate =
                kRateStart * std::exp(decay * (static_cast<double>(i) / examples));
            const bool se = static_cast<double>(i) >= xSeFrom * examples;
            const uint64_t h = Mix64(i);
            bool mixed = false;
            if (xMix > 0 && k > 0 && (h & 0xffff) < xMix * 65536.0) {
                const CExample& b = batch[k - 1];
                const bool partnerNon = *std::max_element(b.target.begin(), b.target.end()) <
                                        0.5f;
                if (xMixNon || !partnerNon) {
                    const double l = xMixMax * static_cast<double>((h >> 16) & 0xffff) / 65536.0;
                    for (int f = 0; f < kFeatureCount; ++f)
                        input[f] = static_cast<float>((1 - l) * batch[k].input[f] +
                                                      l * b.input[f]);
                    for (int g = 0; g < kGestureCount; ++g)
                        target[g] = static_cast<float>((1 - l) * batch[k].target[g] +
                                                       l * b.target[g]);
                    mixed = true;
                }
            }
            net.TrainExample(mixed ? input : batch[k].input, mixed ? target : batch[k].target,
                             se ? rate * xSeRate : rate, xMomentum, se ? seRule : kRule);
            if (xWd > 0) {
                const float keep = static_cast<float>(1.0 - rate * xWd);
                const size_t end = xWdLayers == 1 ? size_t{32 * 33} : net.m_weights.size();
                for (size_t w = 0; w < end; ++w)
                    if (w % 33 != 0)
                        net.m_weights[w] *= keep;
            }
            if (progress && (i + 1) % kProgressEvery == 0)
                progress(i + 1, examples);
        }
        if (xMaxNorm > 0) {
            for (size_t n = 0; n < net.m_weights.size(); n += 33) {
                double sum = 0;
                for (size_t w = n + 1; w < n + 33; ++w)
                    sum += double(net.m_weights[w]) * net.m_weights[w];
                if (std::sqrt(sum) > xMaxNorm)
                    for (size_t w = n + 1; w < n + 33; ++w)
                        net.m_weights[w] = float(net.m_weights[w] * xMaxNorm / std::sqrt(sum));
            }
        }
    }
    result.examples = examples;
    g_teacher = nullptr;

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
