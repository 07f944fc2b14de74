// The vectorised forward pass: several neurons of a layer advance together, each with its
// own sum accumulated bias first and then input 0, 1, ... in order, exactly as
// ForwardLayer does; the logistic gives the bits of the standard library's double exp.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "net/fast_net.h"
#include "net/neuron_sum.h"
#include "net/simd.h"
#include "net/vector_logistic.h"

namespace fast {
namespace {

using namespace simd;

size_t PadToRow(size_t n)
{
    return (n + kRowAlign - 1) / kRowAlign * kRowAlign;
}

// The sums of one layer into sums[0 .. padded): s = bias * biasInput, then the two gain
// steps, then s = input[k] * weight + s for every input in order. With a gain of exactly
// 1 the gain steps change no bit and are left out. Returns the end of the rows it read.
template <bool kUnitGain>
PLIMO_INLINE const float* LayerSums(const float* block, size_t padded, const float* in,
                                    size_t inputs, float biasInput, float gain, float* sums)
{
    const float* bias = block;
    const float* rows = block + padded;
    size_t n = 0;
    // Four F8 of neurons at once: four independent chains of additions.
    for (; n + 4 * kFloatLanes <= padded; n += 4 * kFloatLanes) {
        F8 s0 = GainSteps<kUnitGain>(LoadF8(bias + n) * biasInput, gain);
        F8 s1 = GainSteps<kUnitGain>(LoadF8(bias + n + 8) * biasInput, gain);
        F8 s2 = GainSteps<kUnitGain>(LoadF8(bias + n + 16) * biasInput, gain);
        F8 s3 = GainSteps<kUnitGain>(LoadF8(bias + n + 24) * biasInput, gain);
        const float* row = rows + n;
        for (size_t k = 0; k < inputs; ++k, row += padded) {
            const float x = in[k];
            s0 = AddInput<kUnitGain>(s0, x, LoadF8(row), gain);
            s1 = AddInput<kUnitGain>(s1, x, LoadF8(row + 8), gain);
            s2 = AddInput<kUnitGain>(s2, x, LoadF8(row + 16), gain);
            s3 = AddInput<kUnitGain>(s3, x, LoadF8(row + 24), gain);
        }
        StoreF8(sums + n, s0);
        StoreF8(sums + n + 8, s1);
        StoreF8(sums + n + 16, s2);
        StoreF8(sums + n + 24, s3);
    }
    for (; n < padded; n += kFloatLanes) {
        F8 s = GainSteps<kUnitGain>(LoadF8(bias + n) * biasInput, gain);
        const float* row = rows + n;
        for (size_t k = 0; k < inputs; ++k, row += padded)
            s = AddInput<kUnitGain>(s, in[k], LoadF8(row), gain);
        StoreF8(sums + n, s);
    }
    return rows + inputs * padded;
}

// out[i] = activation(sums[i]) for the layer's neurons. The logistic is evaluated four
// lanes at a time (net/vector_logistic.h), each lane giving exactly the float of Logistic.
PLIMO_INLINE void Activate(const float* sums, size_t neurons, ActivationFn act, float* out)
{
    if (act != Logistic) {
        for (size_t i = 0; i < neurons; ++i)
            out[i] = act(sums[i]);
        return;
    }
    size_t i = 0;
    for (; i + 4 * kDoubleLanes <= neurons; i += 4 * kDoubleLanes)
        LogisticF4s<4>(sums + i, out + i);
    for (; i + kDoubleLanes <= neurons; i += kDoubleLanes)
        LogisticF4(sums + i, out + i);
    if (i < neurons) {  // sums are padded to whole lanes
        float tail[kDoubleLanes];
        LogisticF4(sums + i, tail);
        std::copy(tail, tail + (neurons - i), out + i);
    }
}

// One forward pass (CForwardWeights::Forward).
struct ForwardPass {
    template <Isa, bool kUnitGain>
    PLIMO_INLINE static void Run(const CForwardWeights& w, const float* input, float* outs,
                                 CForwardScratch& scratch)
    {
        const std::vector<uint16_t>& layers = w.Layers();
        const float* in = input;
        for (size_t l = 1; l < layers.size(); ++l) {
            float* out = outs + w.OutputStart(l);
            const float* end = LayerSums<kUnitGain>(w.Block(l), w.Padded(l), in, layers[l - 1],
                                                    w.BiasInput(), w.Gain(), scratch.Sums());
            assert(end == w.BlockEnd(l));  // every laid-out weight read, and no more
            (void)end;
            Activate(scratch.Sums(), layers[l], w.Activation(), out);
            in = out;
        }
    }
};

// Many passes, two in flight (CForwardWeights::ForwardMany): pass j runs its phases (sums
// of layer 1, activation of layer 1, sums of layer 2, ...) one per slot, starting at slot
// (j / 2) * phases + j % 2, so at every slot one pass sums while the other activates.
struct ForwardPasses {
    template <Isa, bool kUnitGain>
    PLIMO_INLINE static void Run(const CForwardWeights& w, const float* const* inputs,
                                 float* const* outs, size_t count, CForwardScratch* scratch)
    {
        const std::vector<uint16_t>& layers = w.Layers();
        const size_t phases = 2 * (layers.size() - 1);
        auto layerInput = [&](size_t j, size_t l) PLIMO_LAMBDA_INLINE {
            return l == 1 ? inputs[j] : outs[j] + w.OutputStart(l - 1);
        };
        auto runPhase = [&](size_t j, size_t phase) PLIMO_LAMBDA_INLINE {
            const size_t l = phase / 2 + 1;
            CForwardScratch& sc = scratch[j % 2];
            if (phase % 2 == 0) {
                const float* end =
                    LayerSums<kUnitGain>(w.Block(l), w.Padded(l), layerInput(j, l),
                                         layers[l - 1], w.BiasInput(), w.Gain(), sc.Sums());
                assert(end == w.BlockEnd(l));  // every laid-out weight read, and no more
                (void)end;
            } else {
                Activate(sc.Sums(), layers[l], w.Activation(), outs[j] + w.OutputStart(l));
            }
        };
        if (count == 0)
            return;
        const size_t lastStart = (count - 1) / 2 * phases + (count - 1) % 2;
        for (size_t t = 0; t < lastStart + phases; ++t) {
            // The passes active at slot t: at most one of each parity.
            size_t active[2];
            size_t phaseOf[2];
            size_t n = 0;
            const size_t pair = t / phases;
            for (size_t j = pair == 0 ? 0 : 2 * pair - 1; j < count && j <= 2 * pair + 1; ++j) {
                const size_t start = j / 2 * phases + j % 2;
                if (start <= t && t < start + phases) {
                    active[n] = j;
                    phaseOf[n] = t - start;
                    ++n;
                }
            }
            for (size_t a = 0; a < n; ++a)
                runPhase(active[a], phaseOf[a]);
        }
    }
};

// The forward pass's logistic alone (LogisticMany) and the vectorised exp alone
// (VectorExpMany). With FMA, they take the shorter exp (net/vector_logistic.h) the AVX2
// training kernels use, so each instruction set has a body of its own.
struct LogisticKernel {
    template <Isa kIsa>
    static size_t Run(const float* sums, size_t n, float* out);
};

struct VectorExpKernel {
    template <Isa kIsa>
    static void Run(const double* x, size_t n, double* out);
};

template <>
PLIMO_INLINE size_t LogisticKernel::Run<Isa::kSse2>(const float* sums, size_t n, float* out)
{
    size_t fallbacks = 0;
    size_t i = 0;
    for (; i + 4 * kDoubleLanes <= n; i += 4 * kDoubleLanes)
        fallbacks += static_cast<size_t>(LogisticF4s<4>(sums + i, out + i));
    for (; i < n; i += kDoubleLanes) {
        float in[kDoubleLanes] = {}, y[kDoubleLanes];
        std::copy(sums + i, sums + std::min(n, i + kDoubleLanes), in);
        const int taken = LogisticF4(in, y);
        std::copy(y, y + std::min(kDoubleLanes, n - i), out + i);
        fallbacks += static_cast<size_t>(taken);
    }
    return fallbacks;
}

template <>
PLIMO_FMA_INLINE size_t LogisticKernel::Run<Isa::kAvx2>(const float* sums, size_t n, float* out)
{
    size_t fallbacks = 0;
    size_t i = 0;
    for (; i + 8 * kDoubleLanes <= n; i += 8 * kDoubleLanes)
        fallbacks += static_cast<size_t>(__builtin_popcount(LogisticFmaD4s<8>(sums + i, out + i)));
    for (; i + 4 * kDoubleLanes <= n; i += 4 * kDoubleLanes)
        fallbacks += static_cast<size_t>(__builtin_popcount(LogisticFmaD4s<4>(sums + i, out + i)));
    for (; i < n; i += kDoubleLanes) {
        float in[kDoubleLanes] = {}, y[kDoubleLanes];
        std::copy(sums + i, sums + std::min(n, i + kDoubleLanes), in);
        const unsigned taken = LogisticFmaD4s<1>(in, y);
        std::copy(y, y + std::min(kDoubleLanes, n - i), out + i);
        fallbacks += static_cast<size_t>(__builtin_popcount(taken));
    }
    return fallbacks;
}

template <>
PLIMO_INLINE void VectorExpKernel::Run<Isa::kSse2>(const double* x, size_t n, double* out)
{
    for (size_t i = 0; i < n; i += kDoubleLanes) {
        double in[kDoubleLanes] = {}, e[kDoubleLanes];
        std::copy(x + i, x + std::min(n, i + kDoubleLanes), in);
        StoreD4(e, ExpD4(LoadD4(in)));
        std::copy(e, e + std::min(kDoubleLanes, n - i), out + i);
    }
}

template <>
PLIMO_FMA_INLINE void VectorExpKernel::Run<Isa::kAvx2>(const double* x, size_t n, double* out)
{
    for (size_t i = 0; i < n; i += kDoubleLanes) {
        double in[kDoubleLanes] = {}, e[kDoubleLanes];
        std::copy(x + i, x + std::min(n, i + kDoubleLanes), in);
        _mm256_storeu_pd(e, ExpFmaD4(_mm256_loadu_pd(in)));
        std::copy(e, e + std::min(kDoubleLanes, n - i), out + i);
    }
}

}  // namespace

size_t LogisticMany(const float* sums, size_t n, float* out)
{
    return OnActiveIsa<LogisticKernel>(sums, n, out);
}

void VectorExpMany(const double* x, size_t n, double* out)
{
    OnActiveIsa<VectorExpKernel>(x, n, out);
}

void CForwardScratch::Reserve(size_t paddedNeurons)
{
    if (m_sums.size() < paddedNeurons)
        m_sums.resize(paddedNeurons);
}

bool CForwardWeights::Supports(const CNeuralNetwork& net)
{
    const std::vector<uint16_t>& layers = net.m_layers;
    if (layers.size() < 2)
        return false;
    size_t count = 0;
    for (size_t l = 1; l < layers.size(); ++l)
        count += (size_t{layers[l - 1]} + 1) * layers[l];
    return count <= UINT16_MAX && net.m_weights.size() == count;
}

void CForwardWeights::Load(const CNeuralNetwork& net)
{
    const std::vector<uint16_t>& layers = net.m_layers;
    if (m_layers != layers) {
        m_layers = layers;
        const size_t n = layers.size();
        m_blockStart.assign(n, 0);
        m_padded.assign(n, 0);
        m_outStart.assign(n, 0);
        size_t data = 0;
        size_t outs = 0;
        m_maxPadded = 0;
        for (size_t l = 1; l < n; ++l) {
            m_padded[l] = PadToRow(layers[l]);
            m_blockStart[l] = data;
            m_outStart[l] = outs;
            data += (size_t{layers[l - 1]} + 1) * m_padded[l];
            outs += layers[l];
            m_maxPadded = std::max(m_maxPadded, m_padded[l]);
        }
        m_neuronCount = outs;
        m_dataSize = data;
        // Zero-filled, so the padding lanes stay zero; room to align the start to 32 bytes.
        m_storage.assign(data + kRowAlign, 0.0f);
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.data());
        const size_t skip = ((32 - base % 32) % 32) / sizeof(float);
        m_data = m_storage.data() + skip;
    }

