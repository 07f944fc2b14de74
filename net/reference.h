// The straightforward in-order forward pass and training step of CNeuralNetwork.
//
// They define the arithmetic: the fast paths behind Classify, ForwardAll and TrainExample
// must give exactly these bits, and the tests and benchmarks compare against them.
#pragma once

#include "net/neural_network.h"

namespace reference {

// Classify: one ForwardLayer per layer; `input` ends holding the last hidden outputs.
void Classify(const CNeuralNetwork& net, FloatVector& input, FloatVector& output);
// ForwardAll: every non-input layer's outputs, layer 1 first.
void ForwardAll(const CNeuralNetwork& net, const FloatVector& input, FloatVector& outs);
// TrainExample: ForwardAll, ComputeDeltas, ComputeWeightChanges, ApplyWeightChanges.
void TrainExample(CNeuralNetwork& net, const FloatVector& input, const FloatVector& target,
                  double rate, double momentum, const CStepRule& rule = {});

}  // namespace reference
