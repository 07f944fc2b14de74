// The forward pass of one input straight from m_weights, for the training step: nothing is
// laid out. Eight neurons advance together, each in its own chain of float operations (bias
// first, then input 0, 1, ... in order, as ForwardLayer takes them); the logistic of a whole
// layer goes through the vectorised exp (net/vector_logistic.h).
#include <algorithm>
#include <cassert>

#include "net/fast_net.h"
#include "net/neuron_sum.h"
#include "net/simd.h"

namespace fast {
namespace {

using namespace simd;

constexpr size_t kChains = 8;  // neurons summed together: independent chains of additions

// The sums of `count` (at most kChains) neurons whose weights start at w.
template <bool kUnitGain, size_t kCount>
PLIMO_INLINE void ChainSums(const float* w, const float* in, size_t inputs, float biasInput,
                            float gain, float* sums)
{
    const size_t stride = inputs + 1;
    float s[kCount];
    #pragma GCC unroll 8
    for (size_t j = 0; j < kCount; ++j)
        s[j] = GainSteps<kUnitGain>(w[j * stride] * biasInput, gain);
    for (size_t k = 0; k < inputs; ++k) {
        const float x = in[k];
        #pragma GCC unroll 8
        for (size_t j = 0; j < kCount; ++j)
            s[j] = AddInput<kUnitGain>(s[j], x, w[j * stride + 1 + k], gain);
    }
    #pragma GCC unroll 8
    for (size_t j = 0; j < kCount; ++j)
        sums[j] = s[j];
}

struct DirectPass {
    template <Isa, bool kUnitGain>
    PLIMO_INLINE static void Run(const CNeuralNetwork& net, const float* input, float* outs,
                                 float* sums)
    {
        const std::vector<uint16_t>& layers = net.m_layers;
        const float* w = net.m_weights.data();
        const float biasInput = net.m_fBiasInput;
        const float gain = net.m_fGain;
        const float* in = input;
        float* out = outs;
        for (size_t l = 1; l < layers.size(); ++l) {
            const size_t inputs = layers[l - 1];
            const size_t stride = inputs + 1;
            const size_t neurons = layers[l];
            size_t i = 0;
            for (; i + kChains <= neurons; i += kChains)
                ChainSums<kUnitGain, kChains>(w + i * stride, in, inputs, biasInput, gain,
                                              sums + i);
            for (; i < neurons; ++i)
                ChainSums<kUnitGain, 1>(w + i * stride, in, inputs, biasInput, gain, sums + i);
            w += neurons * stride;
            if (net.m_pfnActivation == Logistic) {
                LogisticMany(sums, neurons, out);
            } else {
                for (size_t j = 0; j < neurons; ++j)
                    out[j] = net.m_pfnActivation(sums[j]);
            }
            in = out;
            out += neurons;
        }
        assert(w == net.m_weights.data() + net.m_weights.size());  // exactly W weights read
    }
};

}  // namespace

void DirectForward(const CNeuralNetwork& net, const float* input, float* outs,
                   std::vector<float>& sums)
{
    size_t widest = 0;
    for (size_t l = 1; l < net.m_layers.size(); ++l)
        widest = std::max<size_t>(widest, net.m_layers[l]);
    if (sums.size() < widest)
        sums.resize(widest);
    OnActiveIsaAndGain<DirectPass>(net.m_fGain, net, input, outs, sums.data());
}

void DirectTrainStep(CNeuralNetwork& net, const float* input, const float* target, double rate,
                     double momentum, CTrainScratch& scratch, const CStepRule& rule)
{
    scratch.outs.resize(net.NeuronCount());
    DirectForward(net, input, scratch.outs.data(), scratch.sums);
    TrainFromOutputs(net, input, scratch.outs.data(), target, rate, momentum, rule);
}

}  // namespace fast
