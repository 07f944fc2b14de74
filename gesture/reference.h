// The straightforward in-order error measure and training run.
//
// They define the arithmetic: the fast PrototypeError and Train must give exactly these
// bits (error, weights, changes, chart), and the tests and benchmarks compare against them.
#pragma once

#include <cstdint>

#include "gesture/chart_surface.h"
#include "net/neural_network.h"

namespace reference {

// PrototypeError: each clean prototype encoded and classified in turn (net/reference.h).
float PrototypeError(const CNeuralNetwork& net);

// Train: per iteration GenerateExample, the in-order PrototypeError, the chart, then the
// in-order TrainExample.
void Train(CNeuralNetwork& net, CChartSurface& surface, uint32_t iterations, double rate,
           double momentum, const TrainObserver& observer = {});

}  // namespace reference
