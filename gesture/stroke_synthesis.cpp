// Synthetic pen strokes: a prototype drawn as a distorted polyline, sampled into points.
//
// A prototype row is read as a polyline: every run of equal angles is one straight part,
// as long as the number of segments it covers. A prototype of at most six parts is made of
// arms (straight strokes); one of more parts (circle, wave, helix) is a curve whose parts
// are pieces of one smooth movement. A stroke is drawn in these steps, each with its random
// distortion; the ranges are the constants below, every draw uniform unless it says
// log-uniform (uniform in the logarithm):
//   1. proportions: each part's length is multiplied by a factor; the two arms of a
//      two-arm prototype stay within a factor of each other, and a first arm heading down
//      is at least as long as the second (see kTwoArmRatio);
//   2. directions: each part turns by a few degrees on its own; diagonal arms, drawn less
//      precisely than horizontal and vertical ones, by more;
//   3. bending: the middle of each arm moves sideways, bowing the arm into a curve;
//   4. curve span: a curve turns through more or less than its prototype, so that a circle
//      overlaps its start or stays open;
//   5. corner rounding: at each corner a share of the shorter adjacent half-part is cut off
//      and replaced by a quadratic curve through the corner; or, by chance, the corner is
//      retraced instead: the pen runs past it and comes back beside it (5b);
//   6. arm steepness: the direction of every arm is stretched horizontally and squeezed
//      vertically (or the reverse), keeping the arm's length: diagonal arms get steeper or
//      flatter, horizontal and vertical arms keep their direction;
//   7. aspect: the whole figure is stretched horizontally and squeezed vertically (or the
//      reverse) at constant area; a rectangle, by chance, much wider than tall;
//   8. slant: a horizontal shear, x += tan(slant) * y;
//   9. rotation of the whole figure;
//  10. scale and position: the longest side of the bounding box (down to a few pixels),
//      then the box's top-left corner in the window;
//  11. sampling density: the path is sampled at a number of pen positions spaced evenly
//      along it, except that the pen slows down near corners, near the start and near the
//      end, and each step varies at random;
//  12. hooks: at each end, by chance, a short straight tail before the start or after the
//      end, in any direction and sampled at one or more positions, as a pen makes when it
//      lands or lifts;
//  13. pen jitter: every point moves in x and in y by up to a share of the size, then is
//      rounded to whole pixels; repeated positions are dropped as the view drops them;
//  14. resting pen: at each end, by chance, the pen wobbles between the end's pixel and a
//      neighbouring one a few times, as a pen resting on a tablet does before it moves off
//      or after it stops (on a tiny stroke those one-pixel moves are whole segments);
//  15. steadiness: a small stroke is a quick flick, flat to within a pixel or so, not a
//      scaled-down large one: its bows, turns, rotation, slant and hooks (steps 2, 3, 8, 9
//      and 12) shrink with its size;
//  16. cursive z: by chance, a zigzag is drawn as a handwritten cursive z instead, its
//      bottom bar a loop below the line (see DrawCursiveZ).
// Every random number comes from SynthesisDraw() (RandomSource() unless a CSynthesisStream
// lives on the thread), drawn in a fixed order: DrawStrokeStyle draws the style, DrawStroke
// the steps and the pen jitter.
#include "gesture/stroke_synthesis.h"

#include <algorithm>
#include <cmath>

#include "gesture/synthesis_draws.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {

