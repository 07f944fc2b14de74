// Construction, activation and the forward pass.
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstring>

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
        // Not a no-op: s * g is rounded to float before the division, so unless g is a power
        // of two (which only moves the exponent) dividing by g need not give s back: for
        // gains 1.5, 3 and 0.7 it gives a neighbour of s for 8-17% of random sums. Whatever
        // g, a product beyond the float range gives +-infinity and one in the subnormal
        // range loses bits. For g = 1 (the network's gain) the steps change no bit.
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

CForwardCache::CForwardCache() = default;
CForwardCache::~CForwardCache() = default;

// The laid-out weights and the weights and settings they were built from.
struct CForwardCache::CState {
    fast::CForwardWeights weights;
    fast::CForwardScratch scratch;
    FloatVector source;  // m_weights at the last rebuild
    FloatVector outs;

    // Whether `net` still has the weights and settings the copy was built from, bit for bit.
    bool Matches(const CNeuralNetwork& net) const
    {
        return weights.Layers() == net.m_layers && source.size() == net.m_weights.size() &&
               std::memcmp(source.data(), net.m_weights.data(),
                           source.size() * sizeof(float)) == 0 &&
               SameBits(weights.Gain(), net.m_fGain) &&
               SameBits(weights.BiasInput(), net.m_fBiasInput) &&
               weights.Activation() == net.m_pfnActivation;
    }

    void Rebuild(const CNeuralNetwork& net)
    {
        weights.Load(net);
        source = net.m_weights;
    }

    static bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

namespace {

// Runs `pass(weights, scratch, outs)` on laid-out weights equal to those of `net` (which the
// fast path supports): the network's own copy, rebuilt if the weights changed; or, while
// another thread is using that copy, this thread's own, laid out afresh.
template <class Pass>
void WithForwardWeights(const CNeuralNetwork& net, CForwardCache& cache, Pass&& pass)
{
    std::unique_lock<std::mutex> lock(cache.m_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        if (!cache.m_pState)
            cache.m_pState = std::make_unique<CForwardCache::CState>();
        CForwardCache::CState& state = *cache.m_pState;
        if (!state.Matches(net))
            state.Rebuild(net);
        pass(state.weights, state.scratch, state.outs);
        return;
    }
    thread_local fast::CForwardWeights weights;
    thread_local fast::CForwardScratch scratch;
    thread_local FloatVector outs;
    weights.Load(net);
    pass(weights, scratch, outs);
}

}  // namespace

// The public forward passes take the vectorised path (net/fast_net.h), which gives the
// bits of the in-order code (net/reference.h); unusual shapes and inputs of another size
// than L[0] are left to the in-order code itself.
void CNeuralNetwork::Classify(FloatVector& input, FloatVector& output) const
{
    if (!fast::CForwardWeights::Supports(*this) || input.size() != InputSize()) {
        reference::Classify(*this, input, output);
        return;
    }
    WithForwardWeights(*this, m_forwardCache,
                       [&](const fast::CForwardWeights& weights, fast::CForwardScratch& scratch,
                           FloatVector& outs) {
                           outs.resize(weights.NeuronCount());
                           weights.Forward(input.data(), outs.data(), scratch);
                           const size_t n = m_layers.size();
                           const float* last = outs.data() + weights.OutputStart(n - 1);
                           output.assign(last, last + m_layers[n - 1]);
                           // the input is left holding the last hidden layer's outputs
                           if (n > 2) {
                               const float* hidden = outs.data() + weights.OutputStart(n - 2);
                               input.assign(hidden, hidden + m_layers[n - 2]);
                           }
                       });
}

void CNeuralNetwork::ForwardAll(const FloatVector& input, FloatVector& outs) const
{
    if (!fast::CForwardWeights::Supports(*this) || input.size() != InputSize()) {
        reference::ForwardAll(*this, input, outs);
        return;
    }
    WithForwardWeights(*this, m_forwardCache,
                       [&](const fast::CForwardWeights& weights, fast::CForwardScratch& scratch,
                           FloatVector&) {
                           outs.resize(weights.NeuronCount());
                           weights.Forward(input.data(), outs.data(), scratch);
                       });
}
