#include "gesture/gesture_model.h"

#include <stdexcept>

#include "stroke/stroke_features.h"

CNeuralNetwork MakeGestureNetwork()
{
    return CNeuralNetwork(kGestureLayers, kFeatureCount, kHiddenUnits, kGestureCount);
}

void RequireGestureShape(const CNeuralNetwork& net)
{
    if (net.InputSize() != kFeatureCount || net.OutputSize() != kGestureCount)
        throw std::logic_error("the gesture model needs a network with 32 inputs and 29 outputs");
}

void EncodePrototype(GestureId id, FloatVector& input)
{
    float angles[kSegmentCount];
    for (int i = 0; i < kSegmentCount; ++i)
        angles[i] = PrototypeAngle(id, i);
    input.resize(kFeatureCount);
    EncodeDirections(angles, input);
}

CRecognition RecognizeFeatures(const CNeuralNetwork& net, FloatVector& features,
                               FloatVector& outputs)
{
    outputs.resize(net.OutputSize());
    net.Classify(features, outputs);
    CRecognition result;
    result.id = BestOutput(outputs);
    result.best = outputs[static_cast<size_t>(result.id)];
    for (GestureId i = 0; i < static_cast<GestureId>(outputs.size()); ++i)
        if (i != result.id && outputs[static_cast<size_t>(i)] > result.second)
            result.second = outputs[static_cast<size_t>(i)];
    return result;
}

CRecognition RecognizeStroke(const CNeuralNetwork& net, CStrokeRecord& stroke)
{
    if (!stroke.NormalizeStroke())
        return {};
    FloatVector outputs;
    return RecognizeFeatures(net, stroke.m_features, outputs);
}

CRecognition RecognizePoints(const CNeuralNetwork& net, const PointVector& points)
{
    CStrokeRecord stroke;
    stroke.m_points = points;
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    return RecognizeStroke(net, stroke);
}