// A prototype of more than this many parts is a curve.
constexpr size_t kMaxArms = 6;
// 1. proportions: length factor of an arm, of a piece of a curve; the first of two arms is
//    kept within kTwoArmRatio of the second, and at least as long when it heads down. A
//    tiny line of fewer than 17 points resamples to zero-length segments at its start (the
//    integer midpoints of one-pixel steps), which count as pointing down: a short downward
//    first arm would make such lines pass for down-right, down-left or down-up.
constexpr double kArmScaleMin = 0.55, kArmScaleMax = 1.8;
constexpr double kTwoArmRatio = 2.0;
constexpr double kPieceScaleMin = 0.8, kPieceScaleMax = 1.25;
// 2. directions, degrees +-: an arm at angle a turns by up to kArmTurn + kDiagonalTurn *
//    |sin(2a)| (8 for a vertical or horizontal arm, 26 at 45 degrees); a piece of a curve
//    by up to kPieceTurn
constexpr double kArmTurn = 8.0;
constexpr double kDiagonalTurn = 18.0;
constexpr double kPieceTurn = 4.0;
// 3. bending: sideways offset of an arm's middle, share of its length, +-; pieces of curves
//    stay straight
constexpr double kArmBend = 0.3;
constexpr int kBendPoints = 8;  // a bowed arm is followed in this many pieces
// 4. curve span: factor on a curve's turning from its first piece (arms: always 1)
constexpr double kSpanMin = 0.85, kSpanMax = 1.25;
// 5. corner rounding: per corner, share of the shorter adjacent half-part replaced
constexpr double kRoundingMin = 0.0, kRoundingMax = 0.8;
constexpr int kCornerCurvePoints = 8;  // the curve is followed in this many pieces
// 5b. corner overshoot (arms only), by chance per corner instead of rounding: the pen runs
//     past the corner by a share of the shorter adjacent part, then comes back beside the
//     corner (a retraced or looped corner), off the line by up to that share times kLoopWidth
constexpr double kOvershootChance = 0.15;
constexpr double kOvershootMin = 0.05, kOvershootMax = 0.35;
constexpr double kLoopWidth = 1.0;
// 6. arm steepness, log-uniform: horizontal/vertical stretch of the arms' directions
//    (0.15 turns a 45-degree arm to 9 degrees from the vertical, 2.2 to 66)
constexpr double kSteepnessMin = 0.15, kSteepnessMax = 2.2;
// 7. aspect, log-uniform: width/height stretch of the figure. A closed figure of vertical
//    and horizontal arms (the rectangle), by chance kWideChance, kAspectMax ... kWideAspectMax
//    instead: its corners stay right angles, so however flat it is it stays a rectangle, and
//    people draw rectangles as flat as a text field (a sharp 5:1 one was named right-left).
//    Flat triangles and hour-glasses turn into arrows and lines, and wide closed figures of
//    every kind cost rejected non-gestures; tall rectangles gained nothing on real strokes.
constexpr double kAspectMin = 0.7, kAspectMax = 1.45;
constexpr double kWideChance = 0.3, kWideAspectMax = 5.0;
// 8. slant, degrees: the sum of two draws in +-kSlant (up to 30, most often near 0)
constexpr double kSlant = 15.0;
// 9. rotation, degrees (positive turns every direction towards larger angles): the sum of
//    two draws in +-kRotation; a closed curve (the circle, whose start people place
//    anywhere near the top) one draw in +-kClosedRotation
constexpr double kRotation = 12.0;
constexpr double kClosedRotation = 50.0;
// 10. scale, log-uniform: longest bounding-box side in pixels, kSmallShare of the strokes
//     small (kSizeMin ... kSmallMax: quick flicks, 72-dpi tablets, whose directions the
//     resampling's integer midpoints make coarse), the others kSmallMax ... kSizeMax;
//     position of the box's top-left corner, 0 ... kOriginMax pixels in x and in y
constexpr double kSizeMin = 8.0, kSizeMax = 1200.0;
constexpr double kSmallShare = 0.35, kSmallMax = 40.0;
constexpr double kOriginMax = 100.0;
// 11. sampling density: pen positions along the path, log-uniform; spacing near a corner
//     and near the ends relative to the even spacing (the smallest spacing, reached at the
//     corner or the end itself); half-width of those slow zones as a share of the path
//     (a Gaussian bump); per stroke, the size of each step's random variation, +- up to
constexpr double kPointsMin = 6.0, kPointsMax = 120.0;
constexpr double kCornerSlowdownMin = 0.25, kCornerSlowdownMax = 1.0;
constexpr double kEndSlowdownMin = 0.1, kEndSlowdownMax = 1.0;
constexpr double kSlowZone = 0.05;
constexpr double kSpacingJitterMax = 0.3;
// 12. hooks: chance at each end; length as a share of the size; direction 0 ... 360
//     degrees; pen positions along the hook, 1 ... kHookPointsMax
constexpr double kHookChance = 0.6;
constexpr double kHookMin = 0.01, kHookMax = 0.3;
constexpr int kHookPointsMax = 6;
// 13. pen jitter: per stroke, the largest move of a point as a share of the size, 0 ...
constexpr double kJitterMax = 0.012;
// 14. resting pen: chance at each end; back-and-forth moves, 1 ... kRestMovesMax
constexpr double kRestChance = 0.3;
constexpr int kRestMovesMax = 3;
// 14b. wandering pen: chance at each end, after the resting pen; one-pixel moves, each to
//      any neighbour of the last pixel, 2 ... kWanderMovesMax (a pen settling or lifting
//      off slowly, which leaves a sparse stroke's end segments pointing anywhere)
constexpr double kWanderChance = 0.15;
constexpr int kWanderMovesMax = 5;
// 15. steadiness: a stroke smaller than kSteadySize pixels has its arms' bows and turns, its
//     rotation (a circle's excepted: that is where its start lies), slant and hooks scaled
//     by size / kSteadySize, but never below kSteadiestShare. A real dash of a few pixels is
//     flat to within a pixel: drawn with the full wobble it would be a staircase.
constexpr double kSteadySize = 40.0;
constexpr double kSteadiestShare = 0.25;
// 16. cursive z: the share of zigzags drawn so, when kSmallMax px or more across (smaller,
//     its loop resamples to what a small circle's does); its shape's ranges are in
//     DrawCursiveZ.
constexpr double kCursiveZChance = 0.2;
// 17. handwritten N: the share of N's slanted forward as a hand writes one, by
//     kLetterSlantMin ... kLetterSlantMax degrees whatever their size (instead of the slant
//     of step 8): the stems lean right and the diagonal stands near the vertical.
constexpr double kLetterSlantChance = 0.3;
constexpr double kLetterSlantMin = 25.0, kLetterSlantMax = 45.0;

