// Adapting a trained network to one person's hand: a short fine-tuning run of the same
// 32-32-29 network on a few labelled strokes of that person (three of each gesture is
// plenty), so that it learns how this person draws a V narrow or a circle with a tail.
// The weights stay in the usual file; nothing about the network changes but its weights.
//
// One run (constants in gesture/adaptation.cpp):
//   1. the person's strokes are kept as points; a stroke of fewer than two distinct points
//      has no direction and is left out;
//   2. kAdaptationSteps back-propagation steps with momentum and a learning rate falling
//      exponentially, the logistic's derivative lifted off zero so that a stroke named
//      wrong with confidence still teaches; each step's example is, by chance,
//      a. one of the person's strokes, slightly distorted (turned, stretched, sheared,
//         thinned, sometimes retraced at the start, and given a short hook at either end,
//         as the same hand varies from one stroke to the next), then normalized like a
//         stroke from the pen;
//      b. the clean prototype of a random gesture;
//      c. a synthetic pen stroke of a random gesture (gesture/stroke_synthesis.h);
//      b and c rehearse what the network knew, so the gestures the person did not draw and
//      the ways other people draw are not forgotten;
//   3. a final check: while a clean prototype is named as another gesture, one pass over
//      the 29 clean prototypes at the final rate (bounded).
// The random numbers come from RandomSource(), started from its start state for the run
// and put back as it was afterwards: the same strokes and the same weights give the same
// network, bit for bit, whatever the process did before, and the adaptation does not shift
// what a later training run draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "net/vectors.h"

// One labelled stroke of the person: the gesture it was drawn as and its points (window
// coordinates, consecutive duplicates already dropped as the view drops them).
struct CTeachingStroke {
    GestureId gesture = 0;
    PointVector points;
};

// Back-propagation steps of an adaptation.
constexpr uint32_t kAdaptationSteps = 30000;

// What an adaptation did.
struct CAdaptationResult {
    size_t strokes = 0;      // strokes taught
    size_t skipped = 0;      // strokes left out: fewer than two distinct points
    size_t namedBefore = 0;  // taught strokes the network named right before adapting
    size_t namedAfter = 0;   // ... and after
    uint32_t steps = 0;      // back-propagation steps of the run
    int cleanPasses = 0;     // passes over the clean prototypes the final check added
    int cleanCorrect = 0;    // clean prototypes named as themselves at the end (29 = all)
};

// Fine-tunes `net` (32-32-29, trained) on `strokes`. Changes only the network's weights
// (its momentum memory and training fields are left as they were). Throws
// std::invalid_argument, changing nothing, when a stroke names no gesture or no stroke has
// two distinct points.
// `steps` other than kAdaptationSteps are for tests.
CAdaptationResult AdaptNetwork(CNeuralNetwork& net, const std::vector<CTeachingStroke>& strokes,
                               uint32_t steps = kAdaptationSteps);

// How many of `strokes` the network names as the gesture they were drawn as.
size_t CountNamedRight(const CNeuralNetwork& net, const std::vector<CTeachingStroke>& strokes);
