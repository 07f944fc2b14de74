#include "cli/recognizer.h"

#include "stroke/stroke_features.h"

GestureId BestOutput(const FloatVector& outputs)
{
    float best = outputs[0];
    GestureId id = 0;
    for (GestureId i = 0; i < static_cast<GestureId>(outputs.size()); ++i) {
        if (best < outputs[i]) {
            best = outputs[i];
            id = i;
        }
    }
    return id;
}

std::optional<GestureId> RecognizePoints(const CNeuralNetwork& net, const PointVector& points)
{
    CStrokeRecord stroke;
    stroke.m_points = points;
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    if (!stroke.NormalizeStroke())
        return std::nullopt;
    FloatVector outputs(net.OutputSize());
    net.Classify(stroke.m_features, outputs);
    return BestOutput(outputs);
}
