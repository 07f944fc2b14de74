// What every training run shares, the fast one and the in-order one: its start and its
// error chart.
#pragma once

#include <cstdint>

#include "gesture/chart_surface.h"
#include "net/neural_network.h"

// Readies `net` for a run of `iterations` steps: work vectors sized (old changes stay as
// momentum memory), weights drawn in +-kInitialWeightLimit, the logistic and its derivative,
// the iteration count that GenerateExample reads.
void StartTrainingRun(CNeuralNetwork& net, uint32_t iterations);

// The bar chart of summed error: one bar every `step` iterations (iterations / width + 1),
// rising from the bottom of the surface's clip box, 10 pixels per unit of the float sum of
// the errors since the previous bar. A clip box without width draws nothing.
class CErrorChart {
public:
    // Reads the surface's clip box, once.
    CErrorChart(CChartSurface& surface, uint32_t iterations);

    // Adds iteration `it`'s error, drawing a bar when one is due.
    void Add(uint16_t it, float error);

private:
    CChartSurface& m_surface;
    int m_height = 0;
    uint32_t m_step = 0;
    float m_acc = 0.0f;
    uint16_t m_x = 0;
};
