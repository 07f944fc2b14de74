// Constants and small steps shared by the training run and the error measure, in both
// their fast and their in-order forms.
#pragma once

#include <cstdint>
#include <vector>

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

// The squared errors of the prototypes from the outputs of fast::BatchForward on
// PrototypeRows (`outputRows`: the output layer's first row, lane i holding gesture i):
// squares[kBatchLanes k + i] = double(e) * double(e), where e = output k of gesture i - t
// (t = `high` for k == i, `low` otherwise).
constexpr size_t kPrototypeSquares = size_t{kGestureCount} * fast::kBatchLanes;
void PrototypeSquares(const float* outputRows, float high, float low, double* squares);

// PrototypeError's sum of those squares, gesture by gesture and output by output: 0.0 +
// the square of (gesture 0, output 0) + (0, 1) + ... + (28, 28), in double, in that order.
// The chain of additions can be advanced by fast::BatchForward, between the sums of the
// next forward pass.
class CSquaresSum {
public:
    // Starts the sum over `squares` (kept, not copied).
    void Start(const double* squares);
    // The chain for BatchForward to advance.
    fast::CAdditionChain* Chain() { return &m_chain; }
    // Adds what is left and returns the error, RootMeanSquare of the sum.
    float Finish();
    bool Started() const { return m_chain.values != nullptr; }

private:
    fast::CAdditionChain m_chain;
};

// The batched step of a training run: one fast::BatchForward of the 29 prototypes and the
// iteration's example (lane kExampleLane) on the network's weights as they lie. The
// prototypes' lanes give the error of those weights (PrototypeError's bits), the example's
// lane the outputs its back-propagation step starts from. The error's chain of additions is
// advanced during the next Step's pass, so each Step finishes the error of the one before.
class CBatchedSteps {
public:
    CBatchedSteps();
    // The pass for `input` on `net` (of the gesture model's shape, which fast::CanTrain
    // with `input` and `target`), then, when `train`, the step on `net`. Returns whether a
    // previous Step's error was pending, and then that error in `previous`.
    bool Step(CNeuralNetwork& net, const float* input, const float* target, double rate,
              double momentum, bool train, float& previous);
    // Finishes the last Step's error; false when none is pending.
    bool Finish(float& error);

private:
    std::vector<float> m_rows;  // PrototypeRows with the example in its lane
    std::vector<float> m_outs;
    std::vector<double> m_squares[2];  // the pending sum reads one while a pass fills the other
    std::vector<float> m_exampleOuts;
    CSquaresSum m_pending;
    size_t m_buffer = 0;
};

// PrototypeError of `net` (of the gesture model's shape, which CForwardWeights::Supports)
// through one fast::BatchForward of PrototypeRows; `outs` and `squares` are work space.
float BatchPrototypeError(const CNeuralNetwork& net, std::vector<float>& outs,
                          std::vector<double>& squares);

// float(sqrt(sum / double(outputs * outputs))).
float RootMeanSquare(double sum, int outputs);

}  // namespace training
