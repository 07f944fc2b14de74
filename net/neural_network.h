// CNeuralNetwork: a fully connected feed-forward perceptron with one bias weight per
// neuron and the logistic activation; the recogniser's classifier.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/replace_file.h"
#include "net/vectors.h"

class CChartSurface;  // gesture/chart_surface.h

// Activation and its derivative (the derivative is expressed in the neuron's output).
using ActivationFn = float (*)(float);

// y = 1 / (exp(-s) + 1): the sum negated in float, exp and division in double, narrowed.
float Logistic(float sum);
// (1 - y) * y in double from the widened output, narrowed to float.
float LogisticDerivative(float y);

// The error whose gradient a training step follows at the output layer. SquaredError:
// delta = (target - y) * f'(y), the network's own. CrossEntropy: delta = target - y, the
// gradient of the cross-entropy of logistic outputs, which does not vanish where an output
// is saturated at the wrong end. Hidden layers back-propagate through f' either way.
enum class OutputLoss { SquaredError, CrossEntropy };

// How a training step learns, besides its rate and momentum; the defaults are the network's
// own back-propagation.
struct CStepRule {
    OutputLoss loss = OutputLoss::SquaredError;
    double firstLayerRate = 1.0;  // the rate's factor for layer 1's weights (the inputs')
};

// A weight file that could not be read or written: names the file and the reason.
class CWeightFileError : public CFileError {
public:
    CWeightFileError(const std::string& path, const std::string& reason);
};

// The weight file's bytes for `weights`: each as little-endian float32, in order.
std::string EncodeWeights(const FloatVector& weights);

// The forward pass's copy of a network's weights in the vector layout (net/fast_net.h),
// kept with the network so that a pass need not lay the weights out again. It remembers
// the weights and settings it was built from and is rebuilt whenever they differ, however
// they were changed (a load, a training step, a new network, a direct write to m_weights);
// the check is one comparison of the weights' bytes. A copied network starts without one.
class CForwardCache {
public:
    CForwardCache();
    ~CForwardCache();
    CForwardCache(const CForwardCache&) : CForwardCache() {}
    CForwardCache& operator=(const CForwardCache&) { return *this; }

    struct CState;              // net/forward.cpp
    std::mutex m_mutex;         // held by the pass that uses the copy
    std::unique_ptr<CState> m_pState;
};

// Called by Train after each iteration's error measure: (iteration, PrototypeError).
using TrainObserver = std::function<void(uint16_t iteration, float error)>;

class CNeuralNetwork {
public:
    // nLayers sizes follow as ints; both the count and the sizes are kept as 16-bit values.
    // The system builds (3, 32, 32, 29). (The count is passed as an int: a variadic list
    // may only follow a parameter of a type that is not promoted.)
    CNeuralNetwork(int nLayers, ...);
    virtual ~CNeuralNetwork() = default;

    uint16_t InputSize() const { return m_layers.front(); }
    uint16_t OutputSize() const { return m_layers.back(); }
    uint16_t WeightCount() const { return static_cast<uint16_t>(m_weights.size()); }

    // --- forward pass (net/forward.cpp) ---
    // One layer: output.size() neurons, input.size() inputs each; cursor indexes m_weights
    // and is left past the weights used.
    void ForwardLayer(const FloatVector& input, FloatVector& output, uint16_t& cursor) const;
    // Full forward pass; `input` is scratch and ends holding the last hidden layer's outputs.
    void Classify(FloatVector& input, FloatVector& output) const;
    // Full forward pass; `outs` gets every non-input layer's outputs, layer 1 first.
    void ForwardAll(const FloatVector& input, FloatVector& outs) const;

    // --- back-propagation (net/backprop.cpp) ---
    // Every weight becomes a uniform random value in [lo, hi], drawn from RandomSource().
    void RandomizeWeights(float lo, float hi);
    // Error terms of every non-input neuron from ForwardAll's `outs` and the target outputs.
    void ComputeDeltas(const FloatVector& outs, const FloatVector& target,
                       OutputLoss loss = OutputLoss::SquaredError);
    // New weight changes with momentum; layerInputs = input of every weighted layer. Layer
    // 1's weights change at rate * firstLayerRate, the others' at rate.
    void ComputeWeightChanges(const FloatVector& layerInputs, double momentum, double rate,
                              double firstLayerRate = 1.0);
    // m_weights += m_changes.
    void ApplyWeightChanges();
    // One back-propagation step on one example.
    void TrainExample(const FloatVector& input, const FloatVector& target, double rate,
                      double momentum, const CStepRule& rule = {});

    // --- weight file (net/weight_file.cpp) ---
    // Writes every weight as little-endian float32 through a temporary file that is renamed
    // over `name` (or, through symbolic links, over their target; see net/replace_file.h);
    // on failure the previous file is intact. Throws CWeightFileError.
    int SaveWeights(const std::string& name) const;
    // Reads 4*W bytes into the weights. A missing or short file, one that is not a regular
    // file (a FIFO is refused without waiting for a writer), or one holding a NaN or an
    // infinite weight throws CWeightFileError and changes no weight. Bytes past 4*W are
    // ignored; their number goes to `ignoredBytes` when given (0 for a file of 4*W bytes).
    int LoadWeights(const std::string& name, uint64_t* ignoredBytes = nullptr);

    // --- gesture model and training (gesture/examples.cpp, gesture/training.cpp) ---
    // Fills `input` (L[0]) and `target` (L[n-1]) with a noisy example of a random gesture.
    virtual int GenerateExample(uint16_t iteration, FloatVector& input, FloatVector& target);
    // The angle disturbed about half the time by up to +-45 * exp(-2 * iteration / total).
    double PerturbAngle(uint16_t iteration, uint16_t total, double angle);
    // RMS error over the 29 clean prototypes.
    float PrototypeError() const;
    // Randomise and train for `iterations` steps, drawing the error chart on `surface`.
    // Throws std::invalid_argument when iterations exceeds the 16-bit counter's range.
    void Train(CChartSurface& surface, uint32_t iterations, double rate, double momentum,
               const TrainObserver& observer = {});

    // Offset of layer l's block in m_weights (l >= 1), and of layer l's entries in m_deltas.
    uint16_t WeightBlockStart(size_t layer) const;
    uint16_t DeltaStart(size_t layer) const;
    // Number of non-input neurons: the size of m_deltas and of ForwardAll's result.
    uint16_t NeuronCount() const;

    FloatVector m_weights;           // all weights: per layer, per neuron, bias first
    std::vector<uint16_t> m_layers;  // layer sizes, input first
    ActivationFn m_pfnActivation = Logistic;
    float m_fLow = 0.0f;          // target of an output that must be off
    float m_fHigh = 1.0f;         // target of the output that must be on
    float m_fGain = 1.0f;         // scale of the forward pass
    float m_fBiasInput = 1.0f;    // the constant input of every bias weight
    uint32_t m_nIterations = 0;   // iterations of the current training run
    FloatVector m_deltas;         // one error term per non-input neuron
    FloatVector m_changes;        // last change of each weight (momentum memory)
    ActivationFn m_pfnDerivative = nullptr;  // set by the training run

private:
    mutable CForwardCache m_forwardCache;  // the forward passes' laid-out weights
};
