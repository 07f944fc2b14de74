/*
 * Runs the network on a pen stroke to name a gesture and, when asked, decides whether to reject
 * that answer. RecognizePoints wraps raw points in a stroke record for RecognizeStroke, which
 * normalizes, classifies through RecognizeFeatures and then hands the points and features it saved
 * beforehand to ApplyRejection. Rejection compares the stroke with the named gesture's prototype:
 * two warped angle distances and a count of surplus self-crossings are folded with the two highest
 * outputs into one confidence. The only state kept between calls is the table of the prototypes'
 * own crossings.
 */
#include "gesture/gesture_model.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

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

// Classify overwrites `features`, so a caller that needs them again passes a copy, as AdaptNetwork
// does.
CRecognition RecognizeFeatures(const CNeuralNetwork& net, FloatVector& features,
                               FloatVector& outputs)
{
    outputs.resize(net.OutputSize());
    net.Classify(features, outputs);
    CRecognition result;
    result.id = BestOutput(outputs);
    result.best = outputs[static_cast<size_t>(result.id)];
    // The winner is skipped by index, not by value, so two outputs tied at 0.9 give best 0.9 and
    // second 0.9.
    for (GestureId i = 0; i < static_cast<GestureId>(outputs.size()); ++i)
        if (i != result.id && outputs[static_cast<size_t>(i)] > result.second)
            result.second = outputs[static_cast<size_t>(i)];
    return result;
}

namespace {

// The cheapest alignment, by dynamic time warping within kWarpWindow, of 16 segment
// directions `angles` (degrees) with those of gesture `id`'s prototype: its summed angles / 16.
double WarpedDistance(const double* angles, GestureId id)
{
    constexpr int n = kSegmentCount;
    constexpr double kFar = 1e300;
    // cost[i][j]: the cheapest alignment of the first i segments with the first j of the
    // prototype's, segment i matched to prototype segment j
    double cost[n + 1][n + 1];
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            cost[i][j] = kFar;
    // The rest of row 0 and column 0 stays at kFar, so an alignment has to begin with both first
    // segments matched to each other.
    cost[0][0] = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = std::max(1, i - kWarpWindow); j <= std::min(n, i + kWarpWindow); ++j) {
            // remainder brings the difference into -180 ... 180: directions of 350 and 10 degrees
            // are 20 apart, not 340.
            const double angle =
                std::fabs(std::remainder(angles[i - 1] - PrototypeAngle(id, j - 1), 360.0));
            // Coming from cost[i - 1][j] or cost[i][j - 1] matches a segment once more and adds
            // another angle, so warping is not free.
            cost[i][j] =
                angle + std::min({cost[i - 1][j], cost[i][j - 1], cost[i - 1][j - 1]});
        }
    // The divisor stays 16 even when warping made more than 16 matches. The plain diagonal is
    // among the alignments, so the result is at most 180.
    return cost[n][n] / n;
}

struct CPlanePoint {
    double x;
    double y;
};

// `count` points (at least two, not all equal) resampled to `target` points evenly spaced
// along their path, the first and last kept.
std::vector<CPlanePoint> EvenlySpaced(const CPlanePoint* points, size_t count, int target)
{
    std::vector<double> along(count, 0.0);  // path length up to each point
    for (size_t i = 1; i < count; ++i) {
        const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y;
        along[i] = along[i - 1] + std::sqrt(dx * dx + dy * dy);
    }
    std::vector<CPlanePoint> out;
    out.reserve(static_cast<size_t>(target));
    size_t j = 0;
    for (int k = 0; k < target; ++k) {
        // `target` must be at least 2. For (0,0), (3,0), (3,4) and target 8 the length is 7, and k
        // = 4 asks for 4: j moves to 1 and u = (4 - 3) / 4 = 0.25 gives (3,1).
        const double at = along[count - 1] * k / (target - 1);
        // j never moves back because `at` grows with k; the bound j + 2 < count keeps points[j +
        // 1] inside the array.
        while (j + 2 < count && along[j + 1] < at)
            ++j;
        const double length = along[j + 1] - along[j];
        // A repeated point makes a segment of length 0; u = 0 then takes its start instead of
        // dividing by zero.
        const double u = length > 0.0 ? (at - along[j]) / length : 0.0;
        out.push_back({points[j].x + u * (points[j + 1].x - points[j].x),
                       points[j].y + u * (points[j + 1].y - points[j].y)});
    }
    return out;
}

