// Constants and small steps shared by the training run and the error measure, in both
// their fast and their in-order forms.
#pragma once

#include <cstdint>

#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "net/fast_net.h"
#include "net/neural_network.h"

namespace training {

constexpr float kChartScale = 10.0f;          // pixels per unit of summed error
constexpr uint32_t kMaxIterations = 65535;    // the iteration counter is 16-bit

// Throws std::invalid_argument when `iterations` exceeds the 16-bit counter's range.
void CheckIterations(uint32_t iterations);

// The undisturbed prototype of gesture `id` encoded as the network's input: 16 cosines,
// then 16 sines, exactly as EncodeDirections gives them.
const float* PrototypeInput(GestureId id);

// The undisturbed prototypes as the input rows of fast::BatchForward: row k holds input k of
// gesture 0 ... 28 in lanes 0 ... 28 and 0 in the other lanes.
const float* PrototypeRows();
// The lane in which the training run adds its example to the prototypes' batch.
constexpr size_t kExampleLane = kGestureCount;

// The squared errors of the prototypes, in the order PrototypeError adds them, from the
// outputs of fast::BatchForward on PrototypeRows (`outputRows`: the output layer's first
// row, lane i holding gesture i): squares[29 i + k] = double(e) * double(e), where
// e = output k of gesture i - t (t = `high` for k == i, `low` otherwise).
void PrototypeSquares(const float* outputRows, float high, float low, double* squares);
// RootMeanSquare of the sum 0.0 + squares[0] + squares[1] + ... in order (841 squares).
float PrototypeSquaresError(const double* squares);
constexpr size_t kPrototypeSquares = size_t{kGestureCount} * kGestureCount;

// Every prototype's forward pass on `weights` (a network of the gesture model's shape) and
// the RMS error of their outputs, as PrototypeError computes it. `rows` is work space.
float PrototypePassesError(const fast::CForwardWeights& weights, float high, float low,
                           FloatVector& rows, fast::CForwardScratch (&scratch)[2]);

// sum = sum + double(e) * double(e) for e = output[k] - t over k = 0 ... outputs - 1 in
// order, where t is `high` for k == id and `low` otherwise.
double AddSquaredErrors(double sum, GestureId id, const float* output, int outputs, float high,
                        float low);

// float(sqrt(sum / double(outputs * outputs))).
float RootMeanSquare(double sum, int outputs);

}  // namespace training
