// Synthetic training examples and the error measure over the clean prototypes.
#include <cmath>
#include <stdexcept>

#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "net/random_source.h"

namespace {
constexpr double kNoiseAmplitude = 45.0;      // degrees, at the first iteration
constexpr double kInverseRandMax = 1.0 / 32767.0;  // the double nearest 1/32767
constexpr int kUndisturbedBelow = 51;         // remainders 0 ... 50 leave the angle alone

// The gesture table feeds 32 inputs (16 angles) and names 29 outputs.
void RequireGestureShape(const CNeuralNetwork& net)
{
    if (net.InputSize() != kFeatureCount || net.OutputSize() != kGestureCount)
        throw std::logic_error("the gesture model needs a network with 32 inputs and 29 outputs");
}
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
    EncodeDirections(angles, input);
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
    const double h =
        kNoiseAmplitude * std::exp(-(static_cast<double>(iteration) * 2.0) / total);
    const double u = random.Next() * kInverseRandMax;
    const double v = u * (h - (-h)) + (-h);
    double result = v + angle;
    if (result > 360.0)  // only values above 360 wrap
        result -= 360.0;
    if (result < 0.0)
        result += 360.0;
    return result;
}

float CNeuralNetwork::PrototypeError() const
{
    RequireGestureShape(*this);
    double sum = 0.0;
    FloatVector input(InputSize());
    FloatVector output(OutputSize());
    float angles[kSegmentCount];
    for (GestureId i = 0; i < OutputSize(); ++i) {
        input.resize(InputSize());
        for (int s = 0; s < kSegmentCount; ++s)
            angles[s] = PrototypeAngle(i, s);
        EncodeDirections(angles, input);
        Classify(input, output);
        for (GestureId k = 0; k < OutputSize(); ++k) {
            const float t = k == i ? m_fHigh : m_fLow;
            const float e = output[k] - t;
            sum = sum + static_cast<double>(e) * static_cast<double>(e);
        }
    }
    const int squares = OutputSize() * OutputSize();
    return static_cast<float>(std::sqrt(sum / static_cast<double>(squares)));
}