std::vector<CPlanePoint> EvenlySpaced(const CPoint* points, size_t count, int target)
{
    std::vector<CPlanePoint> plane(count);
    for (size_t i = 0; i < count; ++i)
        plane[i] = {static_cast<double>(points[i].x), static_cast<double>(points[i].y)};
    return EvenlySpaced(plane.data(), count, target);
}

// Gesture `id`'s prototype path: 16 segments of length 1 in its directions, from (0, 0).
std::vector<CPlanePoint> PrototypePath(GestureId id)
{
    std::vector<CPlanePoint> path{{0.0, 0.0}};
    for (int i = 0; i < kSegmentCount; ++i) {
        const double radians = static_cast<double>(PrototypeAngle(id, i)) * kDegreeToRadian;
        // Sine goes to x and cosine to y because angle 0 points along +y, down in the window; 90
        // degrees steps by (1, 0).
        path.push_back({path.back().x + std::sin(radians), path.back().y + std::cos(radians)});
    }
    return path;
}

// Which side of the line through a and b point p lies: -1, 0 or 1.
int Side(const CPlanePoint& a, const CPlanePoint& b, const CPlanePoint& p)
{
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return (cross > 0.0) - (cross < 0.0);
}

// The proper crossings of the polyline `points` with itself (touching does not count),
// leaving out those of two segments that both lie within kCrossingEndSegments of an end and
// those of two segments more than kRetraceAngle degrees apart (a line drawn back over itself).
int SelfCrossings(const std::vector<CPlanePoint>& points)
{
    const double retrace = std::cos(kRetraceAngle * kDegreeToRadian);
    const int segments = static_cast<int>(points.size()) - 1;
    auto nearEnd = [&](int i) {
        return i < kCrossingEndSegments || i >= segments - kCrossingEndSegments;
    };
    int crossings = 0;
    // j starts at i + 2 because neighbouring segments share a point.
    for (int i = 0; i < segments; ++i)
        for (int j = i + 2; j < segments; ++j) {
            if (nearEnd(i) && nearEnd(j))
                continue;
            const CPlanePoint &a = points[i], &b = points[i + 1];
            const CPlanePoint &p = points[j], &q = points[j + 1];
            const int s1 = Side(a, b, p), s2 = Side(a, b, q);
            const int s3 = Side(p, q, a), s4 = Side(p, q, b);
            // Each segment's ends must lie strictly on opposite sides of the other; a side of 0 is
            // a touch. This also drops segments of length 0, which would make the square root
            // below zero.
            if (s1 * s2 >= 0 || s3 * s4 >= 0)
                continue;
            const double ux = b.x - a.x, uy = b.y - a.y, vx = q.x - p.x, vy = q.y - p.y;
            const double cosine =
                (ux * vx + uy * vy) / std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
            // A wider angle has a smaller cosine, so falling below `retrace` means the pen ran
            // back over its line.
            crossings += cosine >= retrace;
        }
    return crossings;
}

}  // namespace

double WarpedPrototypeDistance(const FloatVector& features, GestureId id)
{
    if (features.size() != static_cast<size_t>(kFeatureCount))
        throw std::logic_error("the warped distance needs the 32 features of a normalized stroke");
    constexpr int n = kSegmentCount;
    double angles[n];
    for (int j = 0; j < n; ++j)
        angles[j] = std::atan2(features[n + j], features[j]) / kDegreeToRadian;
    return WarpedDistance(angles, id);
}

double EvenPrototypeDistance(const CPoint* points, size_t count, GestureId id)
{
    // EvenlySpaced reads points[j + 1] even at j = 0, so a single point would be read past its
    // end.
    if (count < 2)
        throw std::logic_error("the even distance needs a stroke of two points or more");
    const std::vector<CPlanePoint> even = EvenlySpaced(points, count, kSegmentCount + 1);
    double angles[kSegmentCount];
    // dx comes first so that angles count from +y, as in PrototypePath.
    for (int j = 0; j < kSegmentCount; ++j)
        angles[j] = std::atan2(even[j + 1].x - even[j].x, even[j + 1].y - even[j].y) /
                    kDegreeToRadian;
    return WarpedDistance(angles, id);
}

