// The 29 gestures: names, prototype direction sequences and their encoding.
#pragma once

#include <cstdint>
#include <string>

#include "net/vectors.h"

// Index 0 ... 28 of a gesture; also the index of the network output standing for it.
using GestureId = int;

constexpr int kGestureCount = 29;
constexpr int kSegmentCount = 16;                    // segments of a normalized stroke
constexpr int kFeatureCount = 2 * kSegmentCount;     // 16 cosines, then 16 sines

// Degrees to radians, with pi taken as 3.1415926535.
extern const double kDegreeToRadian;

// The name shown on screen and sent on the bus.
const char* GestureName(GestureId id);
// Ideal direction of segment i (0 ... 15) of gesture `id`, in degrees (0 = down, 90 = right).
float PrototypeAngle(GestureId id, int i);
// The id of a gesture name, or -1.
GestureId FindGesture(const std::string& name);

// The gesture a network's outputs name: the index of the largest output, the first of
// equal maxima winning.
GestureId BestOutput(const FloatVector& outputs);

// input[i] = cos(angle[i]), input[count + i] = sin(angle[i]) for i < count, where count
// is input.size() / 2: cosines first, then sines.
void EncodeDirections(const float* angles, FloatVector& input);
// Segment i's direction alone, as EncodeDirections encodes it: input[i] = cos(angle),
// input[count + i] = sin(angle).
void EncodeDirection(float angle, size_t i, FloatVector& input);
