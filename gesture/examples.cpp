// Synthetic training examples and the error measure over the clean prototypes.
#include <cmath>
#include <stdexcept>

#include "gesture/gestures.h"
#include "gesture/reference.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/random_source.h"

namespace {
constexpr double kNoiseAmplitude = 45.0;      // degrees, at the first iteration
constexpr double kInverseRandMax = 1.0 / 32767.0;  // the double nearest 1/32767
constexpr int kUndisturbedBelow = 51;         // remainders 0 ... 50 leave the angle alone
}  // namespace

int CNeuralNetwork::GenerateExample(uint16_t iteration, FloatVector& input, FloatVector& target)
{
    RequireGestureShape(*this);
    const GestureId c = RandomSource().Next() % OutputSize();
    float angles[kSegmentCount];
    for (int i = 0; i < kSegmentCount; ++i) {
        const double prototype = PrototypeAngle(c, i);
        angles[i] = static_cast<float>(
            PerturbAngle(iteration, static_cast<uint16_t>(m_nIterations), prototype));
    }
    training::EncodeDisturbed(c, angles, input);
    for (float& t : target)
        t = m_fLow;
    target[c] = m_fHigh;
    return 1;
}

double CNeuralNetwork::PerturbAngle(uint16_t iteration, uint16_t total, double angle)
{
    CRandomSource& random = RandomSource();
    if (random.Next() % 100 < kUndisturbedBelow)
        return angle;
    // The amplitude of the iteration, computed once for its (about eight) disturbed angles.
    thread_local uint32_t amplitudeOf = UINT32_MAX;  // (iteration << 16) | total
    thread_local double amplitude = 0.0;
    const uint32_t key = uint32_t{iteration} << 16 | total;
    if (key != amplitudeOf) {
        amplitude = kNoiseAmplitude * std::exp(-(static_cast<double>(iteration) * 2.0) / total);
        amplitudeOf = key;
    }
    const double h = amplitude;
    const double u = random.Next() * kInverseRandMax;
    const double v = u * (h - (-h)) + (-h);
    double result = v + angle;
    if (result > 360.0)  // only values above 360 wrap
        result -= 360.0;
    if (result < 0.0)
        result += 360.0;
    return result;
}

// One batched forward pass of the prototypes (encoded once), a lane each, on the weights as
// they lie; the same bits as the in-order measure (gesture/reference.h), which serves the
// networks the fast pass does not take.
float CNeuralNetwork::PrototypeError() const
{
    RequireGestureShape(*this);
    if (!fast::CForwardWeights::Supports(*this))
        return reference::PrototypeError(*this);
    thread_local std::vector<float> outs;
    thread_local std::vector<double> squares;
    return training::BatchPrototypeError(*this, outs, squares);
}
