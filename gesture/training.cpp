// The training run: random weights, then one back-propagation step per synthetic example,
// with a bar chart of the summed prototype error.
#include <stdexcept>

#include "gesture/chart_surface.h"
#include "net/neural_network.h"

namespace {
constexpr float kInitialWeightLimit = 0.25f;  // initial weights in [-0.25, 0.25]
constexpr float kChartScale = 10.0f;          // pixels per unit of summed error
constexpr uint32_t kMaxIterations = 65535;    // the iteration counter is 16-bit
}  // namespace

void CNeuralNetwork::Train(CChartSurface& surface, uint32_t iterations, double rate,
                           double momentum, const TrainObserver& observer)
{
    if (iterations > kMaxIterations)
        throw std::invalid_argument("at most 65535 training iterations (16-bit counter), not " +
                                    std::to_string(iterations));
    const CClipBox clip = surface.ClipBox();
    const int width = clip.right - clip.left;
    const int height = clip.bottom - clip.top;

    m_deltas.resize(NeuronCount());
    m_changes.resize(m_weights.size());  // old changes stay as momentum memory
    RandomizeWeights(-kInitialWeightLimit, kInitialWeightLimit);
    m_pfnDerivative = LogisticDerivative;
    m_pfnActivation = Logistic;
    FloatVector input(InputSize());
    FloatVector target(OutputSize());
    m_nIterations = iterations;

    // A clip box without width has no room for bars: train all the same, draw nothing.
    const uint32_t step = width > 0 ? iterations / static_cast<uint32_t>(width) + 1 : 0;
    float acc = 0.0f;
    uint16_t x = 0;
    for (uint16_t it = 0; it < iterations; ++it) {
        GenerateExample(it, input, target);
        const float error = PrototypeError();
        acc = error + acc;
        if (observer)
            observer(it, error);
        if (step != 0 && it % step == 0) {
            const int bar = static_cast<int>(kChartScale * acc);
            surface.MoveTo(x, height);
            surface.LineTo(x, height - bar);
            ++x;
            acc = 0.0f;
        }
        TrainExample(input, target, rate, momentum);
    }
}