using namespace synthesis;

thread_local CSynthesisStream* t_stream = nullptr;  // this thread's own stream, if any

// Whether a prototype is a closed curve (a circle): its turning adds up to about a turn.
bool ClosedCurve(const std::vector<CStrokePart>& parts)
{
    if (parts.size() <= kMaxArms)
        return false;
    double turned = 0.0;
    for (size_t k = 1; k < parts.size(); ++k)
        turned += std::remainder(parts[k].angle - parts[k - 1].angle, 360.0);
    return std::fabs(turned) > 300.0 && std::fabs(turned) < 400.0;
}

// Whether a prototype is a closed figure of vertical and horizontal arms (the rectangle).
bool ClosedSquareFigure(const std::vector<CStrokePart>& parts)
{
    if (parts.size() > kMaxArms || parts.size() < 4)
        return false;
    double x = 0.0, y = 0.0;
    for (const CStrokePart& p : parts) {
        if (std::fmod(p.angle, 90.0f) != 0.0f)
            return false;
        x += p.segments * std::sin(p.angle * kDegreeToRadian);
        y += p.segments * std::cos(p.angle * kDegreeToRadian);
    }
    return std::fabs(x) < 0.5 && std::fabs(y) < 0.5;
}

// Whether the parts of a prototype are arms (straight strokes) or pieces of a curve.
bool HasArms(const std::vector<CStrokePart>& parts) { return parts.size() <= kMaxArms; }


// Unit step in direction `degrees` (0 = down = +y, 90 = right = +x).
CVec Direction(double degrees)
{
    const double r = degrees * kDegreeToRadian;
    return {std::sin(r), std::cos(r)};
}

