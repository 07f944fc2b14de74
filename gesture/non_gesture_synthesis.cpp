// Synthetic non-gestures, drawn the same way as synthetic gesture strokes
// (gesture/stroke_synthesis.h) from shapes that are none, so that the network learns to answer
// weakly on them:
//   - handwritten characters that are no gesture (kShapes), their shapes varied;
//   - handwriting-like pen movements: a few curved, looped or spiralling pieces joined
//     smoothly, by a double-back or at a corner;
//   - smooth random scribbles, and gestures mirrored left to right or drawn backwards.
// A candidate is kept only when it resamples far from every prototype, so that no synthetic
// non-gesture is a sloppy gesture.
#include "gesture/non_gesture_synthesis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gesture/gestures.h"
#include "gesture/stroke_synthesis.h"
#include "gesture/synthesis_draws.h"
#include "stroke/stroke_features.h"

namespace {

// What a candidate is: kCharacterShare in 100 are characters; of the others kCursiveShare in
// 100 are handwriting-like movements; the rest one of kOtherKinds (a scribble, a gesture
// mirrored left to right, a gesture drawn backwards). A candidate is kept only when it
// resamples to at least kNonGestureMinError degrees (mean over the 16 segments) from every
// prototype, else another is drawn, at most kNonGestureAttempts times.
constexpr int kCharacterShare = 40;
constexpr int kCursiveShare = 50;
constexpr int kOtherKinds = 3;
constexpr double kNonGestureMinError = 35.0;
constexpr int kNonGestureAttempts = 50;
// Smooth curves (scribbles, characters) are followed in kCurvePieces pieces between two knots.
constexpr int kCurvePieces = 10;
// A scribble passes through kScribbleMin ... kScribbleMax random points.
constexpr int kScribbleMin = 3, kScribbleMax = 7;
// A character's knots move by up to kKnotJitter (of its box) in x and in y; in 10 of its
// draws, kMirroredDraws are mirrored left to right and kBackwardDraws drawn backwards.
constexpr double kKnotJitter = 0.06;
constexpr int kMirroredDraws = 2, kBackwardDraws = 2;
// A handwriting-like movement: kCursiveMinPieces ... kCursiveMaxPieces pieces, each kPieceMin
// ... 1 long (log-uniform), followed in kCursiveSteps steps. In 10 pieces, kArcDraws are arcs
// turning kArcMin ... kArcMax degrees; the others are loops (kLoopMin ... kLoopMax) or spirals
// (kSpiralMin ... kSpiralMax, each step kSpiralShrinkMin ... kSpiralShrinkMax times the one
// before), half each; the sense of turning changes with chance kTurnFlip at each piece. In 10
// joins, kSmoothJoins are smooth; of the others 3 in 4 are a double-back (180 +- kCuspSpread
// degrees) and 1 in 4 a corner (kCornerMin ... kCornerMax either way).
constexpr int kCursiveMinPieces = 2, kCursiveMaxPieces = 4;
constexpr double kPieceMin = 0.3;
constexpr int kCursiveSteps = 24;
constexpr int kArcDraws = 6;
constexpr double kArcMin = 30.0, kArcMax = 200.0;
constexpr double kLoopMin = 250.0, kLoopMax = 420.0;
constexpr double kSpiralMin = 300.0, kSpiralMax = 720.0;
constexpr double kSpiralShrinkMin = 0.95, kSpiralShrinkMax = 0.99;
constexpr double kTurnFlip = 0.5;
constexpr int kSmoothJoins = 6;
constexpr double kCuspSpread = 25.0;
constexpr double kCornerMin = 45.0, kCornerMax = 150.0;

using namespace synthesis;

// Handwritten characters that are no gesture, as a pen draws them in one stroke: the knots a
// smooth curve passes through, in a unit box (x right, y down), in drawing order. Their shapes
// loop, curl, hook and double back. Characters that people draw like a gesture (c, i, j, l, o,
// p, r, t, u, v, w, x, z, 0, 1, 2, 4, 7, C, D, L, M, N, P, U, V, W, Z, the Greek rho and the
// like) are left out.
struct CShapeRow {
    const char* name;
    int count;
    CVec knots[10];
};
// clang-format off
const CShapeRow kShapes[] = {
    {"a", 9, {{0.8, 0.35}, {0.5, 0.3}, {0.2, 0.45}, {0.15, 0.75}, {0.4, 0.95}, {0.7, 0.8},
        {0.8, 0.35}, {0.8, 0.8}, {0.95, 1.0}}},
    {"b", 8, {{0.25, 0.0}, {0.2, 0.5}, {0.2, 1.0}, {0.3, 0.7}, {0.6, 0.55}, {0.85, 0.75},
        {0.6, 1.0}, {0.25, 0.95}}},
    {"d", 8, {{0.75, 0.6}, {0.45, 0.5}, {0.15, 0.75}, {0.4, 1.0}, {0.75, 0.85}, {0.8, 0.0},
        {0.8, 0.6}, {0.85, 1.0}}},
    {"e", 7, {{0.1, 0.6}, {0.8, 0.55}, {0.6, 0.3}, {0.3, 0.35}, {0.1, 0.7}, {0.4, 1.0},
        {0.85, 0.9}}},
    {"f", 5, {{0.85, 0.15}, {0.6, 0.0}, {0.45, 0.2}, {0.45, 0.6}, {0.4, 1.0}}},
    {"g", 8, {{0.75, 0.25}, {0.4, 0.15}, {0.15, 0.35}, {0.35, 0.55}, {0.75, 0.35}, {0.75, 0.8},
        {0.5, 1.0}, {0.15, 0.9}}},
    {"h", 6, {{0.2, 0.0}, {0.2, 1.0}, {0.25, 0.65}, {0.55, 0.45}, {0.8, 0.6}, {0.8, 1.0}}},
    {"k", 6, {{0.2, 0.0}, {0.2, 1.0}, {0.3, 0.6}, {0.75, 0.4}, {0.35, 0.65}, {0.8, 1.0}}},
    {"m", 10, {{0.05, 0.3}, {0.1, 1.0}, {0.15, 0.45}, {0.3, 0.3}, {0.45, 0.5}, {0.5, 1.0},
        {0.55, 0.45}, {0.75, 0.3}, {0.9, 0.5}, {0.95, 1.0}}},
    {"n", 6, {{0.1, 0.3}, {0.15, 1.0}, {0.25, 0.5}, {0.5, 0.3}, {0.8, 0.5}, {0.85, 1.0}}},
    {"q", 7, {{0.8, 0.3}, {0.45, 0.2}, {0.15, 0.4}, {0.35, 0.6}, {0.8, 0.35}, {0.8, 1.0},
        {0.95, 0.85}}},
    {"s", 7, {{0.8, 0.1}, {0.4, 0.0}, {0.2, 0.25}, {0.5, 0.5}, {0.8, 0.75}, {0.5, 1.0},
        {0.1, 0.9}}},
    {"y", 7, {{0.15, 0.0}, {0.3, 0.45}, {0.6, 0.45}, {0.8, 0.0}, {0.75, 0.6}, {0.55, 1.0},
        {0.2, 0.85}}},
    {"3", 7, {{0.15, 0.1}, {0.5, 0.0}, {0.8, 0.2}, {0.45, 0.45}, {0.85, 0.7}, {0.55, 1.0},
        {0.1, 0.9}}},
    {"5", 7, {{0.8, 0.0}, {0.25, 0.0}, {0.2, 0.45}, {0.6, 0.4}, {0.85, 0.7}, {0.55, 1.0},
        {0.1, 0.9}}},
    {"6", 7, {{0.7, 0.0}, {0.3, 0.3}, {0.15, 0.7}, {0.4, 1.0}, {0.8, 0.8}, {0.6, 0.5},
        {0.2, 0.65}}},
    {"8", 9, {{0.8, 0.1}, {0.5, 0.0}, {0.2, 0.15}, {0.5, 0.5}, {0.8, 0.8}, {0.5, 1.0}, {0.2, 0.8},
        {0.5, 0.5}, {0.8, 0.15}}},
    {"9", 6, {{0.8, 0.2}, {0.5, 0.0}, {0.2, 0.2}, {0.4, 0.45}, {0.8, 0.25}, {0.75, 1.0}}},
    {"B", 7, {{0.2, 0.0}, {0.2, 1.0}, {0.2, 0.0}, {0.75, 0.2}, {0.25, 0.5}, {0.8, 0.75},
        {0.2, 1.0}}},
    {"G", 7, {{0.85, 0.15}, {0.5, 0.0}, {0.15, 0.4}, {0.4, 1.0}, {0.85, 0.75}, {0.85, 0.55},
        {0.55, 0.55}}},
    {"R", 6, {{0.2, 1.0}, {0.2, 0.0}, {0.75, 0.15}, {0.7, 0.45}, {0.2, 0.5}, {0.8, 1.0}}},
    {"S", 7, {{0.85, 0.1}, {0.45, 0.0}, {0.15, 0.2}, {0.5, 0.5}, {0.85, 0.75}, {0.5, 1.0},
        {0.1, 0.85}}},
    {"E", 7, {{0.8, 0.1}, {0.4, 0.0}, {0.2, 0.2}, {0.5, 0.45}, {0.15, 0.7}, {0.4, 1.0},
        {0.85, 0.9}}},
    {"?", 5, {{0.15, 0.2}, {0.5, 0.0}, {0.85, 0.2}, {0.5, 0.55}, {0.5, 0.85}}},
    {"ampersand", 8, {{0.9, 1.0}, {0.3, 0.45}, {0.3, 0.1}, {0.55, 0.05}, {0.6, 0.3}, {0.1, 0.75},
        {0.4, 1.0}, {0.85, 0.6}}},
    {"at", 9, {{0.65, 0.45}, {0.45, 0.35}, {0.35, 0.6}, {0.6, 0.65}, {0.7, 0.35}, {0.75, 0.7},
        {0.95, 0.5}, {0.6, 0.05}, {0.15, 0.5}}},
    {"sigma", 7, {{0.9, 0.1}, {0.5, 0.1}, {0.15, 0.45}, {0.4, 0.9}, {0.75, 0.7}, {0.6, 0.3},
        {0.35, 0.15}}},
    {"ell", 6, {{0.1, 0.8}, {0.6, 0.3}, {0.5, 0.0}, {0.3, 0.3}, {0.35, 1.0}, {0.7, 0.85}}},
    {"curl", 7, {{0.0, 1.0}, {0.4, 0.5}, {0.7, 0.2}, {0.5, 0.0}, {0.3, 0.3}, {0.6, 0.7},
        {1.0, 1.0}}},
    {"alpha", 7, {{1.0, 0.3}, {0.6, 0.9}, {0.2, 0.9}, {0.1, 0.5}, {0.4, 0.2}, {0.7, 0.5},
        {1.0, 1.0}}},
    {"delta", 8, {{0.8, 0.05}, {0.4, 0.0}, {0.35, 0.25}, {0.8, 0.55}, {0.75, 0.9}, {0.4, 1.0},
        {0.15, 0.75}, {0.45, 0.45}}},
    {"theta", 9, {{0.1, 0.5}, {0.9, 0.5}, {0.8, 0.1}, {0.5, 0.0}, {0.2, 0.2}, {0.1, 0.6},
        {0.3, 1.0}, {0.7, 1.0}, {0.9, 0.6}}},
    {"xi", 8, {{0.3, 0.0}, {0.8, 0.05}, {0.3, 0.2}, {0.6, 0.35}, {0.2, 0.5}, {0.4, 0.8}, {0.8, 0.9},
        {0.6, 1.0}}},
    {"infinity", 9, {{0.5, 0.5}, {0.2, 0.2}, {0.0, 0.5}, {0.2, 0.8}, {0.5, 0.5}, {0.8, 0.2},
        {1.0, 0.5}, {0.8, 0.8}, {0.5, 0.5}}},
    {"pound", 7, {{0.8, 0.15}, {0.6, 0.0}, {0.4, 0.2}, {0.45, 0.6}, {0.1, 1.0}, {0.3, 0.8},
        {0.9, 0.95}}},
    {"looped f", 6, {{0.1, 0.6}, {0.6, 0.0}, {0.55, 0.5}, {0.4, 1.0}, {0.45, 0.6}, {0.9, 0.5}}},
    {"looped k", 9, {{0.1, 1.0}, {0.4, 0.3}, {0.3, 0.0}, {0.2, 0.4}, {0.2, 1.0}, {0.3, 0.6},
        {0.7, 0.5}, {0.4, 0.7}, {0.9, 1.0}}},
    {"sharp s", 8, {{0.1, 1.0}, {0.15, 0.2}, {0.4, 0.0}, {0.7, 0.15}, {0.45, 0.4}, {0.8, 0.65},
        {0.5, 1.0}, {0.3, 0.9}}},
    {"coil", 10, {{0.0, 0.5}, {0.2, 0.2}, {0.3, 0.6}, {0.15, 0.65}, {0.4, 0.3}, {0.55, 0.7},
        {0.4, 0.7}, {0.65, 0.3}, {0.85, 0.7}, {1.0, 0.5}}},
    {"Q", 8, {{0.55, 0.0}, {0.15, 0.3}, {0.25, 0.85}, {0.75, 0.8}, {0.8, 0.3}, {0.5, 0.05},
        {0.6, 0.6}, {1.0, 1.0}}},
};
// clang-format on
constexpr size_t kShapeCount = sizeof kShapes / sizeof kShapes[0];

// The smooth curve through `knots` (Catmull-Rom), followed finely.
std::vector<CPathPoint> SmoothPath(const std::vector<CVec>& knots)
{
    const int count = static_cast<int>(knots.size());
    std::vector<CPathPoint> path{{knots.front().x, knots.front().y}};
    for (int i = 0; i + 1 < count; ++i) {
        const CVec p0 = knots[std::max(i - 1, 0)], p1 = knots[i], p2 = knots[i + 1];
        const CVec p3 = knots[std::min(i + 2, count - 1)];
        for (int k = 1; k <= kCurvePieces; ++k) {
            const double t = static_cast<double>(k) / kCurvePieces;
            const double t2 = t * t, t3 = t2 * t;
            const CVec p = 0.5 * ((2.0 * p1) + t * (p2 - p0) +
                                  t2 * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) +
                                  t3 * (3.0 * p1 - p0 - 3.0 * p2 + p3));
            path.push_back({p.x, p.y});
        }
    }
    return path;
}

