// The recognition road shared by the command-line tools: points → 17 points → 32 features
// → network → the first of the largest outputs.
#pragma once

#include <optional>

#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "net/vectors.h"

// The gesture the network names for `points` (already free of consecutive duplicates), or
// nothing when the stroke is rejected (fewer than two points).
std::optional<GestureId> RecognizePoints(const CNeuralNetwork& net, const PointVector& points);