// Steps 1 to 6: the polyline with bowed arms and rounded corners, followed finely;
// `corners` gets the index of the point where each corner's curve is closest to its corner.
std::vector<CVec> RoundedPath(const std::vector<CStrokePart>& parts, const CStrokeStyle& style,
                              std::vector<size_t>& corners)
{
    const size_t n = parts.size();
    std::vector<CVec> step(n);
    std::vector<double> length(n);
    std::vector<CVec> vertex(n + 1);
    const double st = std::sqrt(style.steepness);
    double turned = 0.0;  // prototype turning from the first part to part k, unwrapped
    for (size_t k = 0; k < n; ++k) {
        if (k > 0)
            turned += std::remainder(parts[k].angle - parts[k - 1].angle, 360.0);
        length[k] = parts[k].segments * style.partScale[k];
        step[k] = Direction(parts[0].angle + turned * style.span + style.partTurn[k]);
        if (HasArms(parts)) {
            step[k] = {step[k].x * st, step[k].y / st};
            step[k] = (1.0 / Length(step[k])) * step[k];
        }
        vertex[k + 1] = vertex[k] + length[k] * step[k];
    }
    // cut[k]: how far from vertex k (between parts k-1 and k) the curve starts and ends
    std::vector<double> cut(n + 1, 0.0);
    for (size_t k = 1; k < n; ++k)
        if (style.overshoot[k - 1] == 0.0)
            cut[k] = style.rounding[k - 1] * 0.5 * std::min(length[k - 1], length[k]);

    std::vector<CVec> path{vertex[0]};
    for (size_t k = 0; k < n; ++k) {
        const CVec a = path.back();
        const CVec b = vertex[k + 1] - cut[k + 1] * step[k];
        if (style.partBend[k] != 0.0) {
            const CVec normal{step[k].y, -step[k].x};
            // the curve's middle moves half as far sideways as its control point
            const double offset = 2.0 * style.partBend[k] * Length(b - a);
            const CVec control = 0.5 * (a + b) + offset * normal;
            for (int i = 1; i < kBendPoints; ++i) {
                const double t = static_cast<double>(i) / kBendPoints;
                path.push_back(QuadraticPoint(a, control, b, t));
            }
        }
        path.push_back(b);
        if (k + 1 == n)
            break;
        if (style.overshoot[k] != 0.0) {
            const double o = style.overshoot[k] * std::min(length[k], length[k + 1]);
            const CVec normal{step[k].y, -step[k].x};
            path.push_back(vertex[k + 1] + o * step[k]);
            corners.push_back(path.size() - 1);
            path.push_back(vertex[k + 1] + (o * style.loopSide[k]) * normal);
            continue;
        }
        const CVec from = path.back();
        const CVec control = vertex[k + 1];
        const CVec to = vertex[k + 1] + cut[k + 1] * step[k + 1];
        for (int i = 1; i <= kCornerCurvePoints; ++i) {
            const double t = static_cast<double>(i) / kCornerCurvePoints;
            path.push_back(QuadraticPoint(from, control, to, t));
            if (2 * i == kCornerCurvePoints)
                corners.push_back(path.size() - 1);
        }
    }
    return path;
}

// Steps 7 to 10: stretch, shear, rotate, then scale and place the bounding box.
void PlaceOnScreen(std::vector<CVec>& path, const CStrokeStyle& style)
{
    const double sx = std::sqrt(style.aspect);
    const double shear = std::tan(style.slant * kDegreeToRadian);
    const double c = std::cos(style.rotation * kDegreeToRadian);
    const double s = std::sin(style.rotation * kDegreeToRadian);
    for (CVec& p : path) {
        const double x = p.x * sx + shear * (p.y / sx);
        const double y = p.y / sx;
        p = {x * c + y * s, y * c - x * s};  // turns every direction by +rotation
    }
    CVec lo = path.front(), hi = path.front();
    for (const CVec& p : path) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    const double extent = std::max(hi.x - lo.x, hi.y - lo.y);
    const double k = extent > 0.0 ? style.size / extent : 1.0;
    for (CVec& p : path)
        p = CVec{style.originX, style.originY} + k * (p - lo);
}

