#include "gesture/training_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "net/simd.h"

namespace training {

void CheckIterations(uint32_t iterations)
{
    if (iterations > kMaxIterations)
        throw std::invalid_argument("at most 65535 training iterations (16-bit counter), not " +
                                    std::to_string(iterations));
}

const float* PrototypeInput(GestureId id)
{
    using Table = std::array<std::array<float, kFeatureCount>, kGestureCount>;
    static const Table table = [] {
        Table t{};
        FloatVector input;
        for (GestureId g = 0; g < kGestureCount; ++g) {
            EncodePrototype(g, input);
            std::copy(input.begin(), input.end(), t[g].begin());
        }
        return t;
    }();
    return table[id].data();
}

const float* PrototypeRows()
{
    using Rows = std::array<std::array<float, fast::kBatchLanes>, kFeatureCount>;
    static const Rows rows = [] {
        Rows r{};
        for (GestureId g = 0; g < kGestureCount; ++g)
            for (int k = 0; k < kFeatureCount; ++k)
                r[k][g] = PrototypeInput(g)[k];
        return r;
    }();
    return rows[0].data();
}

void PrototypeSquares(const float* outputRows, float high, float low, double* squares)
{
    using namespace simd;
    const F4 t = BroadcastF4(low);
    for (GestureId k = 0; k < kGestureCount; ++k) {
        const float* row = outputRows + k * fast::kBatchLanes;
        double* out = squares + k * fast::kBatchLanes;
        for (size_t i = 0; i < fast::kBatchLanes; i += kDoubleLanes) {
            const D4 e = Widen(LoadF4(row + i) - t);
            StoreD4(out + i, e * e);
        }
        const float e = row[k] - high;  // output k of gesture k, whose target is high
        out[k] = static_cast<double>(e) * static_cast<double>(e);
    }
}

namespace {
constexpr int kSquaresPerStep = 28;  // 841 additions over the 31 steps of a forward pass
}  // namespace

void CSquaresSum::Start(const double* squares)
{
    m_squares = squares;
    m_gesture = 0;
    m_output = 0;
    m_sum = 0.0;
}

void CSquaresSum::Step()
{
    if (!m_squares)
        return;
    double sum = m_sum;
    int gesture = m_gesture;
    int output = m_output;
    for (int n = 0; n < kSquaresPerStep && gesture < kGestureCount; ++n) {
        sum = sum + m_squares[output * fast::kBatchLanes + gesture];
        if (++output == kGestureCount) {
            output = 0;
            ++gesture;
        }
    }
    m_sum = sum;
    m_gesture = gesture;
    m_output = output;
}

float CSquaresSum::Finish()
{
    while (m_gesture < kGestureCount)
        Step();
    m_squares = nullptr;
    return RootMeanSquare(m_sum, kGestureCount);
}

float PrototypePassesError(const fast::CForwardWeights& weights, float high, float low,
                           FloatVector& rows, fast::CForwardScratch (&scratch)[2])
{
    const size_t stride = weights.NeuronCount();
    rows.resize(stride * kGestureCount);
    const float* inputs[kGestureCount];
    float* outs[kGestureCount];
    for (GestureId i = 0; i < kGestureCount; ++i) {
        inputs[i] = PrototypeInput(i);
        outs[i] = rows.data() + i * stride;
    }
    weights.ForwardMany(inputs, outs, kGestureCount, scratch);
    const size_t output = weights.OutputStart(weights.Layers().size() - 1);
    double sum = 0.0;
    for (GestureId i = 0; i < kGestureCount; ++i)
        sum = AddSquaredErrors(sum, i, outs[i] + output, kGestureCount, high, low);
    return RootMeanSquare(sum, kGestureCount);
}

double AddSquaredErrors(double sum, GestureId id, const float* output, int outputs, float high,
                        float low)
{
    for (GestureId k = 0; k < outputs; ++k) {
        const float t = k == id ? high : low;
        const float e = output[k] - t;
        sum = sum + static_cast<double>(e) * static_cast<double>(e);
    }
    return sum;
}

float RootMeanSquare(double sum, int outputs)
{
    const int squares = outputs * outputs;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(squares)));
}

}  // namespace training
