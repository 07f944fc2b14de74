// The straightforward forward pass: every neuron in order, every input in order, float
// throughout, the network's own activation. Faster forward passes must match it bit for bit.
#pragma once

#include "net/neural_network.h"

// Outputs of every non-input layer, layer 1 first, as ForwardAll gives them.
inline FloatVector ReferenceForwardAll(const CNeuralNetwork& net, const FloatVector& input)
{
    FloatVector outs;
    FloatVector a = input;
    size_t j = 0;
    for (size_t l = 1; l < net.m_layers.size(); ++l) {
        FloatVector b(net.m_layers[l]);
        for (float& out : b) {
            float s = net.m_weights[j++] * net.m_fBiasInput;
            s = s * net.m_fGain;
            s = s / net.m_fGain;
            for (const float x : a) {
                float t = (x * net.m_fGain) * (net.m_weights[j++] * net.m_fGain);
                t = t / net.m_fGain;
                s = t + s;
            }
            out = net.m_pfnActivation(s);
        }
        outs.insert(outs.end(), b.begin(), b.end());
        a = b;
    }
    return outs;
}

// The last layer's part of ReferenceForwardAll.
inline FloatVector ReferenceClassify(const CNeuralNetwork& net, const FloatVector& input)
{
    const FloatVector all = ReferenceForwardAll(net, input);
    return FloatVector(all.end() - net.OutputSize(), all.end());
}
