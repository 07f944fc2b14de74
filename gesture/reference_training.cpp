// The straightforward in-order error measure and training run.
#include <cmath>

#include "gesture/gestures.h"
#include "gesture/reference.h"
#include "gesture/training_run.h"
#include "gesture/training_steps.h"
#include "net/reference.h"

namespace reference {

// Root mean square over every prototype and output pair: with 2 outputs there are 4 squares, and
// if each output is off by 0.5 the sum 1.0 gives sqrt(1.0 / 4) = 0.5.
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
            // The subtraction is done in float and only the square in double; widening earlier, or
            // adding in another order, could change the last bits of the result.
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
    CErrorChart chart(surface, iterations);
    StartTrainingRun(net, iterations);
    FloatVector input(net.InputSize());
    FloatVector target(net.OutputSize());
    for (uint16_t it = 0; it < iterations; ++it) {
        net.GenerateExample(it, input, target);
        // Measured before this iteration's TrainExample, so point 0 shows the network before its
        // first example and the last update is never charted.
        const float error = PrototypeError(net);
        if (observer)
            observer(it, error);
        chart.Add(it, error);
        TrainExample(net, input, target, rate, momentum);
    }
}

}  // namespace reference