// Step 11: pen positions along the path, the pen slowing down near corners and the ends.
std::vector<CVec> SamplePath(const std::vector<CVec>& path, const std::vector<size_t>& corners,
                             const CStrokeStyle& style, std::vector<double>& stepJitter)
{
    std::vector<double> arc(path.size(), 0.0);
    for (size_t i = 1; i < path.size(); ++i)
        arc[i] = arc[i - 1] + Length(path[i] - path[i - 1]);
    const double total = arc.back();
    std::vector<CVec> samples{path.front()};
    if (total <= 0.0)
        return samples;
    // the places the pen slows down at, and how much
    std::vector<std::pair<double, double>> slowAt{{0.0, style.endSlowdown},
                                                  {total, style.endSlowdown}};
    for (size_t i : corners)
        slowAt.push_back({arc[i], style.cornerSlowdown});
    const double even = total / std::max(1, style.points - 1);
    const double zone = kSlowZone * total;
    double s = 0.0;
    size_t seg = 1;
    for (size_t j = 0;; ++j) {
        double slow = 1.0;
        for (const auto& [a, slowest] : slowAt) {
            const double d = (s - a) / zone;
            slow = std::min(slow, 1.0 - (1.0 - slowest) * std::exp(-d * d));
        }
        const double jitter = j < stepJitter.size() ? stepJitter[j] : 0.0;
        s += even * slow * (1.0 + jitter);
        if (s >= total - 0.5 * even * slow)
            break;
        while (arc[seg] < s)
            ++seg;
        const double t = (s - arc[seg - 1]) / (arc[seg] - arc[seg - 1]);
        samples.push_back(path[seg - 1] + t * (path[seg] - path[seg - 1]));
    }
    samples.push_back(path.back());
    return samples;
}

}  // namespace

int SynthesisDraw() { return t_stream ? t_stream->Next() : RandomSource().Next(); }

namespace {
// SplitMix64's output function: a well-mixed 64-bit value of `z`.
uint64_t Mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;  // SplitMix64's step
}  // namespace

CSynthesisStream::CSynthesisStream(uint64_t key) : m_state(Mix64(key)), m_previous(t_stream)
{
    t_stream = this;
}

CSynthesisStream::~CSynthesisStream() { t_stream = m_previous; }

int CSynthesisStream::Next()
{
    m_state += kGoldenGamma;
    return static_cast<int>(Mix64(m_state) >> 49);  // the top 15 bits
}

std::vector<CStrokePart> PrototypeParts(GestureId id)
{
    std::vector<CStrokePart> parts;
    for (int i = 0; i < kSegmentCount; ++i) {
        const float angle = PrototypeAngle(id, i);
        if (parts.empty() || parts.back().angle != angle)
            parts.push_back({angle, 0});
        ++parts.back().segments;
    }
    return parts;
}

CStrokeStyle IdentityStyle(GestureId id, double size, int points)
{
    const size_t n = PrototypeParts(id).size();
    CStrokeStyle style;
    style.partScale.assign(n, 1.0);
    style.partTurn.assign(n, 0.0);
    style.partBend.assign(n, 0.0);
    style.rounding.assign(n - 1, 0.0);
    style.overshoot.assign(n - 1, 0.0);
    style.loopSide.assign(n - 1, 0.0);
    style.size = size;
    style.points = points;
    return style;
}

CStrokeStyle DrawStrokeStyle(GestureId id) { return DrawPartsStyle(PrototypeParts(id)); }

