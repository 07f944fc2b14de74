// The straightforward in-order error measure and training run.
#include <cmath>

#include "gesture/gestures.h"
#include "gesture/reference.h"
#include "gesture/training_steps.h"
#include "net/reference.h"

namespace reference {

float PrototypeError(const CNeuralNetwork& net)
{
    RequireGestureShape(net);
    double sum = 0.0;
    FloatVector input;
    FloatVector output(net.OutputSize());
    for (GestureId i = 0; i < net.OutputSize(); ++i) {
        EncodePrototype(i, input);
        Classify(net, input, output);
        for (GestureId k = 0; k < net.OutputSize(); ++k) {
            const float t = k == i ? net.m_fHigh : net.m_fLow;
            const float e = output[k] - t;
            sum = sum + static_cast<double>(e) * static_cast<double>(e);
        }
    }
    const int squares = net.OutputSize() * net.OutputSize();
    return static_cast<float>(std::sqrt(sum / static_cast<double>(squares)));
}

void Train(CNeuralNetwork& net, CChartSurface& surface, uint32_t iterations, double rate,
           double momentum, const TrainObserver& observer)
{
    training::CheckIterations(iterations);
    const CClipBox clip = surface.ClipBox();
    const int width = clip.right - clip.left;
    const int height = clip.bottom - clip.top;

    net.m_deltas.resize(net.NeuronCount());
    net.m_changes.resize(net.m_weights.size());  // old changes stay as momentum memory
    net.RandomizeWeights(-kInitialWeightLimit, kInitialWeightLimit);
    net.m_pfnDerivative = LogisticDerivative;
    net.m_pfnActivation = Logistic;
    FloatVector input(net.InputSize());
    FloatVector target(net.OutputSize());
    net.m_nIterations = iterations;

    // A clip box without width has no room for bars: train all the same, draw nothing.
    const uint32_t step = width > 0 ? iterations / static_cast<uint32_t>(width) + 1 : 0;
    float acc = 0.0f;
    uint16_t x = 0;
    for (uint16_t it = 0; it < iterations; ++it) {
        net.GenerateExample(it, input, target);
        const float error = PrototypeError(net);
        acc = error + acc;
        if (observer)
            observer(it, error);
        if (step != 0 && it % step == 0) {
            const int bar = static_cast<int>(training::kChartScale * acc);
            surface.MoveTo(x, height);
            surface.LineTo(x, height - bar);
            ++x;
            acc = 0.0f;
        }
        TrainExample(net, input, target, rate, momentum);
    }
}

}  // namespace reference
