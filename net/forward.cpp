// Construction, activation and the forward pass.
#include <cassert>
#include <cmath>
#include <cstdarg>

#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/reference.h"

float Logistic(float sum)
{
    const float negated = -sum;
    return static_cast<float>(1.0 / (std::exp(static_cast<double>(negated)) + 1.0));
}

float LogisticDerivative(float y)
{
    const double wide = y;
    return static_cast<float>((1.0 - wide) * wide);
}

CNeuralNetwork::CNeuralNetwork(int nLayers, ...)
{
    const uint16_t layers = static_cast<uint16_t>(nLayers);
    va_list sizes;
    va_start(sizes, nLayers);
    for (uint16_t l = 0; l < layers; ++l)
        m_layers.push_back(static_cast<uint16_t>(va_arg(sizes, int)));
    va_end(sizes);

    uint16_t count = 0;  // accumulated in 16-bit arithmetic
    for (size_t l = 1; l < m_layers.size(); ++l)
        count = static_cast<uint16_t>(count + (m_layers[l - 1] + 1) * m_layers[l]);
    m_weights.assign(count, 0.0f);
}

uint16_t CNeuralNetwork::WeightBlockStart(size_t layer) const
{
    uint16_t start = 0;
    for (size_t l = 1; l < layer; ++l)
        start = static_cast<uint16_t>(start + (m_layers[l - 1] + 1) * m_layers[l]);
    return start;
}

uint16_t CNeuralNetwork::DeltaStart(size_t layer) const
{
    uint16_t start = 0;
    for (size_t l = 1; l < layer; ++l)
        start = static_cast<uint16_t>(start + m_layers[l]);
    return start;
}

uint16_t CNeuralNetwork::NeuronCount() const
{
    return DeltaStart(m_layers.size());
}

void CNeuralNetwork::ForwardLayer(const FloatVector& input, FloatVector& output,
                                  uint16_t& cursor) const
{
    const FloatVector& w = m_weights;
    uint16_t j = cursor;
    for (size_t i = 0; i < output.size(); ++i) {
        float s = w[j] * m_fBiasInput;
        s = s * m_fGain;
        s = s / m_fGain;
        ++j;
        for (size_t k = 0; k < input.size(); ++k) {
            float t = (input[k] * m_fGain) * (w[j] * m_fGain);
            t = t / m_fGain;
            s = t + s;
            ++j;
        }
        output[i] = m_pfnActivation(s);
    }
    cursor = j;
}

// The public forward passes take the vectorised path (net/fast_net.h), which gives the
// bits of the in-order code (net/reference.h); unusual shapes and inputs of another size
// than L[0] are left to the in-order code itself.
void CNeuralNetwork::Classify(FloatVector& input, FloatVector& output) const
{
    if (!fast::CForwardWeights::Supports(*this) || input.size() != InputSize()) {
        reference::Classify(*this, input, output);
        return;
    }
    thread_local fast::CForwardWeights weights;
    thread_local fast::CForwardScratch scratch;
    thread_local FloatVector outs;
    weights.Load(*this);
    outs.resize(weights.NeuronCount());
    weights.Forward(input.data(), outs.data(), scratch);
    const size_t n = m_layers.size();
    const float* last = outs.data() + weights.OutputStart(n - 1);
    output.assign(last, last + m_layers[n - 1]);
    if (n > 2) {  // the input is left holding the last hidden layer's outputs
        const float* hidden = outs.data() + weights.OutputStart(n - 2);
        input.assign(hidden, hidden + m_layers[n - 2]);
    }
}

void CNeuralNetwork::ForwardAll(const FloatVector& input, FloatVector& outs) const
{
    if (!fast::CForwardWeights::Supports(*this) || input.size() != InputSize()) {
        reference::ForwardAll(*this, input, outs);
        return;
    }
    thread_local fast::CForwardWeights weights;
    thread_local fast::CForwardScratch scratch;
    weights.Load(*this);
    outs.resize(weights.NeuronCount());
    weights.Forward(input.data(), outs.data(), scratch);
}