CStrokeStyle DrawPartsStyle(const std::vector<CStrokePart>& parts)
{
    CStrokeStyle style;
    style.wanderingPen = true;
    const bool arms = HasArms(parts);
    for (const CStrokePart& part : parts) {
        style.partScale.push_back(arms ? Uniform(kArmScaleMin, kArmScaleMax)
                                       : Uniform(kPieceScaleMin, kPieceScaleMax));
        const double diagonal = std::fabs(std::sin(2.0 * part.angle * kDegreeToRadian));
        style.partTurn.push_back(
            Symmetric(arms ? kArmTurn + kDiagonalTurn * diagonal : kPieceTurn));
        style.partBend.push_back(arms ? Symmetric(kArmBend) : 0.0);
    }
    if (arms && parts.size() == 2) {
        double& first = style.partScale[0];
        const double second = style.partScale[1];
        first = std::clamp(first, second / kTwoArmRatio, second * kTwoArmRatio);
        if (parts[0].angle == 0.0f)
            first = std::max(first, second);
    }
    for (size_t k = 1; k < parts.size(); ++k) {
        style.rounding.push_back(Uniform(kRoundingMin, kRoundingMax));
        const bool over = arms && Chance(kOvershootChance);
        style.overshoot.push_back(over ? Uniform(kOvershootMin, kOvershootMax) : 0.0);
        style.loopSide.push_back(over ? Symmetric(kLoopWidth) : 0.0);
    }
    style.span = arms ? 1.0 : Uniform(kSpanMin, kSpanMax);
    style.steepness = LogUniform(kSteepnessMin, kSteepnessMax);
    style.aspect = LogUniform(kAspectMin, kAspectMax);
    if (ClosedSquareFigure(parts) && Chance(kWideChance))
        style.aspect = LogUniform(kAspectMax, kWideAspectMax);
    style.slant = Symmetric(kSlant) + Symmetric(kSlant);
    style.rotation = ClosedCurve(parts) ? Symmetric(kClosedRotation)
                                        : Symmetric(kRotation) + Symmetric(kRotation);
    style.size = Chance(kSmallShare) ? LogUniform(kSizeMin, kSmallMax)
                                     : LogUniform(kSmallMax, kSizeMax);
    style.points = static_cast<int>(LogUniform(kPointsMin, kPointsMax));
    style.cornerSlowdown = Uniform(kCornerSlowdownMin, kCornerSlowdownMax);
    style.endSlowdown = Uniform(kEndSlowdownMin, kEndSlowdownMax);
    style.spacingJitter = Uniform(0.0, kSpacingJitterMax);
    style.jitter = Uniform(0.0, kJitterMax);
    if (Chance(kHookChance)) {
        style.startHook = Uniform(kHookMin, kHookMax);
        style.startHookAngle = Uniform(0.0, 360.0);
        style.startHookPoints = 1 + SynthesisDraw() % kHookPointsMax;
    }
    if (Chance(kHookChance)) {
        style.endHook = Uniform(kHookMin, kHookMax);
        style.endHookAngle = Uniform(0.0, 360.0);
        style.endHookPoints = 1 + SynthesisDraw() % kHookPointsMax;
    }
    style.originX = Uniform(0.0, kOriginMax);
    style.originY = Uniform(0.0, kOriginMax);
    if (Chance(kRestChance)) {
        style.startRestMoves = 1 + SynthesisDraw() % kRestMovesMax;
        style.startRestDirection = SynthesisDraw() % 8;
    }
    if (Chance(kRestChance)) {
        style.endRestMoves = 1 + SynthesisDraw() % kRestMovesMax;
        style.endRestDirection = SynthesisDraw() % 8;
    }
    // 15. a small stroke is a quick, steady flick: its wobbles shrink with its size
    if (style.size < kSteadySize) {
        const double f = std::max(kSteadiestShare, style.size / kSteadySize);
        for (size_t k = 0; k < parts.size(); ++k) {
            style.partBend[k] *= f;
            style.partTurn[k] *= f;
        }
        if (!ClosedCurve(parts))
            style.rotation *= f;
        style.slant *= f;
        style.startHook *= f;
        style.endHook *= f;
    }
    return style;
}

