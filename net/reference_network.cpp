// The straightforward in-order forward pass and training step.
#include "net/reference.h"

#include <cassert>

namespace reference {

void Classify(const CNeuralNetwork& net, FloatVector& input, FloatVector& output)
{
    const std::vector<uint16_t>& layers = net.m_layers;
    // ForwardLayer moves this past each layer's weights, so the calls must run in layer order.
    uint16_t cursor = 0;
    output.resize(layers[1]);
    net.ForwardLayer(input, output, cursor);
    for (size_t l = 2; l < layers.size(); ++l) {
        // With sizes 3, 32, 32, 29 this runs twice and `input` grows from 3 to 32 values; with
        // only two layers it never runs and `input` is unchanged.
        input = output;
        output.resize(layers[l]);
        net.ForwardLayer(input, output, cursor);
    }
    assert(cursor == net.m_weights.size());
}

void ForwardAll(const CNeuralNetwork& net, const FloatVector& input, FloatVector& outs)
{
    const std::vector<uint16_t>& layers = net.m_layers;
    FloatVector a = input;
    FloatVector b(layers[1]);
    uint16_t cursor = 0;
    net.ForwardLayer(a, b, cursor);
    // Assignment drops whatever `outs` held before; later layers are appended behind layer 1.
    outs = b;
    for (size_t l = 2; l < layers.size(); ++l) {
        a = b;
        b.resize(layers[l]);
        net.ForwardLayer(a, b, cursor);
        AppendVector(outs, b);
    }
    assert(cursor == net.m_weights.size());
}

void TrainExample(CNeuralNetwork& net, const FloatVector& input, const FloatVector& target,
                  double rate, double momentum, const CStepRule& rule)
{
    FloatVector outs;
    ForwardAll(net, input, outs);
    net.ComputeDeltas(outs, target, rule.loss);
    FloatVector layerInputs = outs;
    PrependVector(layerInputs, input);
    // Cuts off the output layer's values, which feed no weights: for 3, 32, 32, 29, 3 + 93 - 29 =
    // 67 inputs remain.
    layerInputs.resize(layerInputs.size() - net.m_layers.back());
    net.ComputeWeightChanges(layerInputs, momentum, rate, rule.firstLayerRate);
    net.ApplyWeightChanges();
}

}  // namespace reference
