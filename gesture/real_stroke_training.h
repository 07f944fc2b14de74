// The "real-strokes" training recipe: the same 32-32-29 network, trained on synthetic pen
// strokes (gesture/stroke_synthesis.h) passed through NormalizeStroke like strokes from the
// pen, so that it names real strokes as well as the clean prototypes.
#pragma once

#include <cstdint>
#include <functional>

#include "gesture/gestures.h"
#include "net/neural_network.h"

// Training steps of the recipe.
constexpr uint32_t kRealStrokeExamples = 2000000;

// Called every few thousand steps and at the end: (steps done, steps in all).
using RealStrokeProgress = std::function<void(uint32_t done, uint32_t total)>;

// What a run did.
struct CRealStrokeResult {
    uint32_t examples = 0;  // training steps on synthetic examples
    int cleanPasses = 0;    // passes over the clean prototypes the final check added
    int cleanCorrect = 0;   // clean prototypes named as themselves at the end (29 = all)
};

// One training example of the recipe: a random gesture, usually as the features of a
// synthetic stroke, sometimes as its clean prototype, or a synthetic non-gesture. Returns the
// gesture, or -1 for a non-gesture; fills `input` (32 entries) and `target` (29: m_fHigh for
// the gesture, m_fLow elsewhere; m_fLow everywhere for a non-gesture, so that the network
// learns to answer weakly on what is no gesture). Draws from SynthesisDraw().
GestureId RealStrokeExample(const CNeuralNetwork& net, FloatVector& input, FloatVector& target);

// How many of the 29 clean prototypes the network names as themselves.
int CleanPrototypesCorrect(const CNeuralNetwork& net);

// Randomises the weights and trains `net` (32-32-29) for `examples` steps with a decaying
// learning rate, then makes sure every clean prototype is named as itself. The examples are
// synthesised on TrainingThreads() threads, each from a stream keyed by the run and its
// number; the weights and the run's key come from RandomSource(): the same start state gives
// the same weights, bit for bit, for every thread count.
CRealStrokeResult TrainRealStrokes(CNeuralNetwork& net, uint32_t examples = kRealStrokeExamples,
                                   const RealStrokeProgress& progress = {});
