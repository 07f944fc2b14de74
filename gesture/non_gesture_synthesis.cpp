// Synthetic non-gestures, drawn the same way as synthetic gesture strokes
// (gesture/stroke_synthesis.h) from shapes that are none: smooth random scribbles, and
// gestures mirrored left to right or drawn backwards; one is kept only when it resamples far
// from every prototype.
#include "gesture/non_gesture_synthesis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gesture/gestures.h"
#include "gesture/stroke_synthesis.h"
#include "stroke/stroke_features.h"

namespace {

// Non-gestures: a kind in kNonGestureKinds (a scribble, a gesture mirrored left to right, a
// gesture drawn backwards); a scribble is a smooth curve through kScribbleMin ...
// kScribbleMax random points, followed in kScribblePieces pieces between two of them; a
// candidate is kept only when it resamples to at least kNonGestureMinError degrees (mean
// over the 16 segments) from every prototype, else another is drawn, at most
// kNonGestureAttempts times.
constexpr int kNonGestureKinds = 3;
constexpr int kScribbleMin = 3, kScribbleMax = 7;
constexpr int kScribblePieces = 10;
constexpr double kNonGestureMinError = 35.0;
constexpr int kNonGestureAttempts = 50;

constexpr double kInverseRandMax = 1.0 / 32767.0;

double Unit() { return SynthesisDraw() * kInverseRandMax; }

struct CVec {
    double x = 0.0;
    double y = 0.0;
};
CVec operator+(CVec a, CVec b) { return {a.x + b.x, a.y + b.y}; }
CVec operator-(CVec a, CVec b) { return {a.x - b.x, a.y - b.y}; }
CVec operator*(double k, CVec a) { return {k * a.x, k * a.y}; }

// A smooth curve through random points of the unit square (Catmull-Rom), drawn like a stroke.
PointVector DrawScribble()
{
    const int count = kScribbleMin + SynthesisDraw() % (kScribbleMax - kScribbleMin + 1);
    std::vector<CVec> knots;
    for (int i = 0; i < count; ++i) {
        const double x = Unit();
        knots.push_back({x, Unit()});
    }
    std::vector<CPathPoint> path{{knots.front().x, knots.front().y}};
    for (int i = 0; i + 1 < count; ++i) {
        const CVec p0 = knots[std::max(i - 1, 0)], p1 = knots[i], p2 = knots[i + 1];
        const CVec p3 = knots[std::min(i + 2, count - 1)];
        for (int k = 1; k <= kScribblePieces; ++k) {
            const double t = static_cast<double>(k) / kScribblePieces;
            const double t2 = t * t, t3 = t2 * t;
            const CVec p = 0.5 * ((2.0 * p1) + t * (p2 - p0) +
                                  t2 * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) +
                                  t3 * (3.0 * p1 - p0 - 3.0 * p2 + p3));
            path.push_back({p.x, p.y});
        }
    }
    const CStrokeStyle style = DrawPartsStyle({{0.0f, kSegmentCount}});
    return DrawPath(path, style);
}

// A gesture's parts mirrored left to right, or drawn from the end back to the start.
std::vector<CStrokePart> TransformedParts(GestureId id, bool mirrored)
{
    std::vector<CStrokePart> parts = PrototypeParts(id);
    if (mirrored) {
        for (CStrokePart& p : parts)
            p.angle = p.angle == 0.0f ? 0.0f : 360.0f - p.angle;
    } else {
        std::reverse(parts.begin(), parts.end());
        for (CStrokePart& p : parts)
            p.angle = std::fmod(p.angle + 180.0f, 360.0f);
    }
    return parts;
}

}  // namespace

PointVector SynthesizeNonGesture()
{
    for (int attempt = 0; attempt < kNonGestureAttempts; ++attempt) {
        const int kind = SynthesisDraw() % kNonGestureKinds;
        PointVector points;
        if (kind == 0) {
            points = DrawScribble();
        } else {
            const GestureId id = SynthesisDraw() % kGestureCount;
            const std::vector<CStrokePart> parts = TransformedParts(id, kind == 1);
            points = DrawParts(parts, DrawPartsStyle(parts));
        }
        CStrokeRecord stroke;
        stroke.m_points = points;
        stroke.m_nPoints = static_cast<int32_t>(points.size());
        if (stroke.NormalizeStroke() && PrototypeDistance(stroke.m_features) >= kNonGestureMinError)
            return points;
    }
    return {};
}
