#include "gesture/training_run.h"

#include "gesture/gesture_model.h"
#include "gesture/training_steps.h"

void StartTrainingRun(CNeuralNetwork& net, uint32_t iterations)
{
    net.m_deltas.resize(net.NeuronCount());
    net.m_changes.resize(net.m_weights.size());  // old changes stay as momentum memory
    net.RandomizeWeights(-kInitialWeightLimit, kInitialWeightLimit);
    net.m_pfnDerivative = LogisticDerivative;
    net.m_pfnActivation = Logistic;
    net.m_nIterations = iterations;
}

CErrorChart::CErrorChart(CChartSurface& surface, uint32_t iterations) : m_surface(surface)
{
    const CClipBox clip = surface.ClipBox();
    const int width = clip.right - clip.left;
    m_height = clip.bottom - clip.top;
    // A clip box without width has no room for bars: train all the same, draw nothing.
    m_step = width > 0 ? iterations / static_cast<uint32_t>(width) + 1 : 0;
}

void CErrorChart::Add(uint16_t it, float error)
{
    m_acc = error + m_acc;
    if (m_step != 0 && it % m_step == 0) {
        const int bar = static_cast<int>(training::kChartScale * m_acc);
        m_surface.MoveTo(m_x, m_height);
        m_surface.LineTo(m_x, m_height - bar);
        ++m_x;
        m_acc = 0.0f;
    }
}
