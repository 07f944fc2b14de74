// Adapting a trained network to one person's strokes (see adaptation.h for the run's steps).
#include "gesture/adaptation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "gesture/gesture_model.h"
#include "gesture/real_stroke_training.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {

// 2. the run: learning rate falling exponentially from the first step to the last; the
//    derivative of the logistic gets kFlatSpot added (see FlatSpotDerivative)
constexpr double kRateStart = 0.05;
constexpr double kRateEnd = 0.01;
constexpr double kMomentum = 0.5;
constexpr double kFlatSpot = 0.1;
// 2. the example mix, in 100 examples: the person's strokes, clean prototypes; the rest are
//    synthetic strokes
constexpr int kOwnShare = 40;
constexpr int kCleanShare = 5;
// 2a. distortion of the person's strokes, about the centre of the bounding box
constexpr double kOwnRotation = 6.0;    // degrees +-
constexpr double kOwnAspect = 1.15;     // width/height stretch, log-uniform in [1/a, a]
constexpr double kOwnSlant = 6.0;       // degrees of shear +-
constexpr double kOwnThinning = 0.3;    // each inner point dropped with a chance 0 ... this
constexpr double kOwnHookChance = 0.5;  // at each end, the chance of a straight hook
constexpr double kOwnHookMax = 0.4;     // its length, share of the bounding box's longer side
constexpr int kOwnHookPointsMax = 3;    // pen samples along it, 1 ... this
constexpr double kOwnRetraceChance = 0.2;  // the chance that the stroke starts retraced
constexpr double kOwnRetraceMax = 0.25;    // how much: share of its points, up to
// 3. final check: passes over the clean prototypes at most
constexpr int kMaxCleanPasses = 1000;

constexpr double kPi = 3.14159265358979323846;

// The system's random source from its start state for as long as this lives, then put back.
class CRandomSourceFromStart {
public:
    CRandomSourceFromStart() : m_saved(RandomSource()) { RandomSource().Reset(); }
    ~CRandomSourceFromStart() { RandomSource() = m_saved; }
    CRandomSourceFromStart(const CRandomSourceFromStart&) = delete;
    CRandomSourceFromStart& operator=(const CRandomSourceFromStart&) = delete;

private:
    CRandomSource m_saved;
};

// The logistic's derivative (1 - y) * y plus kFlatSpot, in double, narrowed. A network
// trained to the end answers strokes it has never seen with outputs close to 0 or 1, where
// the logistic's own derivative all but vanishes: a person's stroke named wrong with
// confidence would then barely move the weights. The offset keeps such an error learnable.
float FlatSpotDerivative(float y)
{
    const double wide = y;
    return static_cast<float>((1.0 - wide) * wide + kFlatSpot);
}

// Uniform in [lo, hi], one draw.
double Uniform(double lo, double hi)
{
    return lo + (hi - lo) * (static_cast<double>(RandomSource().Next()) / CRandomSource::kMax);
}

// Normalizes `points` into `features`; false (features untouched) without a direction.
bool Features(const PointVector& points, FloatVector& features)
{
    CStrokeRecord stroke;
    stroke.m_points = points;
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    if (!stroke.NormalizeStroke())
        return false;
    features = stroke.m_features;
    return true;
}

// A window point nearest (x, y), within the range of its coordinates.
CPoint Round(double x, double y)
{
    auto one = [](double v) {
        return static_cast<int32_t>(std::lround(std::clamp<double>(v, INT32_MIN, INT32_MAX)));
    };
    return {one(x), one(y)};
}

// `points` turned, stretched and sheared about the centre of their bounding box, some inner
// points dropped, rounded to whole pixels without consecutive duplicates; then, by chance,
// retraced at the start (the pen lands a little way along the stroke, runs back to its
// start and draws it all, as a finger going down a first stem twice does) and given a hook
// at either end. Draws, in order: rotation, aspect, slant, thinning chance, one draw per
// inner point, the retrace's chance and, when drawn, its share, then for each end (start
// first) the hook's chance and, when drawn, its length, direction and number of points.
PointVector Distort(const PointVector& points)
{
    const double rotation = Uniform(-kOwnRotation, kOwnRotation) * kPi / 180.0;
    const double aspect = std::exp(Uniform(-std::log(kOwnAspect), std::log(kOwnAspect)));
    const double shear = std::tan(Uniform(-kOwnSlant, kOwnSlant) * kPi / 180.0);
    const double thinning = Uniform(0.0, kOwnThinning);

    const auto [minX, maxX] = std::minmax_element(
        points.begin(), points.end(), [](const CPoint& a, const CPoint& b) { return a.x < b.x; });
    const auto [minY, maxY] = std::minmax_element(
        points.begin(), points.end(), [](const CPoint& a, const CPoint& b) { return a.y < b.y; });
    const double cx = (static_cast<double>(minX->x) + maxX->x) / 2.0;
    const double cy = (static_cast<double>(minY->y) + maxY->y) / 2.0;
    const double sx = std::sqrt(aspect), sy = 1.0 / std::sqrt(aspect);
    const double c = std::cos(rotation), s = std::sin(rotation);

    const double size =
        std::max(static_cast<double>(maxX->x) - minX->x, static_cast<double>(maxY->y) - minY->y);
    PointVector out;
    out.reserve(points.size() + 2 * kOwnHookPointsMax);
    // A hook at `end`: a straight tail of a few points leading into it (`before`) or away
    // from it, in a random direction (0 = down, as the prototypes' angles).
    auto hook = [&](CPoint end, bool before) {
        if (Uniform(0.0, 1.0) >= kOwnHookChance)
            return;
        const double length = Uniform(0.0, kOwnHookMax) * size;
        const double angle = Uniform(0.0, 2.0 * kPi);
        const int count = 1 + RandomSource().Next() % kOwnHookPointsMax;
        for (int j = 1; j <= count; ++j) {
            const double t = length * (before ? count + 1 - j : j) / count;
            AddDistinctPoint(out, Round(end.x + t * std::sin(angle), end.y + t * std::cos(angle)));
        }
    };
    PointVector body;
    body.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const bool inner = i > 0 && i + 1 < points.size();
        if (inner && Uniform(0.0, 1.0) < thinning)
            continue;
        double x = (points[i].x - cx) * sx;
        double y = (points[i].y - cy) * sy;
        x += shear * y;
        const double rx = c * x - s * y, ry = s * x + c * y;
        AddDistinctPoint(body, Round(rx + cx, ry + cy));
    }
    PointVector retrace;  // body[m], ..., body[1]: the way back to the start
    if (Uniform(0.0, 1.0) < kOwnRetraceChance) {
        const size_t m = static_cast<size_t>(Uniform(0.0, kOwnRetraceMax) * body.size());
        for (size_t j = std::min(m, body.size() - 1); j > 0; --j)
            retrace.push_back(body[j]);
    }
    hook(retrace.empty() ? body.front() : retrace.front(), true);
    for (const CPoint& p : retrace)
        AddDistinctPoint(out, p);
    for (const CPoint& p : body)
        AddDistinctPoint(out, p);
    hook(body.back(), false);
    return out;
}