int ExtraCrossings(const CPoint* points, size_t count, GestureId id)
{
    if (count < 2)
        throw std::logic_error("counting crossings needs a stroke of two points or more");
    // The prototypes' own crossings depend on the table alone: counted once.
    static const std::array<int, kGestureCount> prototypeCrossings = [] {
        std::array<int, kGestureCount> counts{};
        for (GestureId g = 0; g < kGestureCount; ++g) {
            const std::vector<CPlanePoint> path = PrototypePath(g);
            counts[g] = SelfCrossings(EvenlySpaced(path.data(), path.size(), kCrossingPoints));
        }
        return counts;
    }();
    // Both paths are resampled to kCrossingPoints, so kCrossingEndSegments covers the same share
    // of each.
    const int own = SelfCrossings(EvenlySpaced(points, count, kCrossingPoints));
    // Missing crossings cost nothing: 1 against the prototype's 2 gives 0, while 3 against 2 gives
    // 1.
    return std::max(own - prototypeCrossings.at(static_cast<size_t>(id)), 0);
}

int StrokeExtent(const CPoint* points, size_t count)
{
    if (count == 0)
        return 0;
    // 64 bits hold differences that 32 cannot: from -2000000000 to 2000000000 is 4000000000,
    // capped at INT32_MAX on return.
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

CRejectionMeasures MeasureForRejection(const CRecognition& r, const CPoint* points, size_t count,
                                       const FloatVector& features)
{
    CRejectionMeasures m;
    m.extent = StrokeExtent(points, count);
    m.best = r.best;
    m.second = r.second;
    m.warp = WarpedPrototypeDistance(features, r.id);
    m.even = EvenPrototypeDistance(points, count, r.id);
    m.crossings = ExtraCrossings(points, count, r.id);
    return m;
}

double RecognitionConfidence(const CRejectionMeasures& m)
{
    // The logarithm of a product: best, second to the power kSecondWeight, and an exponential of
    // the shape costs. The floor keeps an output of 0 from giving an infinite logarithm.
    const double logConfidence =
        std::log(std::max(m.best, kOutputFloor)) +
        kSecondWeight * std::log(std::max(m.second, kOutputFloor)) - m.warp / kWarpScale -
        m.even / kEvenWarpScale - kCrossingCost * std::min(m.crossings, kMaxCountedCrossings);
    return std::exp(logConfidence);
}

// Changes only r.rejected; id, best and second still tell what the network named.
void ApplyRejection(CRecognition& r, const CPoint* points, size_t count,
                    const FloatVector& features)
{
    if (r.id < 0)
        return;
    // Decided before measuring: a stroke of fewer than two points has extent 0, and
    // EvenPrototypeDistance would throw on it.
    if (StrokeExtent(points, count) < kMinRejectExtent) {
        r.rejected = true;
        return;
    }
    r.rejected = RecognitionConfidence(MeasureForRejection(r, points, count, features)) <
                 kMinConfidence;
}

CRecognition RecognizeStroke(const CNeuralNetwork& net, CStrokeRecord& stroke, bool reject,
                             FloatVector* outputs)
{
    // normalization resamples the points in place and classification overwrites the
    // features: rejection gets both as they were
    PointVector points;
    // m_nPoints says how many points count and must not exceed the vector's size; a negative count
    // copies nothing.
    if (reject)
        points.assign(stroke.m_points.begin(),
                      stroke.m_points.begin() + std::max(stroke.m_nPoints, 0));
    // Without a direction the result is the default one, and the caller's `outputs` keeps its old
    // contents.
    if (!stroke.NormalizeStroke())
        return {};
    FloatVector ownOutputs;
    FloatVector features;
    if (reject)
        features = stroke.m_features;
    CRecognition r = RecognizeFeatures(net, stroke.m_features, outputs ? *outputs : ownOutputs);
    if (reject)
        ApplyRejection(r, points.data(), points.size(), features);
    return r;
}

CRecognition RecognizePoints(const CNeuralNetwork& net, PointVector points, bool reject,
                             FloatVector* outputs)
{
    CStrokeRecord stroke;
    // The size is read before the move below takes the points away.
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    stroke.m_points = std::move(points);
    return RecognizeStroke(net, stroke, reject, outputs);
}
