// The gesture model: the network that names strokes, how it is trained from the menu, and
// how a stroke becomes a name. Every caller (the window, plimo-cli, the recipe, the
// benchmarks and the tests) goes through these, so that they name and train alike.
//
// How a stroke becomes a name:
//   1. the pen's points, consecutive duplicates dropped (CStrokeRecord::m_points);
//   2. NormalizeStroke resamples them to 17 points and describes the 16 segments by their
//      cosines and sines: 32 features (fewer than two points: no stroke, nothing named);
//   3. Classify runs the 32-32-29 network on the features: 29 outputs, one per gesture;
//   4. the first of the largest outputs is the gesture (BestOutput), named by GestureName.
#pragma once

#include <cstdint>
#include <optional>

#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "net/vectors.h"

struct CStrokeRecord;

// The network's shape: 3 layers, 32 inputs (the features), 32 hidden units, 29 outputs.
constexpr int kGestureLayers = 3;
constexpr int kHiddenUnits = 32;

// A fresh gesture network, every weight zero.
CNeuralNetwork MakeGestureNetwork();

// Throws std::logic_error unless `net` has 32 inputs and 29 outputs.
void RequireGestureShape(const CNeuralNetwork& net);

// Initial weights of every training run are drawn in [-kInitialWeightLimit, kInitialWeightLimit].
constexpr float kInitialWeightLimit = 0.25f;

// The training run of the window's menu command (and plimo-cli train's default recipe).
struct CTrainingSettings {
    uint32_t iterations;
    double rate;
    double momentum;
};
inline constexpr CTrainingSettings kMenuTraining = {7000, 0.9, 0.5};

// The 32 features of gesture `id`'s clean prototype: cosines then sines of its 16 angles.
void EncodePrototype(GestureId id, FloatVector& input);

// What the network said about one stroke.
struct CRecognition {
    GestureId id = -1;      // the largest output's gesture; -1 when the stroke had fewer
                            // than two points
    float best = 0.0f;      // its output
    float second = 0.0f;    // the second largest output
    bool rejected = false;  // the stroke is named nothing although it had a direction

    // The gesture named, or nothing (no stroke, or rejected).
    std::optional<GestureId> Gesture() const
    {
        if (id < 0 || rejected)
            return std::nullopt;
        return id;
    }
};

// "I don't know": a stroke is rejected when it is too small to carry a direction (its
// bounding box under kMinRejectExtent pixels both ways) or its confidence is under
// kMinConfidence. The confidence weighs two opinions. The network's: its largest output, which
// the real-strokes recipe trains to be low on synthetic non-gestures, and its second largest,
// which stays high when a stroke lies between two gestures and low when it is none. The
// stroke's own: how far its directions are from the named gesture's prototype path, seen on
// the 16 normalized segments (WarpedPrototypeDistance) and on the raw points resampled to 17
// evenly spaced ones, which keep the lengths of the parts that normalization gives up
// (EvenPrototypeDistance), and how often the raw stroke crosses itself beyond what the
// prototype path does (ExtraCrossings): loops and curls are what letters have and gestures do
// not. The log of the confidence is
//   ln(best) + kSecondWeight * ln(second) - warp / kWarpScale - even / kEvenWarpScale
//     - kCrossingCost * min(extra crossings, kMaxCountedCrossings)
// (outputs under kOutputFloor count as kOutputFloor). The weights come from a logistic fit of
// real labelled gesture strokes against the development half of the real non-gestures, made
// with the real-strokes recipe's weights, and the threshold is set on the labelled strokes so
// that about 1.75 in 100 of the worse set are rejected, leaving room under 2 in 100 for sets
// not seen here (bench/rejection_curve.cpp measures and fits both). Rejection is opt-in:
// callers that do not ask for it get the largest output's gesture, always.
constexpr int kMinRejectExtent = 4;
constexpr double kSecondWeight = 0.245;
constexpr double kWarpScale = 59.0;
constexpr double kEvenWarpScale = 19.0;
constexpr double kCrossingCost = 0.875;
constexpr int kMaxCountedCrossings = 3;
constexpr double kOutputFloor = 1e-6;
constexpr double kMinConfidence = 0.01;

