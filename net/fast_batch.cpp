// Forward passes of a batch of inputs, one per vector lane, on the network's own weight
// layout: each weight is broadcast to every lane, so nothing is laid out first.
#include <cassert>

#include "net/fast_net.h"
#include "net/neuron_sum.h"
#include "net/simd.h"
#include "net/vector_logistic.h"

namespace fast {
namespace {

using namespace simd;

constexpr size_t kRowVectors = kBatchLanes / kFloatLanes;  // F8 in a row of lanes

// s = bias * biasInput, then the two gain steps (left out for a gain of exactly 1, where
// they change no bit).
template <bool kUnitGain>
PLIMO_INLINE F8 BiasSum(float bias, float biasInput, float gain)
{
    return BroadcastF8(GainSteps<kUnitGain>(bias * biasInput, gain));
}

// The sums of kNeurons neurons (weights at w, one row of inputs + 1 each) over every lane
// of the input rows `in` into sums[neuron][lane].
template <bool kUnitGain, bool kAvx2, int kNeurons>
PLIMO_INLINE void NeuronSums(const float* w, const float* in, size_t inputs, float biasInput,
                             float gain, float (*sums)[kBatchLanes], CAdditionChain& chain)
{
    const double* values = chain.values;
    const uint16_t* order = chain.order;
    size_t next = chain.next;
    const size_t count = chain.count;
    double chainSum = chain.sum;
    const size_t stride = inputs + 1;
    F8 s[kNeurons][kRowVectors];
    #pragma GCC unroll 4
    for (int n = 0; n < kNeurons; ++n)
        #pragma GCC unroll 4
        for (size_t v = 0; v < kRowVectors; ++v)
            s[n][v] = BiasSum<kUnitGain>(w[n * stride], biasInput, gain);
    for (size_t k = 0; k < inputs; ++k) {
        const float* row = in + k * kBatchLanes;
        F8 x[kRowVectors];
        #pragma GCC unroll 4
        for (size_t v = 0; v < kRowVectors; ++v) {
            x[v] = LoadF8(row + v * kFloatLanes);
            // Kept in a register for every neuron: loaded once, not once per neuron (an F8 is
            // one register with AVX2 only). A hint to GCC's register allocation alone, which
            // changes no result; clang checks the constraint before this is inlined into the
            // AVX2 function and refuses it, so clang builds (the fuzzers) go without it.
#if !defined(__clang__)
            if constexpr (kAvx2)
                asm("" : "+x"(x[v]));
#endif
        }
        #pragma GCC unroll 4
        for (int n = 0; n < kNeurons; ++n) {
            const float weight = w[n * stride + 1 + k];
            #pragma GCC unroll 4
            for (size_t v = 0; v < kRowVectors; ++v)
                s[n][v] = AddInput<kUnitGain>(s[n][v], x[v], weight, gain);
        }
        if (next < count)
            chainSum = chainSum + values[order[next++]];
    }
    chain.next = next;
    chain.sum = chainSum;
    #pragma GCC unroll 4
    for (int n = 0; n < kNeurons; ++n)
        #pragma GCC unroll 4
        for (size_t v = 0; v < kRowVectors; ++v)
            StoreF8(sums[n] + v * kFloatLanes, s[n][v]);
}

// The logistic of a row of lanes with the FMA exp (a call of its own: only functions built
// for FMA may take it in). The row's eight groups at once: their values do not all fit the
// registers, but the spilled ones come back as memory operands of the fused steps, and the
// eight chains overlap better than two halves of four (about 4% of a one-core run).
PLIMO_TARGET_AVX2 __attribute__((noinline)) void LogisticRowFma(const float* sums, float* out)
{
    LogisticFmaD4s<kBatchLanes / kDoubleLanes>(sums, out);
}

// out[lane] = activation(sums[lane]); the logistic for every lane at once, through the
// vectorised exp (with FMA when kFma), any other activation for the used lanes only.
template <bool kFma>
PLIMO_INLINE void ActivateRow(const float* sums, ActivationFn act, size_t lanes, float* out)
{
    if (act != Logistic) {
        for (size_t j = 0; j < lanes; ++j)
            out[j] = act(sums[j]);
        return;
    }
    if constexpr (kFma) {
        LogisticRowFma(sums, out);
    } else {
        for (size_t j = 0; j < kBatchLanes; j += 4 * kDoubleLanes)
            LogisticF4s<4>(sums + j, out + j);
    }
}

template <bool kUnitGain, bool kFma>
PLIMO_INLINE void BatchBody(const CNeuralNetwork& net, const float* inputs, size_t lanes,
                            float* outs, CAdditionChain& chain)
{
    constexpr int kPair = 2;  // neurons summed together, sharing the loads of the inputs
    const std::vector<uint16_t>& layers = net.m_layers;
    const float* w = net.m_weights.data();
    const float biasInput = net.m_fBiasInput;
    const float gain = net.m_fGain;
    const ActivationFn act = net.m_pfnActivation;
    const float* in = inputs;
    float* out = outs;
    alignas(32) float sums[kPair][kBatchLanes];
    for (size_t l = 1; l < layers.size(); ++l) {
        const size_t inputsPerNeuron = layers[l - 1];
        const size_t stride = inputsPerNeuron + 1;
        size_t i = 0;
        for (; i + kPair <= layers[l]; i += kPair, w += kPair * stride) {
            NeuronSums<kUnitGain, kFma, kPair>(w, in, inputsPerNeuron, biasInput, gain, sums,
                                               chain);
            for (int n = 0; n < kPair; ++n)
                ActivateRow<kFma>(sums[n], act, lanes, out + (i + n) * kBatchLanes);
        }
        for (; i < layers[l]; ++i, w += stride) {
            NeuronSums<kUnitGain, kFma, 1>(w, in, inputsPerNeuron, biasInput, gain, sums, chain);
            ActivateRow<kFma>(sums[0], act, lanes, out + i * kBatchLanes);
        }
        in = out;
        out += layers[l] * kBatchLanes;
    }
    assert(w == net.m_weights.data() + net.m_weights.size());  // exactly W weights read
}

// BatchBody for OnActiveIsaAndGain: with AVX2, the logistic takes the FMA exp.
struct BatchPass {
    template <Isa kIsa, bool kUnitGain>
    PLIMO_INLINE static void Run(const CNeuralNetwork& net, const float* inputs, size_t lanes,
                                 float* outs, CAdditionChain& chain)
    {
        BatchBody<kUnitGain, kIsa == Isa::kAvx2>(net, inputs, lanes, outs, chain);
    }
};

}  // namespace

void BatchForward(const CNeuralNetwork& net, const float* inputs, size_t lanes, float* outs,
                  CAdditionChain* chain)
{
    CAdditionChain none;
    CAdditionChain& side = chain ? *chain : none;
    OnActiveIsaAndGain<BatchPass>(net.m_fGain, net, inputs, lanes, outs, side);
}

}  // namespace fast
