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

// PerturbAngle's disturbance, once its draw of 0 ... 99 said to disturb: h is the amplitude.
double Disturb(CRandomSource& random, double h, double angle)
{
    const double u = random.Next() * kInverseRandMax;
    const double v = u * (h - (-h)) + (-h);
    double result = v + angle;
    if (result > 360.0)  // only values above 360 wrap
        result -= 360.0;
    if (result < 0.0)
        result += 360.0;
    return result;
}

double Amplitude(uint16_t iteration, uint16_t total)
{
    return kNoiseAmplitude * std::exp(-(static_cast<double>(iteration) * 2.0) / total);
}

}  // namespace

// PerturbAngle for each of the 16 angles, drawn in the same order, with the amplitude taken
// once per example; an angle left as it was keeps its prototype's cosine and sine.
int CNeuralNetwork::GenerateExample(uint16_t iteration, FloatVector& input, FloatVector& target)
{
    RequireGestureShape(*this);
    CRandomSource& random = RandomSource();
    const GestureId c = random.Next() % OutputSize();
    const uint16_t total = static_cast<uint16_t>(m_nIterations);
    const float* prototype = training::PrototypeInput(c);
    const bool direct = input.size() == kFeatureCount;  // else EncodeDirections at the end
    float angles[kSegmentCount];
    double h = 0.0;
    bool amplitudeKnown = false;
    for (int i = 0; i < kSegmentCount; ++i) {
        const float angle = PrototypeAngle(c, i);
        if (random.Next() % 100 < kUndisturbedBelow) {
            angles[i] = angle;
            if (direct) {
                input[i] = prototype[i];
                input[kSegmentCount + i] = prototype[kSegmentCount + i];
            }
            continue;
        }
        if (!amplitudeKnown) {
            h = Amplitude(iteration, total);
            amplitudeKnown = true;
        }
        angles[i] = static_cast<float>(Disturb(random, h, angle));
        if (direct)
            EncodeDirection(angles[i], static_cast<size_t>(i), input);
    }
    if (!direct)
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
    // The amplitude of the iteration, computed once for its (about eight) disturbed angles.
    thread_local uint32_t amplitudeOf = UINT32_MAX;  // (iteration << 16) | total
    thread_local double amplitude = 0.0;
    const uint32_t key = uint32_t{iteration} << 16 | total;
    if (key != amplitudeOf) {
        amplitude = Amplitude(iteration, total);
        amplitudeOf = key;
    }
    return Disturb(random, amplitude, angle);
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
