// Back-propagation: random initial weights, error terms, weight changes with momentum.
#include <cassert>

#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/random_source.h"
#include "net/reference.h"

namespace {
// The single-precision constant nearest 1/32767.
constexpr float kInverseRandMaxF = 1.0f / 32767.0f;
}  // namespace

void CNeuralNetwork::RandomizeWeights(float lo, float hi)
{
    CRandomSource& random = RandomSource();
    for (float& w : m_weights) {
        const float r = static_cast<float>(random.Next());
        float v = r * kInverseRandMaxF;
        v = v * (hi - lo);
        w = v + lo;
    }
}

void CNeuralNetwork::ComputeDeltas(const FloatVector& outs, const FloatVector& target,
                                   OutputLoss loss)
{
    const size_t n = m_layers.size();
    int o = static_cast<int>(outs.size()) - 1;      // walks outs backwards
    int d = static_cast<int>(m_deltas.size()) - 1;  // walks m_deltas backwards in step

    // Output layer, from its last neuron down.
    for (int r = m_layers[n - 1] - 1; r >= 0; --r, --o, --d) {
        const float y = outs[o];
        const float error = target[r] - y;
        m_deltas[d] = loss == OutputLoss::CrossEntropy ? error : error * m_pfnDerivative(y);
    }

    // Hidden layers, from the one below the output down to layer 1, each from its last
    // neuron down; each sums its outgoing weights times the deltas of the layer above,
    // from that layer's last neuron down.
    for (size_t l = n - 2; l >= 1; --l) {
        const uint16_t above = WeightBlockStart(l + 1);
        const uint16_t aboveDeltas = DeltaStart(l + 1);
        const uint16_t stride = static_cast<uint16_t>(m_layers[l] + 1);
        for (int e = m_layers[l] - 1; e >= 0; --e, --o, --d) {
            double sum = 0.0;
            for (int k = m_layers[l + 1] - 1; k >= 0; --k) {
                const uint16_t wi = static_cast<uint16_t>(above + k * stride + 1 + e);
                const float product = m_weights[wi] * m_deltas[aboveDeltas + k];
                sum = sum + static_cast<double>(product);
            }
            m_deltas[d] = static_cast<float>(static_cast<double>(m_pfnDerivative(outs[o])) * sum);
        }
    }
    assert(d == -1);
}

void CNeuralNetwork::ComputeWeightChanges(const FloatVector& layerInputs, double momentum,
                                          double rate, double firstLayerRate)
{
    const double keep = 1.0 - momentum;
    uint16_t wi = 0;
    size_t di = 0;
    size_t offset = 0;
    for (size_t l = 1; l < m_layers.size(); ++l) {
        const double layerRate = l == 1 ? rate * firstLayerRate : rate;
        for (uint16_t i = 0; i < m_layers[l]; ++i, ++di) {
            const double delta = m_deltas[di];
            double c = delta * static_cast<double>(m_fBiasInput);
            c = c * keep;
            c = c + static_cast<double>(m_changes[wi]) * momentum;
            c = c * layerRate;
            m_changes[wi] = static_cast<float>(c);
            ++wi;
            for (uint16_t k = 0; k < m_layers[l - 1]; ++k) {
                c = static_cast<double>(layerInputs[offset + k]) * delta;
                c = c * keep;
                c = c + static_cast<double>(m_changes[wi]) * momentum;
                c = c * layerRate;
                m_changes[wi] = static_cast<float>(c);
                ++wi;
            }
        }
        offset += m_layers[l - 1];
    }
    assert(wi == m_weights.size());
}

void CNeuralNetwork::ApplyWeightChanges()
{
    for (size_t i = 0; i < m_weights.size(); ++i)
        m_weights[i] = m_changes[i] + m_weights[i];
}

// The vectorised step (net/fast_net.h) gives the bits of the in-order one
// (net/reference.h), which still serves shapes and vectors the fast step does not take.
void CNeuralNetwork::TrainExample(const FloatVector& input, const FloatVector& target,
                                  double rate, double momentum, const CStepRule& rule)
{
    if (!fast::CanTrain(*this, input, target)) {
        reference::TrainExample(*this, input, target, rate, momentum, rule);
        return;
    }
    // The weights change at every step: the pass reads them as they lie, laying out nothing.
    thread_local fast::CTrainScratch scratch;
    fast::DirectTrainStep(*this, input.data(), target.data(), rate, momentum, scratch, rule);
}
