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
// The same, taking the points over instead of copying them (a long stroke costs once).
std::optional<GestureId> RecognizePoints(const CNeuralNetwork& net, PointVector&& points);

// Loads the weight file `path` into `net` (throws CWeightFileError as LoadWeights does); a
// file longer than the weights is read as usual and one line on standard error, headed
// "plimo-cli COMMAND:", says how many bytes were ignored.
void LoadWeightFile(CNeuralNetwork& net, const std::string& path, const char* command);