    const float* src = net.m_weights.data();
    for (size_t l = 1; l < layers.size(); ++l) {
        const size_t inputs = layers[l - 1];
        const size_t padded = m_padded[l];
        float* dst = m_data + m_blockStart[l];
        for (size_t i = 0; i < layers[l]; ++i) {
            dst[i] = src[0];  // bias first
            for (size_t k = 0; k < inputs; ++k)
                dst[(k + 1) * padded + i] = src[k + 1];
            src += inputs + 1;
        }
    }
    assert(src == net.m_weights.data() + net.m_weights.size());  // exactly W weights copied
    m_fBiasInput = net.m_fBiasInput;
    m_fGain = net.m_fGain;
    m_pfnActivation = net.m_pfnActivation;
}

void CForwardWeights::ForwardMany(const float* const* inputs, float* const* outs, size_t count,
                                  CForwardScratch (&scratch)[2]) const
{
    scratch[0].Reserve(m_maxPadded);
    scratch[1].Reserve(m_maxPadded);
    OnActiveIsaAndGain<ForwardPasses>(m_fGain, *this, inputs, outs, count, &scratch[0]);
}

void CForwardWeights::Forward(const float* input, float* outs, CForwardScratch& scratch) const
{
    scratch.Reserve(m_maxPadded);
    OnActiveIsaAndGain<ForwardPass>(m_fGain, *this, input, outs, scratch);
}

}  // namespace fast
