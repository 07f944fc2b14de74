// The "real-strokes" training recipe.
#include "gesture/real_stroke_training.h"

#include <cmath>

#include "gesture/gesture_model.h"
#include "gesture/non_gesture_synthesis.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {
constexpr double kRateStart = 0.9;            // learning rate of the first step ...
constexpr double kRateEnd = 0.02;             // ... falling exponentially to this one
constexpr double kMomentum = 0.5;
constexpr int kCleanShare = 5;                // in 100 examples, clean prototypes
constexpr int kNonGestureShare = 40;          // in 100 examples, non-gestures (all low)
// Gestures people seldom draw, and whose shapes lie between common ones (a sloppy W passes
// for a wave, a rectangle drawn quickly for right-left): drawn as examples a quarter as often
// as the others (kRareKeep in 100 of their draws are kept, the others drawn again, at most
// kMaxRedraws times), so that a stroke between a common and a rare gesture is named the
// common one. Their clean prototypes are still named as themselves (the final check).
constexpr const char* kRareGestures[] = {"right-left", "left-right", "up-left",
                                         "down-left cross", "down-right cross", "helix",
                                         "hour-glass", "wave"};
constexpr int kRareKeep = 25;
constexpr int kMaxRedraws = 8;
constexpr int kMaxCleanPasses = 1000;         // final check: passes at most ...
constexpr double kCleanPassRate = 0.05;       // ... at this learning rate
constexpr uint32_t kProgressEvery = 4096;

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

}  // namespace

GestureId RealStrokeExample(const CNeuralNetwork& net, FloatVector& input, FloatVector& target)
{
    RequireGestureShape(net);
    CRandomSource& random = RandomSource();
    const int kind = random.Next() % 100;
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
    GestureId c = random.Next() % kGestureCount;
    for (int redraw = 0; redraw < kMaxRedraws && IsRare(c) && random.Next() % 100 >= kRareKeep;
         ++redraw)
        c = random.Next() % kGestureCount;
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
    FloatVector input(kFeatureCount);
    FloatVector target(kGestureCount);
    const double decay = std::log(kRateEnd / kRateStart);
    for (uint32_t i = 0; i < examples; ++i) {
        const double rate = kRateStart * std::exp(decay * (static_cast<double>(i) / examples));
        RealStrokeExample(net, input, target);
        net.TrainExample(input, target, rate, kMomentum);
        if (progress && (i + 1) % kProgressEvery == 0)
            progress(i + 1, examples);
    }
    result.examples = examples;

    // Final check: a clean prototype named as another gesture gets extra passes over all
    // 29 clean prototypes until each is named as itself.
    while ((result.cleanCorrect = CleanPrototypesCorrect(net)) < kGestureCount &&
           result.cleanPasses < kMaxCleanPasses) {
        for (GestureId id = 0; id < kGestureCount; ++id) {
            EncodePrototype(id, input);
            SetTarget(net, id, target);
            net.TrainExample(input, target, kCleanPassRate, kMomentum);
        }
        ++result.cleanPasses;
    }
    if (progress)
        progress(examples, examples);
    return result;
}