// A path drawn like a stroke of a curve (the style of a one-part prototype: no arms).
PointVector DrawCurve(const std::vector<CPathPoint>& path)
{
    const CStrokeStyle style = DrawPartsStyle({{0.0f, kSegmentCount}});
    return DrawPath(path, style);
}

// A smooth curve through random points of the unit square.
PointVector DrawScribble()
{
    const int count = kScribbleMin + SynthesisDraw() % (kScribbleMax - kScribbleMin + 1);
    std::vector<CVec> knots;
    for (int i = 0; i < count; ++i) {
        const double x = Unit();
        knots.push_back({x, Unit()});
    }
    return DrawCurve(SmoothPath(knots));
}

// A character of kShapes, its knots moved at random; by chance mirrored or drawn backwards.
PointVector DrawCharacter()
{
    const CShapeRow& shape = kShapes[SynthesisDraw() % kShapeCount];
    const int how = SynthesisDraw() % 10;
    const bool mirrored = how < kMirroredDraws;
    const bool backward = !mirrored && how < kMirroredDraws + kBackwardDraws;
    std::vector<CVec> knots;
    for (int i = 0; i < shape.count; ++i) {
        CVec k = shape.knots[backward ? shape.count - 1 - i : i];
        if (mirrored)
            k.x = 1.0 - k.x;
        const double dx = Symmetric(kKnotJitter);
        knots.push_back({k.x + dx, k.y + Symmetric(kKnotJitter)});
    }
    return DrawCurve(SmoothPath(knots));
}