// The mean angle, in degrees, between the 16 segment directions of normalized `features`
// (cosines then sines) and those of gesture `id`'s clean prototype once the two are aligned by
// dynamic time warping: each segment is matched, in order, to prototype segments at most
// kWarpWindow places from its own, and the cheapest alignment's summed angles are divided by
// 16. A stroke whose parts are longer or shorter than the prototype's is still near it; one
// that bends where the prototype does not is far.
constexpr int kWarpWindow = 3;
double WarpedPrototypeDistance(const FloatVector& features, GestureId id);

// The same distance for the `count` raw points of a stroke (at least two distinct ones)
// resampled to 17 points evenly spaced along the path: its 16 segments are of equal length,
// so a stroke whose parts are in other proportions than the prototype's is farther.
double EvenPrototypeDistance(const CPoint* points, size_t count, GestureId id);

// How many more times the `count` raw points of a stroke, resampled to kCrossingPoints
// points evenly spaced along the path, cross themselves than gesture `id`'s prototype path
// (its 16 segments of equal length) resampled alike (0 when fewer). Crossings between two
// segments that both lie within kCrossingEndSegments of an end are not counted (a closed
// figure's ends overlap, a hook at an end folds over), nor those of two segments running more
// than kRetraceAngle degrees apart (a line drawn back over itself wavers across it).
constexpr int kCrossingPoints = 33;
constexpr int kCrossingEndSegments = 5;
constexpr double kRetraceAngle = 150.0;
int ExtraCrossings(const CPoint* points, size_t count, GestureId id);

// The larger of the width and height of the bounding box of `count` points (0 for none).
int StrokeExtent(const CPoint* points, size_t count);

// What rejection weighs about one stroke named `r.id` (see above).
struct CRejectionMeasures {
    int extent = 0;          // StrokeExtent of the raw points
    double best = 0.0;       // the largest output
    double second = 0.0;     // the second largest
    double warp = 0.0;       // WarpedPrototypeDistance
    double even = 0.0;       // EvenPrototypeDistance
    int crossings = 0;       // ExtraCrossings
};

// The measures of a stroke named `r` (id 0 ... 28), from its `count` raw points (free of
// consecutive duplicates, at least two) and the 32 normalized `features` the network was
// given (as they were before classification).
CRejectionMeasures MeasureForRejection(const CRecognition& r, const CPoint* points, size_t count,
                                       const FloatVector& features);

// The confidence of naming a stroke with these measures (see above); the size is not part of
// it.
double RecognitionConfidence(const CRejectionMeasures& m);

// Sets `r.rejected` when a stroke with these `count` raw points (free of consecutive
// duplicates) and normalized `features` (the 32 the network was given, as they were before
// classification) and these outputs is to be named nothing (see above). A stroke without a
// direction (id -1) is left as it is.
void ApplyRejection(CRecognition& r, const CPoint* points, size_t count,
                    const FloatVector& features);

// Names a normalized stroke's 32 features and fills `outputs` (29). `features` is the
// forward pass's scratch, as in Classify: it ends holding the hidden layer's outputs.
CRecognition RecognizeFeatures(const CNeuralNetwork& net, FloatVector& features,
                               FloatVector& outputs);

// Normalizes `stroke` (its m_points and m_nPoints set) and names it, applying rejection when
// `reject` is set. A stroke of fewer than two points is left as it was and gets id -1.
// `outputs`, when given, receives the 29 outputs (left as it was for id -1).
CRecognition RecognizeStroke(const CNeuralNetwork& net, CStrokeRecord& stroke, bool reject = false,
                             FloatVector* outputs = nullptr);

// The same for bare points (already free of consecutive duplicates), taken over: pass an
// rvalue and a long stroke is not copied.
CRecognition RecognizePoints(const CNeuralNetwork& net, PointVector points, bool reject = false,
                             FloatVector* outputs = nullptr);