namespace {

// The 8 neighbours of a pixel, in turn from the right.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Step 14: the resting pen's one-pixel moves at each end, out to a neighbouring pixel and back.
void AddRestingPen(PointVector& points, const CStrokeStyle& style)
{
    PointVector before;
    const CPoint start = points.front();
    for (int i = 0; i < style.startRestMoves; ++i) {
        before.push_back(start);
        before.push_back({start.x + kDx[style.startRestDirection],
                          start.y + kDy[style.startRestDirection]});
    }
    points.insert(points.begin(), before.begin(), before.end());
    const CPoint end = points.back();
    for (int i = 0; i < style.endRestMoves; ++i) {
        points.push_back(
            {end.x + kDx[style.endRestDirection], end.y + kDy[style.endRestDirection]});
        points.push_back(end);
    }
}

// Step 14b: the wandering pen at each end, by chance: one-pixel moves away from the end, each
// to any neighbour of the last (a move back onto the end pixel adds no position).
void AddWanderingPen(PointVector& points)
{
    for (int end = 0; end < 2; ++end) {
        if (!Chance(kWanderChance))
            continue;
        const int moves = 2 + SynthesisDraw() % (kWanderMovesMax - 1);
        PointVector walk;
        CPoint at = end ? points.back() : points.front();
        for (int i = 0; i < moves; ++i) {
            const int d = SynthesisDraw() % 8;
            at = {at.x + kDx[d], at.y + kDy[d]};
            walk.push_back(at);
        }
        for (const CPoint& q : walk) {
            if (end && q != points.back())
                points.push_back(q);
            else if (!end && q != points.front())
                points.insert(points.begin(), q);
        }
    }
}

// Steps 7 to 14 for a path: placed on screen, sampled by the pen, hooked, jittered, rounded.
PointVector PenPoints(std::vector<CVec> path, const std::vector<size_t>& corners,
                      const CStrokeStyle& style)
{
    PlaceOnScreen(path, style);

    // Step variations are drawn up front, a fixed number per stroke, so the count of draws
    // does not depend on rounding inside the sampler.
    std::vector<double> stepJitter(static_cast<size_t>(4 * style.points));
    for (double& j : stepJitter)
        j = style.spacingJitter > 0.0 ? Symmetric(style.spacingJitter) : 0.0;
    std::vector<CVec> pen = SamplePath(path, corners, style, stepJitter);

    if (style.startHook > 0.0) {
        const CVec start = pen.front();
        const CVec hook = style.startHook * style.size * Direction(style.startHookAngle);
        for (int i = 1; i <= style.startHookPoints; ++i)
            pen.insert(pen.begin(),
                       start + (static_cast<double>(i) / style.startHookPoints) * hook);
    }
    if (style.endHook > 0.0) {
        const CVec end = pen.back();
        const CVec hook = style.endHook * style.size * Direction(style.endHookAngle);
        for (int i = 1; i <= style.endHookPoints; ++i)
            pen.push_back(end + (static_cast<double>(i) / style.endHookPoints) * hook);
    }

    PointVector points;
    for (CVec p : pen) {
        if (style.jitter > 0.0) {
            const double dx = Symmetric(style.jitter * style.size);
            const double dy = Symmetric(style.jitter * style.size);
            p = p + CVec{dx, dy};
        }
        const CPoint q{static_cast<int32_t>(std::lround(p.x)),
                       static_cast<int32_t>(std::lround(p.y))};
        if (points.empty() || points.back().x != q.x || points.back().y != q.y)
            points.push_back(q);
    }
    if (points.size() < 2)  // a stroke smaller than a pixel: one pixel to the right
        points.push_back({points.front().x + 1, points.front().y});
    AddRestingPen(points, style);
    if (style.wanderingPen)
        AddWanderingPen(points);
    return points;
}

}  // namespace

PointVector DrawStroke(GestureId id, const CStrokeStyle& style)
{
    return DrawParts(PrototypeParts(id), style);
}

PointVector DrawParts(const std::vector<CStrokePart>& parts, const CStrokeStyle& style)
{
    std::vector<size_t> corners;
    std::vector<CVec> path = RoundedPath(parts, style, corners);
    return PenPoints(std::move(path), corners, style);
}

