#include "gesture/training_steps.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace training {

void RequireGestureShape(const CNeuralNetwork& net)
{
    if (net.InputSize() != kFeatureCount || net.OutputSize() != kGestureCount)
        throw std::logic_error("the gesture model needs a network with 32 inputs and 29 outputs");
}

void CheckIterations(uint32_t iterations)
{
    if (iterations > kMaxIterations)
        throw std::invalid_argument("at most 65535 training iterations (16-bit counter), not " +
                                    std::to_string(iterations));
}

const float* PrototypeInput(GestureId id)
{
    using Table = std::array<std::array<float, kFeatureCount>, kGestureCount>;
    static const Table table = [] {
        Table t{};
        FloatVector input(kFeatureCount);
        float angles[kSegmentCount];
        for (GestureId g = 0; g < kGestureCount; ++g) {
            for (int s = 0; s < kSegmentCount; ++s)
                angles[s] = PrototypeAngle(g, s);
            EncodeDirections(angles, input);
            std::copy(input.begin(), input.end(), t[g].begin());
        }
        return t;
    }();
    return table[id].data();
}

double AddSquaredErrors(double sum, GestureId id, const float* output, int outputs, float high,
                        float low)
{
    for (GestureId k = 0; k < outputs; ++k) {
        const float t = k == id ? high : low;
        const float e = output[k] - t;
        sum = sum + static_cast<double>(e) * static_cast<double>(e);
    }
    return sum;
}

float RootMeanSquare(double sum, int outputs)
{
    const int squares = outputs * outputs;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(squares)));
}

}  // namespace training
