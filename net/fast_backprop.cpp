// The vectorised training step: error terms and weight changes with the arithmetic of
// ComputeDeltas, ComputeWeightChanges and ApplyWeightChanges, element by element; only the
// order in which independent elements are computed differs.
#include <immintrin.h>

#include <cassert>
#include <cmath>

#include "net/fast_net.h"
#include "net/simd.h"

namespace fast {
namespace {

using namespace simd;

constexpr size_t kDeltaBlock = 4;  // D4 sums of hidden error terms kept in registers at once

// f'(y) for four outputs: float((1.0 - double(y)) * double(y)) when the derivative is the
// logistic's; any other derivative is called lane by lane.
PLIMO_INLINE F4 Derivative(ActivationFn deriv, F4 y)
{
    if (deriv == LogisticDerivative) {
        const D4 wide = Widen(y);
        return Narrow((BroadcastD4(1.0) - wide) * wide);
    }
    return F4{deriv(y[0]), deriv(y[1]), deriv(y[2]), deriv(y[3])};
}

// Output layer: delta = (target - y) * f'(y), in float (for the cross-entropy: target - y).
PLIMO_INLINE void OutputDeltas(ActivationFn deriv, const float* y, const float* target,
                               size_t count, float* deltas, OutputLoss loss)
{
    size_t r = 0;
    if (loss == OutputLoss::CrossEntropy) {
        for (; r + kDoubleLanes <= count; r += kDoubleLanes)
            StoreF4(deltas + r, LoadF4(target + r) - LoadF4(y + r));
        for (; r < count; ++r)
            deltas[r] = target[r] - y[r];
        return;
    }
    for (; r + kDoubleLanes <= count; r += kDoubleLanes) {
        const F4 out = LoadF4(y + r);
        const F4 error = LoadF4(target + r) - out;
        StoreF4(deltas + r, error * Derivative(deriv, out));
    }
    for (; r < count; ++r) {
        const float error = target[r] - y[r];
        deltas[r] = error * deriv(y[r]);
    }
}

// Hidden layer with `count` neurons under a layer of `above` neurons whose incoming
// weights start at `w` (row k: bias, then one weight per neuron of this layer):
// sum = 0.0 + double(float(w[k][e] * delta_k)) for k from the last down, in double;
// delta_e = float(double(f'(y_e)) * sum).
PLIMO_INLINE void HiddenDeltas(ActivationFn deriv, const float* w, size_t count, size_t above,
                               const float* aboveDeltas, const float* y, float* deltas)
{
    const size_t stride = count + 1;
    size_t e = 0;
    static_assert(kDeltaBlock == 4, "four sums, named, so that they stay in registers");
    for (; e + kDeltaBlock * kDoubleLanes <= count; e += kDeltaBlock * kDoubleLanes) {
        D4 sum0 = BroadcastD4(0.0), sum1 = sum0, sum2 = sum0, sum3 = sum0;
        for (size_t k = above; k-- > 0;) {
            const float* row = w + k * stride + 1 + e;
            const F4 d = BroadcastF4(aboveDeltas[k]);
            sum0 = sum0 + Widen(LoadF4(row) * d);
            sum1 = sum1 + Widen(LoadF4(row + kDoubleLanes) * d);
            sum2 = sum2 + Widen(LoadF4(row + 2 * kDoubleLanes) * d);
            sum3 = sum3 + Widen(LoadF4(row + 3 * kDoubleLanes) * d);
        }
        const D4 sum[kDeltaBlock] = {sum0, sum1, sum2, sum3};
        #pragma GCC unroll 4
        for (size_t v = 0; v < kDeltaBlock; ++v) {
            const size_t at = e + v * kDoubleLanes;
            StoreF4(deltas + at, Narrow(Widen(Derivative(deriv, LoadF4(y + at))) * sum[v]));
        }
    }
    for (; e + kDoubleLanes <= count; e += kDoubleLanes) {
        D4 sum = BroadcastD4(0.0);
        for (size_t k = above; k-- > 0;)
            sum = sum + Widen(LoadF4(w + k * stride + 1 + e) * BroadcastF4(aboveDeltas[k]));
        StoreF4(deltas + e, Narrow(Widen(Derivative(deriv, LoadF4(y + e))) * sum));
    }
    for (; e < count; ++e) {
        double sum = 0.0;
        for (size_t k = above; k-- > 0;) {
            const float product = w[k * stride + 1 + e] * aboveDeltas[k];
            sum = sum + static_cast<double>(product);
        }
        deltas[e] = static_cast<float>(static_cast<double>(deriv(y[e])) * sum);
    }
}

// The new change of one weight from its input x, in order:
// c = x * delta; c = c * keep; c = c + old * momentum; c = c * rate; then w = change + w.
PLIMO_INLINE void ChangeWeight(double x, double delta, double keep, double momentum,
                               double rate, float& change, float& weight)
{
    double c = x * delta;
    c = c * keep;
    c = c + static_cast<double>(change) * momentum;
    c = c * rate;
    change = static_cast<float>(c);
    weight = change + weight;
}

// ChangeWeight for `count` weights of inputs x, four a turn.
PLIMO_INLINE void ChangeWeights(const float* x, size_t count, double delta, double keep,
                                double momentum, double rate, float* changes, float* weights)
{
    const D4 d = BroadcastD4(delta);
    const D4 kv = BroadcastD4(keep);
    const D4 mv = BroadcastD4(momentum);
    const D4 rv = BroadcastD4(rate);
    size_t k = 0;
    for (; k + kDoubleLanes <= count; k += kDoubleLanes) {
        D4 c = Widen(LoadF4(x + k)) * d;
        c = c * kv;
        c = c + Widen(LoadF4(changes + k)) * mv;
        c = c * rv;
        const F4 change = Narrow(c);
        StoreF4(changes + k, change);
        StoreF4(weights + k, change + LoadF4(weights + k));
    }
    for (; k < count; ++k)
        ChangeWeight(x[k], delta, keep, momentum, rate, changes[k], weights[k]);
}

// ChangeWeights with the inputs already widened to double (xd), eight weights a turn.
PLIMO_INLINE void ChangeWeightsWide(const double* xd, size_t count, double delta, double keep,
                                    double momentum, double rate, float* changes,
                                    float* weights)
{
    const D4 d = BroadcastD4(delta);
    const D4 kv = BroadcastD4(keep);
    const D4 mv = BroadcastD4(momentum);
    const D4 rv = BroadcastD4(rate);
    size_t k = 0;
    for (; k + 2 * kDoubleLanes <= count; k += 2 * kDoubleLanes) {
        D4 c0 = LoadD4(xd + k) * d;
        D4 c1 = LoadD4(xd + k + kDoubleLanes) * d;
        c0 = c0 * kv;
        c1 = c1 * kv;
        c0 = c0 + Widen(LoadF4(changes + k)) * mv;
        c1 = c1 + Widen(LoadF4(changes + k + kDoubleLanes)) * mv;
        c0 = c0 * rv;
        c1 = c1 * rv;
        const F4 change0 = Narrow(c0);
        const F4 change1 = Narrow(c1);
        const F4 w0 = LoadF4(weights + k);
        const F4 w1 = LoadF4(weights + k + kDoubleLanes);
        StoreF4(changes + k, change0);
        StoreF4(changes + k + kDoubleLanes, change1);
        StoreF4(weights + k, change0 + w0);
        StoreF4(weights + k + kDoubleLanes, change1 + w1);
    }
    for (; k < count; ++k)
        ChangeWeight(xd[k], delta, keep, momentum, rate, changes[k], weights[k]);
}

// Whether scaling by v is exact for every double the weight changes scale by it: v is a power
// of two, far enough from the ends of the exponent range (the products it scales are exact
// products of two floats, or a float, so within 2^-300 ... 2^256 in magnitude).
bool ExactScale(double v)
{
    int exponent = 0;
    return std::fabs(std::frexp(v, &exponent)) == 0.5 && exponent > -600 && exponent < 600;
}

// Every weight change of a layer of `neurons` neurons with `inputs` inputs each (xd: the
// inputs widened), when keep and momentum scale exactly (ExactScale). The product x * delta
// of two floats is exact in double and so are its scaling by keep and old * momentum, so
//   c = x * delta; c = c * keep; c = c + old * momentum
// rounds once, at the addition, exactly as fma(x, delta * keep, old * momentum) does; then
// c = c * rate and w = change + w as ever. (Only a NaN could tell them apart, by the operand
// whose NaN goes on: eight weights that meet one take the in-order steps.)
PLIMO_TARGET_AVX2 __attribute__((noinline)) void LayerChangesFma(
    const double* xd, size_t inputs, const float* deltas, size_t neurons, double biasInput,
    double keep, double momentum, double rate, float* changes, float* weights)
{
    const __m256d mv = _mm256_set1_pd(momentum);
    const __m256d rv = _mm256_set1_pd(rate);
    for (size_t i = 0; i < neurons; ++i) {
        const double delta = deltas[i];
        const double dk = delta * keep;
        // One weight by the in-order steps: the bias, the tail, and any that meets a NaN.
        auto inOrder = [=](double x, float& change, float& weight) PLIMO_LAMBDA_INLINE {
            ChangeWeight(x, delta, keep, momentum, rate, change, weight);
        };
        inOrder(biasInput, changes[0], weights[0]);
        float* ch = changes + 1;
        float* w = weights + 1;
        const __m256d d = _mm256_set1_pd(dk);
        size_t k = 0;
        for (; k + 2 * kDoubleLanes <= inputs; k += 2 * kDoubleLanes) {
            const __m256d old0 = _mm256_cvtps_pd(_mm_loadu_ps(ch + k));
            const __m256d old1 = _mm256_cvtps_pd(_mm_loadu_ps(ch + k + kDoubleLanes));
            const __m256d c0 =
                _mm256_fmadd_pd(_mm256_loadu_pd(xd + k), d, _mm256_mul_pd(old0, mv));
            const __m256d c1 = _mm256_fmadd_pd(_mm256_loadu_pd(xd + k + kDoubleLanes), d,
                                               _mm256_mul_pd(old1, mv));
            // A NaN: which operand's NaN the fused step passes on is not the in-order steps'
            // choice, so those eight take the in-order steps.
            if (_mm256_movemask_pd(_mm256_cmp_pd(c0, c1, _CMP_UNORD_Q)) != 0) {
                for (size_t j = k; j < k + 2 * kDoubleLanes; ++j)
                    inOrder(xd[j], ch[j], w[j]);
                continue;
            }
            const __m128 change0 = _mm256_cvtpd_ps(_mm256_mul_pd(c0, rv));
            const __m128 change1 = _mm256_cvtpd_ps(_mm256_mul_pd(c1, rv));
            _mm_storeu_ps(ch + k, change0);
            _mm_storeu_ps(ch + k + kDoubleLanes, change1);
            _mm_storeu_ps(w + k, _mm_add_ps(change0, _mm_loadu_ps(w + k)));
            _mm_storeu_ps(w + k + kDoubleLanes,
                          _mm_add_ps(change1, _mm_loadu_ps(w + k + kDoubleLanes)));
        }
        for (; k < inputs; ++k)
            inOrder(xd[k], ch[k], w[k]);
        changes += inputs + 1;
        weights += inputs + 1;
    }
}

// Inputs of a layer widened once for all its neurons' changes (wider layers widen per use).
constexpr size_t kWideInputs = 256;

// Offsets of each layer's outputs in ForwardAll's layout (layers of at most kMaxLayers).
constexpr size_t kMaxLayers = 16;
struct COutputStarts {
    size_t at[kMaxLayers] = {};
    size_t operator()(size_t layer) const { return at[layer]; }
};

COutputStarts OutputStarts(const CNeuralNetwork& net)
{
    COutputStarts starts;
    size_t at = 0;
    for (size_t l = 1; l < net.m_layers.size() && l < kMaxLayers; ++l) {
        starts.at[l] = at;
        at += net.m_layers[l];
    }
    return starts;
}

template <bool kFma>
PLIMO_INLINE void TrainBody(CNeuralNetwork& net, const COutputStarts& outStart,
                            const float* input, const float* outs, const float* target,
                            double rate, double momentum, const CStepRule& rule)
{
    const std::vector<uint16_t>& layers = net.m_layers;
    const size_t n = layers.size();
    const ActivationFn deriv = net.m_pfnDerivative;
    float* deltas = net.m_deltas.data();
    float* weights = net.m_weights.data();
    float* changes = net.m_changes.data();

    // Error terms, from the output layer down; the deltas share the outputs' layout.
    OutputDeltas(deriv, outs + outStart(n - 1), target, layers[n - 1],
                 deltas + outStart(n - 1), rule.loss);
    size_t above = net.m_weights.size() - (size_t{layers[n - 2]} + 1) * layers[n - 1];
    for (size_t l = n - 2; l >= 1; --l) {
        HiddenDeltas(deriv, weights + above, layers[l], layers[l + 1],
                     deltas + outStart(l + 1), outs + outStart(l),
                     deltas + outStart(l));
        above -= (size_t{layers[l - 1]} + 1) * layers[l];
    }

    // Weight changes with momentum, each applied as soon as it is made: no error term
    // reads a weight any more, and each weight depends only on its own change.
    const double keep = 1.0 - momentum;
    const double biasInput = net.m_fBiasInput;
    const bool fused = kFma && ExactScale(keep) && ExactScale(momentum);
    size_t wi = 0;
    size_t di = 0;
    for (size_t l = 1; l < n; ++l) {
        const double layerRate = l == 1 ? rate * rule.firstLayerRate : rate;
        const float* x = l == 1 ? input : outs + outStart(l - 1);
        const size_t inputs = layers[l - 1];
        double wide[kWideInputs];
        const bool widened = inputs <= kWideInputs;
        if (widened)
            for (size_t k = 0; k < inputs; ++k)
                wide[k] = x[k];
        if (fused && widened) {
            LayerChangesFma(wide, inputs, deltas + di, layers[l], biasInput, keep, momentum,
                            layerRate, changes + wi, weights + wi);
            wi += (inputs + 1) * layers[l];
            di += layers[l];
            continue;
        }
        for (size_t i = 0; i < layers[l]; ++i, ++di) {
            const double delta = deltas[di];
            ChangeWeight(biasInput, delta, keep, momentum, layerRate, changes[wi], weights[wi]);
            ++wi;
            if (widened)
                ChangeWeightsWide(wide, inputs, delta, keep, momentum, layerRate, changes + wi,
                                  weights + wi);
            else
                ChangeWeights(x, inputs, delta, keep, momentum, layerRate, changes + wi,
                              weights + wi);
            wi += inputs;
        }
    }
    assert(wi == net.m_weights.size());  // exactly W weights changed
}

// TrainBody for OnActiveIsa.
struct TrainKernel {
    template <Isa kIsa>
    PLIMO_INLINE static void Run(CNeuralNetwork& net, const COutputStarts& starts,
                                 const float* input, const float* outs, const float* target,
                                 double rate, double momentum, const CStepRule& rule)
    {
        TrainBody<kIsa == Isa::kAvx2>(net, starts, input, outs, target, rate, momentum, rule);
    }
};

}  // namespace

bool CanTrain(const CNeuralNetwork& net, const FloatVector& input, const FloatVector& target)
{
    return CForwardWeights::Supports(net) && net.m_layers.size() < kMaxLayers &&
           input.size() == net.InputSize() &&
           target.size() >= net.OutputSize() && net.m_deltas.size() == net.NeuronCount() &&
           net.m_changes.size() == net.m_weights.size() && net.m_pfnDerivative != nullptr;
}

void TrainStep(CNeuralNetwork& net, const CForwardWeights& weights, const float* input,
               const float* target, double rate, double momentum, CTrainScratch& scratch,
               const CStepRule& rule)
{
    scratch.outs.resize(weights.NeuronCount());
    weights.Forward(input, scratch.outs.data(), scratch.forward);
    TrainFromOutputs(net, input, scratch.outs.data(), target, rate, momentum, rule);
}

void TrainFromOutputs(CNeuralNetwork& net, const float* input, const float* outs,
                      const float* target, double rate, double momentum,
                      const CStepRule& rule)
{
    const COutputStarts starts = OutputStarts(net);
    OnActiveIsa<TrainKernel>(net, starts, input, outs, target, rate, momentum, rule);
}

}  // namespace fast