// A handwriting-like pen movement: arcs, loops and spirals, joined smoothly, by a double-back
// or at a corner.
PointVector DrawCursive()
{
    const int pieces = kCursiveMinPieces +
                       SynthesisDraw() % (kCursiveMaxPieces - kCursiveMinPieces + 1);
    double heading = Uniform(0.0, 360.0);
    CVec at{0.0, 0.0};
    std::vector<CPathPoint> path{{at.x, at.y}};
    double turnSign = Unit() < 0.5 ? -1.0 : 1.0;
    for (int k = 0; k < pieces; ++k) {
        if (k > 0 && SynthesisDraw() % 10 >= kSmoothJoins) {
            if (SynthesisDraw() % 4 < 3) {
                heading += 180.0 + Symmetric(kCuspSpread);
            }
            else {
                const double side = Unit() < 0.5 ? -1.0 : 1.0;
                heading += side * Uniform(kCornerMin, kCornerMax);
            }
        }
        const bool arc = SynthesisDraw() % 10 < kArcDraws;
        const bool loop = arc || SynthesisDraw() % 2 == 0;
        if (Unit() < kTurnFlip)
            turnSign = -turnSign;
        double turn = 0.0, shrink = 1.0;
        if (arc) {
            turn = turnSign * Uniform(kArcMin, kArcMax);
        } else if (loop) {
            turn = turnSign * Uniform(kLoopMin, kLoopMax);
        } else {
            turn = turnSign * Uniform(kSpiralMin, kSpiralMax);
            shrink = Uniform(kSpiralShrinkMin, kSpiralShrinkMax);
        }
        const double length = LogUniform(kPieceMin, 1.0);
        // steps shrinking geometrically still add up to the piece's length
        double step = length / kCursiveSteps;
        if (shrink < 1.0)
            step = length * (1.0 - shrink) / (1.0 - std::pow(shrink, kCursiveSteps));
        for (int i = 0; i < kCursiveSteps; ++i) {
            heading += turn / kCursiveSteps;
            const double r = heading * kDegreeToRadian;
            at = at + step * CVec{std::sin(r), std::cos(r)};
            path.push_back({at.x, at.y});
            step *= shrink;
        }
    }
    return DrawCurve(path);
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

size_t NonGestureCharacterCount() { return kShapeCount; }

const char* NonGestureCharacterName(size_t index) { return kShapes[index].name; }

PointVector CleanNonGestureCharacter(size_t index, double size)
{
    const CShapeRow& shape = kShapes[index];
    const std::vector<CPathPoint> path =
        SmoothPath(std::vector<CVec>(shape.knots, shape.knots + shape.count));
    PointVector points;
    for (const CPathPoint& p : path) {
        const CPoint q{static_cast<int32_t>(std::lround(p.x * size)),
                       static_cast<int32_t>(std::lround(p.y * size))};
        if (points.empty() || points.back().x != q.x || points.back().y != q.y)
            points.push_back(q);
    }
    return points;
}

PointVector SynthesizeNonGesture()
{
    for (int attempt = 0; attempt < kNonGestureAttempts; ++attempt) {
        PointVector points;
        if (SynthesisDraw() % 100 < kCharacterShare) {
            points = DrawCharacter();
        } else if (SynthesisDraw() % 100 < kCursiveShare) {
            points = DrawCursive();
        } else {
            const int kind = SynthesisDraw() % kOtherKinds;
            if (kind == 0) {
                points = DrawScribble();
            } else {
                const GestureId id = SynthesisDraw() % kGestureCount;
                const std::vector<CStrokePart> parts = TransformedParts(id, kind == 1);
                points = DrawParts(parts, DrawPartsStyle(parts));
            }
        }
        CStrokeRecord stroke;
        stroke.m_points = points;
        stroke.m_nPoints = static_cast<int32_t>(points.size());
        if (stroke.NormalizeStroke() && PrototypeDistance(stroke.m_features) >= kNonGestureMinError)
            return points;
    }
    return {};
}
