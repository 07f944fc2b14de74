// The network's fast paths: a vectorised forward pass and training step that compute the
// same bits as the in-order code (net/reference.h).
//
// Each neuron keeps its own sum, accumulated bias first and then input 0, 1, ... in order;
// several neurons advance together in one vector instruction. For that the forward pass
// reads a transposed copy of the weights (CForwardWeights), rebuilt from m_weights
// whenever the weights may have changed; m_weights keeps the file's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/neural_network.h"

namespace fast {

// Floats a transposed row is padded to (one F8).
constexpr size_t kRowAlign = 8;

// Work space of one forward pass: the per-neuron sums of the widest layer.
class CForwardScratch {
public:
    // Makes room for layers of up to `paddedNeurons` neurons (a multiple of kRowAlign).
    void Reserve(size_t paddedNeurons);
    float* Sums() { return m_sums.data(); }

private:
    std::vector<float> m_sums;
};

// A network's weights transposed for the forward kernel. Per weighted layer: the bias
// weights of all neurons, then one row per input holding that input's weight into every
// neuron; each row is padded with zeros to a multiple of kRowAlign. The copy also keeps
// the network's shape, gain, bias input and activation as they were at Load.
// Aligned to cache lines, so that copies owned by different threads share none.
class alignas(64) CForwardWeights {
public:
    CForwardWeights() = default;
    CForwardWeights(const CForwardWeights&) = delete;  // m_data points into m_storage
    CForwardWeights& operator=(const CForwardWeights&) = delete;

    // Whether the fast paths apply: at least two layers and exactly the weight count the
    // layer sizes give (the in-order code serves every other case).
    static bool Supports(const CNeuralNetwork& net);

    // Copies the weights (and settings) of `net`, which Supports; allocates only when the
    // shape grows.
    void Load(const CNeuralNetwork& net);

    // Forward pass of `input` (L[0] values): `outs` receives the outputs of every non-input
    // layer, layer 1 first (NeuronCount() values), as ForwardAll gives them. Several threads
    // may run it at once on the same weights, each with its own scratch.
    void Forward(const float* input, float* outs, CForwardScratch& scratch) const;

    // Forward passes of `count` inputs, outs[j] receiving input j's outputs as Forward gives
    // them: the same bits, two passes in flight so that one's multiply-adds overlap the
    // other's logistic.
    void ForwardMany(const float* const* inputs, float* const* outs, size_t count,
                     CForwardScratch (&scratch)[2]) const;

    const std::vector<uint16_t>& Layers() const { return m_layers; }
    size_t NeuronCount() const { return m_neuronCount; }
    // Offset of layer l's outputs in Forward's `outs` (l >= 1).
    size_t OutputStart(size_t layer) const { return m_outStart[layer]; }
    // Widest layer, padded: what a scratch must Reserve.
    size_t MaxPadded() const { return m_maxPadded; }