// One of `n` (n > 0) at random: one draw, or two when n passes the draws' range.
size_t Pick(size_t n)
{
    constexpr size_t kRange = CRandomSource::kMax + 1;
    size_t r = static_cast<size_t>(RandomSource().Next());
    if (n > kRange)
        r = r * kRange + static_cast<size_t>(RandomSource().Next());
    return r % n;
}

void SetTarget(const CNeuralNetwork& net, GestureId id, FloatVector& target)
{
    target.assign(net.OutputSize(), net.m_fLow);
    target[static_cast<size_t>(id)] = net.m_fHigh;
}

// A person's stroke that has a direction, with its undistorted features.
struct COwnStroke {
    const CTeachingStroke* stroke;
    FloatVector features;
};

}  // namespace

size_t CountNamedRight(const CNeuralNetwork& net, const std::vector<CTeachingStroke>& strokes)
{
    size_t right = 0;
    for (const CTeachingStroke& s : strokes)
        right += RecognizePoints(net, s.points).id == s.gesture;
    return right;
}

CAdaptationResult AdaptNetwork(CNeuralNetwork& net, const std::vector<CTeachingStroke>& strokes,
                               uint32_t steps)
{
    RequireGestureShape(net);
    CAdaptationResult result;
    std::vector<COwnStroke> own;
    for (const CTeachingStroke& s : strokes) {
        if (s.gesture < 0 || s.gesture >= kGestureCount)
            throw std::invalid_argument("a stroke to adapt to names no gesture (id " +
                                        std::to_string(s.gesture) + ")");
        FloatVector features;
        if (Features(s.points, features))
            own.push_back({&s, features});
        else
            ++result.skipped;
    }
    if (own.empty())
        throw std::invalid_argument("no stroke to adapt to has two distinct points");
    result.strokes = own.size();

    // The run works on a copy; only its weights come back, once it is complete.
    CNeuralNetwork work = net;
    work.m_deltas.assign(work.NeuronCount(), 0.0f);
    work.m_changes.assign(work.m_weights.size(), 0.0f);
    work.m_pfnDerivative = FlatSpotDerivative;
    work.m_pfnActivation = Logistic;

    FloatVector input, target, outputs;
    for (const COwnStroke& o : own) {
        input = o.features;
        result.namedBefore += RecognizeFeatures(work, input, outputs).id == o.stroke->gesture;
    }

    {
        const CRandomSourceFromStart fromStart;
        CRandomSource& random = RandomSource();
        const double decay = std::log(kRateEnd / kRateStart);
        for (uint32_t i = 0; i < steps; ++i) {
            const double rate = kRateStart * std::exp(decay * (static_cast<double>(i) / steps));
            const int kind = random.Next() % 100;
            GestureId id;
            if (kind < kOwnShare) {
                const COwnStroke& o = own[Pick(own.size())];
                id = o.stroke->gesture;
                if (!Features(Distort(o.stroke->points), input))
                    input = o.features;
            } else if (kind < kOwnShare + kCleanShare) {
                id = random.Next() % kGestureCount;
                EncodePrototype(id, input);
            } else {
                id = random.Next() % kGestureCount;
                if (!Features(SynthesizeStroke(id), input))  // never: two points or more
                    EncodePrototype(id, input);
            }
            SetTarget(work, id, target);
            work.TrainExample(input, target, rate, kMomentum);
        }
        result.steps = steps;
    }

    while ((result.cleanCorrect = CleanPrototypesCorrect(work)) < kGestureCount &&
           result.cleanPasses < kMaxCleanPasses) {
        for (GestureId id = 0; id < kGestureCount; ++id) {
            EncodePrototype(id, input);
            SetTarget(work, id, target);
            work.TrainExample(input, target, kRateEnd, kMomentum);
        }
        ++result.cleanPasses;
    }

    for (const COwnStroke& o : own) {
        input = o.features;
        result.namedAfter += RecognizeFeatures(work, input, outputs).id == o.stroke->gesture;
    }
    net.m_weights = work.m_weights;
    return result;
}
