#include "cli/recognizer.h"

#include "stroke/stroke_features.h"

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