    // Layer l's (l >= 1) block: bias row then one row per input, Padded(l) floats each.
    const float* Block(size_t layer) const { return m_data + m_blockStart[layer]; }
    size_t Padded(size_t layer) const { return m_padded[layer]; }
    // One past layer l's block: the next layer's block, or the end of the copy.
    const float* BlockEnd(size_t layer) const
    {
        return m_data + (layer + 1 < m_layers.size() ? m_blockStart[layer + 1] : m_dataSize);
    }
    float BiasInput() const { return m_fBiasInput; }
    float Gain() const { return m_fGain; }
    ActivationFn Activation() const { return m_pfnActivation; }

private:
    std::vector<uint16_t> m_layers;
    std::vector<size_t> m_blockStart;  // per layer, into m_data
    std::vector<size_t> m_padded;      // per layer: neurons rounded up to kRowAlign
    std::vector<size_t> m_outStart;    // per layer: offset in Forward's outs
    std::vector<float> m_storage;      // holds m_data, 32-byte aligned
    float* m_data = nullptr;
    size_t m_dataSize = 0;             // floats of every block, padding included
    size_t m_neuronCount = 0;
    size_t m_maxPadded = 0;
    float m_fBiasInput = 1.0f;
    float m_fGain = 1.0f;
    ActivationFn m_pfnActivation = nullptr;
};

// The forward pass's logistic on its own, for tests and the checking tool: out[i] gets
// exactly Logistic(sums[i]) through the vectorised exp (net/vector_logistic.h) of the
// active instruction set; returns how many sums took the library's exp instead.
size_t LogisticMany(const float* sums, size_t n, float* out);
// The vectorised exp alone, without the fallback: out[i] = exp(x[i]) within kExpBound
// relative for |x[i]| <= 80.
void VectorExpMany(const double* x, size_t n, double* out);

// Forward passes of up to kBatchLanes inputs at once, one per vector lane, on the network's
// own weight layout (each weight broadcast to every lane, so nothing is laid out first).
// Each lane's sums are accumulated bias first and then input 0, 1, ... in order with the
// arithmetic of ForwardLayer, so lane j gets exactly ForwardAll's outputs for input j.
constexpr size_t kBatchLanes = 32;

// `net` is one that CForwardWeights::Supports. `inputs` holds L[0] rows of kBatchLanes floats
// (row k: input k of every lane); `outs` receives NeuronCount() rows in ForwardAll's order
// (row n: output n of every lane). Lanes from `lanes` on are computed for the logistic and
// left for any other activation, which is called for the first `lanes` lanes only.
// A chain of dependent double additions for BatchForward to advance between its sums, one
// addition after each input of each group of neurons, so that the chain's latency hides
// behind the sums: while next < count, sum = sum + values[order[next]] and next + 1.
struct CAdditionChain {
    const double* values = nullptr;
    const uint16_t* order = nullptr;
    size_t next = 0;
    size_t count = 0;
    double sum = 0.0;
};
void BatchForward(const CNeuralNetwork& net, const float* inputs, size_t lanes, float* outs,
                  CAdditionChain* chain = nullptr);

// Work space of one training step.
struct CTrainScratch {
    CForwardScratch forward;
    FloatVector outs;         // every non-input layer's outputs
    std::vector<float> sums;  // one layer's sums (DirectForward)
};

// ForwardAll of `input` (L[0] values) into `outs` (NeuronCount() values) for `net`, which
// CForwardWeights::Supports, read straight from m_weights: nothing is laid out, so it suits
// weights that change after every pass. `sums` is work space.
void DirectForward(const CNeuralNetwork& net, const float* input, float* outs,
                   std::vector<float>& sums);

// TrainStep through DirectForward: the same bits, without a laid-out copy of the weights.
void DirectTrainStep(CNeuralNetwork& net, const float* input, const float* target, double rate,
                     double momentum, CTrainScratch& scratch, const CStepRule& rule = {});

// Whether TrainStep applies to `net` with these vectors: Supports, input of L[0] and target
// of L[n-1] values, m_deltas and m_changes sized, a derivative set.
bool CanTrain(const CNeuralNetwork& net, const FloatVector& input, const FloatVector& target);

// The back-propagation step of TrainStep from the forward pass's outputs `outs` (ForwardAll's
// layout) for `input`, made on the current weights of `net` (which CanTrain).
void TrainFromOutputs(CNeuralNetwork& net, const float* input, const float* outs,
                      const float* target, double rate, double momentum,
                      const CStepRule& rule = {});

// One back-propagation step, bit-identical to the in-order TrainExample: `weights` holds
// the current weights of `net` (loaded since they last changed); updates m_deltas,
// m_changes and m_weights of `net`, not `weights`.
void TrainStep(CNeuralNetwork& net, const CForwardWeights& weights, const float* input,
               const float* target, double rate, double momentum, CTrainScratch& scratch,
               const CStepRule& rule = {});

}  // namespace fast
