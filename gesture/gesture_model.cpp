#include "gesture/gesture_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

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

double WarpedPrototypeDistance(const FloatVector& features, GestureId id)
{
    if (features.size() != static_cast<size_t>(kFeatureCount))
        throw std::logic_error("the warped distance needs the 32 features of a normalized stroke");
    constexpr int n = kSegmentCount;
    double angles[n];
    for (int j = 0; j < n; ++j)
        angles[j] = std::atan2(features[n + j], features[j]) / kDegreeToRadian;
    constexpr double kFar = 1e300;
    // cost[i][j]: the cheapest alignment of the first i segments with the first j of the
    // prototype's, segment i matched to prototype segment j
    double cost[n + 1][n + 1];
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            cost[i][j] = kFar;
    cost[0][0] = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = std::max(1, i - kWarpWindow); j <= std::min(n, i + kWarpWindow); ++j) {
            const double angle =
                std::fabs(std::remainder(angles[i - 1] - PrototypeAngle(id, j - 1), 360.0));
            cost[i][j] =
                angle + std::min({cost[i - 1][j], cost[i][j - 1], cost[i - 1][j - 1]});
        }
    return cost[n][n] / n;
}

int StrokeExtent(const CPoint* points, size_t count)
{
    if (count == 0)
        return 0;
    int64_t left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (size_t i = 1; i < count; ++i) {
        left = std::min<int64_t>(left, points[i].x);
        right = std::max<int64_t>(right, points[i].x);
        top = std::min<int64_t>(top, points[i].y);
        bottom = std::max<int64_t>(bottom, points[i].y);
    }
    const int64_t extent = std::max(right - left, bottom - top);
    return static_cast<int>(std::min<int64_t>(extent, INT32_MAX));
}

double RecognitionConfidence(float best, const FloatVector& features, GestureId id)
{
    return best * std::exp(-WarpedPrototypeDistance(features, id) / kWarpScale);
}

void ApplyRejection(CRecognition& r, int extent, const FloatVector& features)
{
    if (r.id < 0)
        return;
    r.rejected = extent < kMinRejectExtent ||
                 RecognitionConfidence(r.best, features, r.id) < kMinConfidence;
}

CRecognition RecognizeStroke(const CNeuralNetwork& net, CStrokeRecord& stroke, bool reject,
                             FloatVector* outputs)
{
    const int extent = StrokeExtent(stroke.m_points.data(),
                                    static_cast<size_t>(std::max(stroke.m_nPoints, 0)));
    if (!stroke.NormalizeStroke())
        return {};
    FloatVector ownOutputs;
    FloatVector features;
    if (reject)
        features = stroke.m_features;  // classification overwrites them
    CRecognition r = RecognizeFeatures(net, stroke.m_features, outputs ? *outputs : ownOutputs);
    if (reject)
        ApplyRejection(r, extent, features);
    return r;
}

CRecognition RecognizePoints(const CNeuralNetwork& net, PointVector points, bool reject,
                             FloatVector* outputs)
{
    CStrokeRecord stroke;
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    stroke.m_points = std::move(points);
    return RecognizeStroke(net, stroke, reject, outputs);
}