PointVector DrawPath(const std::vector<CPathPoint>& path, const CStrokeStyle& style)
{
    std::vector<CVec> vecs;
    vecs.reserve(path.size());
    for (const CPathPoint& p : path)
        vecs.push_back({p.x, p.y});
    return PenPoints(std::move(vecs), {}, style);
}

PointVector DrawCursiveZ(const CStrokeStyle& style)
{
    constexpr double kPi = 3.14159265358979;
    // In units of the Z's height: the top bar 0.7 ... 1.3 long, its corner rounded like
    // step 5's; the diagonal's end 0.6 ... 1.2 left of the corner and 0.7 ... 1.3 below it;
    // the bowl an ellipse 0.35 ... 0.7 wide (half-width) and 0.9 ... 1.6 times as tall,
    // hanging from the diagonal's end, which lies 0.1 ... 0.8 radians clockwise past its
    // top; it is drawn clockwise through its right side, bottom and left side, to 1.5 pi ...
    // 1.5 pi + 0.6 radians from its top; then the pen leaves to the right, rising by
    // 0 ... 35 degrees, 1.8 ... 3.2 half-widths far (across the bowl).
    const double bar = Uniform(0.7, 1.3);
    const CVec corner{bar, 0.0};
    const CVec end{bar - Uniform(0.6, 1.2), Uniform(0.7, 1.3)};
    const double rx = Uniform(0.35, 0.7), ry = rx * Uniform(0.9, 1.6);
    const double t0 = Uniform(0.1, 0.8), t1 = 1.5 * kPi + Uniform(0.0, 0.6);
    const double rise = Uniform(0.0, 35.0) * kDegreeToRadian, out = rx * Uniform(1.8, 3.2);
    const double round = Uniform(kRoundingMin, kRoundingMax) * 0.5;
    std::vector<CPathPoint> path{{0.0, 0.0}};
    const CVec from = (1.0 - round) * corner, to = corner + round * (end - corner);
    for (int i = 0; i <= kCornerCurvePoints; ++i) {
        const double t = static_cast<double>(i) / kCornerCurvePoints;
        const CVec q = QuadraticPoint(from, corner, to, t);
        path.push_back({q.x, q.y});
    }
    constexpr int kBowlPoints = 24;
    const CVec centre{end.x - rx * std::sin(t0), end.y + ry * std::cos(t0)};
    for (int i = 0; i <= kBowlPoints; ++i) {
        const double t = t0 + (t1 - t0) * i / kBowlPoints;
        path.push_back({centre.x + rx * std::sin(t), centre.y - ry * std::cos(t)});
    }
    const CPathPoint last = path.back();
    path.push_back({last.x + out * std::cos(rise), last.y - out * std::sin(rise)});
    return DrawPath(path, style);
}

PointVector SynthesizeStroke(GestureId id)
{
    static const GestureId zigzag = FindGesture("zigzag");
    const bool cursive = id == zigzag && Chance(kCursiveZChance);  // drawn before the style
    CStrokeStyle style = DrawStrokeStyle(id);
    static const GestureId n = FindGesture("N");
    if (id == n && Chance(kLetterSlantChance))
        style.slant = -Uniform(kLetterSlantMin, kLetterSlantMax);
    return cursive && style.size >= kSmallMax ? DrawCursiveZ(style) : DrawStroke(id, style);
}

double PrototypeDistance(const FloatVector& features)
{
    double angles[kSegmentCount];
    for (int j = 0; j < kSegmentCount; ++j) {
        const double a = std::atan2(features[kSegmentCount + j], features[j]) / kDegreeToRadian;
        angles[j] = a < 0.0 ? a + 360.0 : a;
    }
    double nearest = 360.0;
    for (GestureId id = 0; id < kGestureCount; ++id) {
        double sum = 0.0;
        for (int j = 0; j < kSegmentCount; ++j)
            sum += std::fabs(std::remainder(angles[j] - PrototypeAngle(id, j), 360.0));
        nearest = std::min(nearest, sum / kSegmentCount);
    }
    return nearest;
}
