// The real-strokes recipe: prototype parts, synthetic strokes and the training run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "gesture/gesture_model.h"
#include "gesture/non_gesture_synthesis.h"
#include "gesture/prototype_pool.h"
#include "gesture/real_stroke_training.h"
#include "gesture/stroke_synthesis.h"
#include "gesture/tests/sha256.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {

// Directions of the 16 resampled segments of `points`, in degrees 0 ... 360.
std::vector<double> ResampledAngles(const PointVector& points)
{
    CStrokeRecord stroke;
    stroke.m_points = points;
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    EXPECT_TRUE(stroke.NormalizeStroke());
    std::vector<double> angles;
    for (int j = 0; j < kSegmentCount; ++j) {
        double a = std::atan2(stroke.m_sines[j], stroke.m_cosines[j]) * 180.0 / M_PI;
        angles.push_back(a < 0.0 ? a + 360.0 : a);
    }
    return angles;
}

double AngleBetween(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Mean angle between `angles` and the prototype of `id`.
double MeanError(const std::vector<double>& angles, GestureId id)
{
    double sum = 0.0;
    for (int j = 0; j < kSegmentCount; ++j)
        sum += AngleBetween(angles[j], PrototypeAngle(id, j));
    return sum / kSegmentCount;
}

GestureId NearestPrototype(const std::vector<double>& angles)
{
    GestureId best = 0;
    for (GestureId id = 1; id < kGestureCount; ++id)
        if (MeanError(angles, id) < MeanError(angles, best))
            best = id;
    return best;
}

TEST(PrototypeParts, AreTheRunsOfEqualAngles)
{
    struct Case {
        const char* gesture;
        std::vector<std::pair<float, int>> parts;
    };
    const Case cases[] = {
        {"up", {{180.0f, 16}}},
        {"rectangle", {{0.0f, 4}, {90.0f, 4}, {180.0f, 4}, {270.0f, 4}}},
        {"zigzag", {{90.0f, 5}, {310.0f, 6}, {90.0f, 5}}},
        {"helix",
         {{180.0f, 1}, {270.0f, 1}, {0.0f, 2}, {90.0f, 2}, {180.0f, 3}, {270.0f, 3}, {0.0f, 4}}},
        {"wave",
         {{101.25f, 2}, {123.75f, 1}, {168.75f, 3}, {146.25f, 1}, {123.75f, 1}, {56.25f, 1},
          {33.75f, 1}, {11.25f, 3}, {56.25f, 1}, {78.75f, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        std::vector<std::pair<float, int>> got;
        for (const CStrokePart& p : PrototypeParts(FindGesture(c.gesture)))
            got.push_back({p.angle, p.segments});
        EXPECT_EQ(got, c.parts);
    }
    EXPECT_EQ(PrototypeParts(FindGesture("circle")).size(), 16u);
    for (GestureId id = 0; id < kGestureCount; ++id) {
        int segments = 0;
        for (const CStrokePart& p : PrototypeParts(id))
            segments += p.segments;
        EXPECT_EQ(segments, kSegmentCount) << GestureName(id);
    }
}

// Undistorted, every prototype drawn as points follows the table's angles in the system's
// direction convention: sampled at 17 points (no resampling) it gives the prototype back to
// within pixel rounding; sampled densely, NormalizeStroke's merging moves the corners by a
// segment or two, and the stroke is still nearest to its own prototype.
TEST(IdentityStroke, ResamplesToItsOwnPrototype)
{
    for (GestureId id = 0; id < kGestureCount; ++id) {
        SCOPED_TRACE(GestureName(id));
        RandomSource().Reset();
        const PointVector exact = DrawStroke(id, IdentityStyle(id, 400.0, kTargetPoints));
        EXPECT_EQ(RandomSource().Draws(), 0u);  // no jitter, no draw
        ASSERT_EQ(exact.size(), static_cast<size_t>(kTargetPoints));
        const std::vector<double> angles = ResampledAngles(exact);
        for (int j = 0; j < kSegmentCount; ++j)
            EXPECT_LT(AngleBetween(angles[j], PrototypeAngle(id, j)), 1.5) << "segment " << j;

        EXPECT_EQ(NearestPrototype(ResampledAngles(DrawStroke(id, IdentityStyle(id)))), id);
    }
}

// Single distortions have the effect the synthesis documents.
TEST(StrokeStyle, EachDistortionMovesTheDirectionsAsDocumented)
{
    struct Case {
        const char* label;
        const char* gesture;
        void (*apply)(CStrokeStyle&);
        std::vector<double> expected;  // first and last resampled segment, degrees
    };
    const Case cases[] = {
        {"rotation +10 turns down to 10 (towards the right)", "down",
         [](CStrokeStyle& s) { s.rotation = 10.0; }, {10.0, 10.0}},
        {"rotation -10 turns right to 80", "right", [](CStrokeStyle& s) { s.rotation = -10.0; },
         {80.0, 80.0}},
        {"steepness 0.25 turns the 45-degree arm to 14 degrees from the vertical",
         "down arrow", [](CStrokeStyle& s) { s.steepness = 0.25; },
         {std::atan(0.25) * 180.0 / M_PI, 180.0 - std::atan(0.25) * 180.0 / M_PI}},
        {"steepness leaves a vertical arm alone", "down-right",
         [](CStrokeStyle& s) { s.steepness = 0.25; }, {0.0, 90.0}},
        {"slant 20 leans a vertical arm towards the right", "down",
         [](CStrokeStyle& s) { s.slant = 20.0; }, {20.0, 20.0}},
        {"part turn", "up-right",
         [](CStrokeStyle& s) { s.partTurn = {-15.0, 10.0}; }, {165.0, 100.0}},
        {"hook after the end", "down",
         [](CStrokeStyle& s) {
             s.endHook = 0.3;
             s.endHookAngle = 180.0;
         },
         {0.0, 180.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const GestureId id = FindGesture(c.gesture);
        CStrokeStyle style = IdentityStyle(id, 1000.0, 200);
        c.apply(style);
        const std::vector<double> angles = ResampledAngles(DrawStroke(id, style));
        EXPECT_LT(AngleBetween(angles.front(), c.expected[0]), 1.0) << angles.front();
        EXPECT_LT(AngleBetween(angles.back(), c.expected[1]), 1.0) << angles.back();
    }
}

// The resting pen adds one-pixel moves out and back at each end, and leaves the rest alone.
TEST(StrokeStyle, RestingPenWobblesOnePixelAtEachEnd)
{
    const GestureId id = FindGesture("right");
    CStrokeStyle style = IdentityStyle(id, 12.0, 40);
    const PointVector plain = DrawStroke(id, style);
    style.startRestMoves = 2;
    style.startRestDirection = 2;  // down
    style.endRestMoves = 1;
    style.endRestDirection = 5;  // up-left
    const PointVector rested = DrawStroke(id, style);
    ASSERT_EQ(rested.size(), plain.size() + 6);
    const CPoint a = plain.front(), b = plain.back();
    const PointVector start{a, {a.x, a.y + 1}, a, {a.x, a.y + 1}};
    EXPECT_EQ(PointVector(rested.begin(), rested.begin() + 4), start);
    EXPECT_EQ(PointVector(rested.begin() + 4, rested.end() - 2), plain);
    EXPECT_EQ(PointVector(rested.end() - 2, rested.end()), (PointVector{{b.x - 1, b.y - 1}, b}));
}

// Random styles stay inside the documented ranges, and the strokes drawn from them are
// what the view would record: integer points, no repeats, inside the placed box.
TEST(SynthesizedStrokes, StayInsideTheDocumentedRanges)
{
    RandomSource().Reset();
    double smallest = 1e9, largest = 0.0, widest = 0.0;
    for (int n = 0; n < 3000; ++n) {
        const GestureId id = n % kGestureCount;
        SCOPED_TRACE(GestureName(id));
        const CStrokeStyle s = DrawStrokeStyle(id);
        const bool arms = PrototypeParts(id).size() <= 6;
        ASSERT_EQ(s.partScale.size(), PrototypeParts(id).size());
        ASSERT_EQ(s.rounding.size(), s.partScale.size() - 1);
        // a stroke under 40 px is steadier: its bows, turns, slant, rotation (a circle's
        // excepted) and hooks shrink with its size, to a quarter at 10 px and below
        const double steady = std::clamp(s.size / 40.0, 0.25, 1.0) * (1 + 1e-12);
        const bool circle = GestureName(id) == std::string("circle");
        for (size_t k = 0; k < s.partScale.size(); ++k) {
            EXPECT_GE(s.partScale[k], arms ? 0.55 : 0.8);
            EXPECT_LE(s.partScale[k], arms ? 1.8 : 1.25);
            EXPECT_LE(std::fabs(s.partTurn[k]), (arms ? 26.0 : 4.0) * steady);
            EXPECT_LE(std::fabs(s.partBend[k]), (arms ? 0.3 : 0.0) * steady);
        }
        // two arms stay within a factor 2 of each other; a first arm heading down is the
        // longer one (a short one would look like a tiny line's zero-length segments)
        if (s.partScale.size() == 2 && arms) {
            EXPECT_LE(s.partScale[0], 2.0 * s.partScale[1] * (1 + 1e-12));
            EXPECT_GE(s.partScale[0], 0.5 * s.partScale[1] * (1 - 1e-12));
            if (PrototypeAngle(id, 0) == 0.0f) {
                EXPECT_GE(s.partScale[0], s.partScale[1]);
            }
        }
        for (const auto& [moves, direction] : {std::pair{s.startRestMoves, s.startRestDirection},
                                               std::pair{s.endRestMoves, s.endRestDirection}}) {
            EXPECT_GE(moves, 0);
            EXPECT_LE(moves, 3);
            EXPECT_GE(direction, 0);
            EXPECT_LE(direction, 7);
        }
        for (size_t k = 0; k < s.rounding.size(); ++k) {
            EXPECT_GE(s.rounding[k], 0.0);
            EXPECT_LE(s.rounding[k], 0.8);
            EXPECT_TRUE(s.overshoot[k] == 0.0 || (arms && s.overshoot[k] >= 0.05));
            EXPECT_LE(s.overshoot[k], 0.35);
            EXPECT_LE(std::fabs(s.loopSide[k]), 1.0);
        }
        EXPECT_GE(s.span, arms ? 1.0 : 0.85);
        EXPECT_LE(s.span, arms ? 1.0 : 1.25);
        EXPECT_GE(s.steepness, 0.15 * (1 - 1e-12));
        EXPECT_LE(s.steepness, 2.2 * (1 + 1e-12));
        // only the rectangle, a closed figure of right angles, is at times much wider
        const bool rectangle = GestureName(id) == std::string("rectangle");
        EXPECT_GE(s.aspect, 0.7 * (1 - 1e-12));
        EXPECT_LE(s.aspect, (rectangle ? 5.0 : 1.45) * (1 + 1e-12));
        if (rectangle)
            widest = std::max(widest, s.aspect);
        EXPECT_LE(std::fabs(s.slant), 30.0 * steady);
        EXPECT_LE(std::fabs(s.rotation), circle ? 50.0 : 24.0 * steady);
        EXPECT_GE(s.size, 8.0 * (1 - 1e-12));
        EXPECT_LE(s.size, 1200.0 * (1 + 1e-12));
        EXPECT_GE(s.points, 6);
        EXPECT_LE(s.points, 120);
        EXPECT_LE(s.startHook, 0.3 * steady);
        EXPECT_LE(s.endHook, 0.3 * steady);
        EXPECT_GE(s.startHookPoints, 1);
        EXPECT_LE(s.startHookPoints, 6);
        EXPECT_LE(s.jitter, 0.012);
        smallest = std::min(smallest, s.size);
        largest = std::max(largest, s.size);

        const PointVector points = DrawStroke(id, s);
        ASSERT_GE(points.size(), 2u);
        int minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
        for (size_t i = 0; i < points.size(); ++i) {
            if (i > 0) {
                EXPECT_FALSE(points[i] == points[i - 1]);
            }
            minX = std::min(minX, points[i].x);
            maxX = std::max(maxX, points[i].x);
            minY = std::min(minY, points[i].y);
            maxY = std::max(maxY, points[i].y);
        }
        // inside the placed box, grown by the hooks and the jitter (and a pixel of rounding);
        // sparse samples may cut corners, so the stroke can be smaller than the box
        double overshoot = 0.0;
        for (double o : s.overshoot)
            overshoot = std::max(overshoot, 1.5 * o);
        // (and a pixel more for the resting pen, up to five for the wandering pen)
        const double margin =
            (s.startHook + s.endHook + s.jitter + overshoot) * s.size + 2.0 + 5.0;
        EXPECT_GE(minX, s.originX - margin);
        EXPECT_GE(minY, s.originY - margin);
        EXPECT_LE(maxX, s.originX + s.size + margin);
        EXPECT_LE(maxY, s.originY + s.size + margin);
    }
    // the log-uniform size really spans its range
    EXPECT_LT(smallest, 10.0);
    EXPECT_GT(largest, 1000.0);
    EXPECT_GT(widest, 4.0);
}

std::string Fingerprint(const FloatVector& weights)
{
    std::vector<unsigned char> bytes;
    for (float w : weights) {
        uint32_t bits;
        std::memcpy(&bits, &w, sizeof bits);
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));  // little-endian
    }
    return Sha256Hex(bytes.data(), bytes.size());
}

// The signed turning of a stroke drawn finely, in degrees, in the prototypes' sense (0 =
// down, 90 = right): a Z's two corners cancel; a loop drawn clockwise on screen adds -360.
double NetTurning(const PointVector& points)
{
    double turned = 0.0, previous = 0.0;
    bool first = true;
    for (size_t i = 1; i < points.size(); ++i) {
        const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y;
        const double a = std::atan2(dx, dy) / kDegreeToRadian;
        if (!first)
            turned += std::remainder(a - previous, 360.0);
        previous = a;
        first = false;
    }
    return turned;
}

// A cursive z loops once, clockwise, where a Z turns back and forth. SynthesizeStroke draws
// one for about one zigzag in five of those drawn 40 px or more, never for a small one, and
// draws every other stroke as DrawStroke does (a zigzag after its one extra draw), but an N,
// whose handwritten slant it may draw after the style.
TEST(CursiveZ, LoopsOnceClockwiseAndIsOneLargeZigzagInFive)
{
    const GestureId zigzag = FindGesture("zigzag");
    EXPECT_NEAR(NetTurning(DrawStroke(zigzag, IdentityStyle(zigzag, 400.0, 400))), 0.0, 5.0);
    for (uint64_t key = 0; key < 100; ++key) {
        const CSynthesisStream use(key);
        const double turned = NetTurning(DrawCursiveZ(IdentityStyle(zigzag, 400.0, 400)));
        EXPECT_LT(turned, -300.0) << key;
        EXPECT_GT(turned, -420.0) << key;
    }
    int cursive = 0, large = 0;
    constexpr uint64_t kDraws = 2000;  // every other one a zigzag
    for (uint64_t key = 0; key < kDraws; ++key) {
        const GestureId id =
            key % 2 == 0 ? zigzag : static_cast<GestureId>(key / 2 % kGestureCount);
        PointVector plain;
        double size = 0.0;
        {
            const CSynthesisStream use(key);
            if (id == zigzag)
                SynthesisDraw();  // the chance of a cursive z
            const CStrokeStyle style = DrawStrokeStyle(id);
            size = style.size;
            plain = DrawStroke(id, style);
        }
        const CSynthesisStream use(key);
        const bool same = SynthesizeStroke(id) == plain;
        if (id != zigzag) {
            if (id != FindGesture("N")) {
                EXPECT_TRUE(same) << GestureName(id);
            }
            continue;
        }
        if (size < 40.0) {
            EXPECT_TRUE(same) << size;
        } else {
            ++large;
            cursive += !same;
        }
    }
    ASSERT_GT(large, 400);
    EXPECT_GT(cursive, large / 10);
    EXPECT_LT(cursive, large * 3 / 10);
}

// Synthetic non-gestures are far from every prototype once resampled, drawn from the one
// random source (the same start state gives the same strokes), and the recipe's examples
// include them with every target low.
TEST(NonGestures, ResampleFarFromEveryPrototypeAndTrainWithLowTargets)
{
    FloatVector features;
    for (GestureId id = 0; id < kGestureCount; ++id) {
        EncodePrototype(id, features);
        EXPECT_LT(PrototypeDistance(features), 1e-3) << GestureName(id);
    }
    RandomSource().Reset();
    std::vector<PointVector> first;
    for (int n = 0; n < 300; ++n) {
        const PointVector points = SynthesizeNonGesture();
        ASSERT_GE(points.size(), 2u);
        CStrokeRecord stroke;
        stroke.m_points = points;
        stroke.m_nPoints = static_cast<int32_t>(points.size());
        ASSERT_TRUE(stroke.NormalizeStroke());
        EXPECT_GE(PrototypeDistance(stroke.m_features), 35.0);
        first.push_back(points);
    }
    RandomSource().Reset();
    for (const PointVector& points : first)
        EXPECT_EQ(SynthesizeNonGesture(), points);

    const CNeuralNetwork net = MakeGestureNetwork();
    FloatVector input, target;
    int nonGestures = 0;
    RandomSource().Reset();
    for (int n = 0; n < 1000; ++n) {
        const GestureId id = RealStrokeExample(net, input, target);
        ASSERT_EQ(input.size(), 32u);
        const float high = id >= 0 ? target[static_cast<size_t>(id)] : net.m_fLow;
        EXPECT_EQ(high, id >= 0 ? net.m_fHigh : net.m_fLow);
        EXPECT_EQ(std::count(target.begin(), target.end(), net.m_fHigh), id >= 0 ? 1 : 0);
        nonGestures += id < 0;
    }
    EXPECT_GT(nonGestures, 350);  // about two examples in five
    EXPECT_LT(nonGestures, 450);

    // seldom-drawn gestures come a quarter as often as the others
    std::vector<int> count(kGestureCount, 0);
    for (int n = 0; n < 6000; ++n) {
        const GestureId id = RealStrokeExample(net, input, target);
        if (id >= 0)
            ++count[static_cast<size_t>(id)];
    }
    double rare = 0.0, common = 0.0;
    for (const char* name : {"up-down", "down-up", "right-left", "left-right", "up-left",
                             "down-left cross", "down-right cross", "helix", "hour-glass", "wave"})
        rare += count[static_cast<size_t>(FindGesture(name))] / 10.0;
    for (const char* name : {"up", "down", "right", "left", "circle", "W", "M", "N"})
        common += count[static_cast<size_t>(FindGesture(name))] / 8.0;
    EXPECT_GT(rare / common, 0.18) << rare << " " << common;
    EXPECT_LT(rare / common, 0.4) << rare << " " << common;
}

TEST(RealStrokeTraining, IsReproducibleBitForBit)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr uint32_t kExamples = 4000;  // the sanitizers make every step many times slower
#else
    constexpr uint32_t kExamples = 20000;
#endif
    CNeuralNetwork first = MakeGestureNetwork(), second = MakeGestureNetwork();
    RandomSource().Reset();
    TrainRealStrokes(first, kExamples);
    const uint64_t draws = RandomSource().Draws();
    RandomSource().Reset();
    TrainRealStrokes(second, kExamples);
    EXPECT_EQ(RandomSource().Draws(), draws);
    EXPECT_EQ(Fingerprint(first.m_weights), Fingerprint(second.m_weights));

    // a second run on the same network starts afresh: no momentum memory carried over
    RandomSource().Reset();
    TrainRealStrokes(first, kExamples);
    EXPECT_EQ(Fingerprint(first.m_weights), Fingerprint(second.m_weights));
}

// The examples are made on worker threads, each from its own synthesis stream: every thread
// count gives the same weights, and leaves the random source at the same place.
TEST(RealStrokeTraining, EveryThreadCountGivesTheSameWeights)
{
    constexpr uint32_t kExamples = 5000;  // a few batches and a short last one
    std::string expected;
    uint64_t draws = 0;
    for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        SetTrainingThreads(threads);
        CNeuralNetwork net = MakeGestureNetwork();
        RandomSource().Reset();
        TrainRealStrokes(net, kExamples);
        if (expected.empty()) {
            expected = Fingerprint(net.m_weights);
            draws = RandomSource().Draws();
        }
        EXPECT_EQ(Fingerprint(net.m_weights), expected);
        EXPECT_EQ(RandomSource().Draws(), draws);
    }
    SetTrainingThreads(0);
}

// A synthesis stream's strokes depend on its key alone, and leave RandomSource() alone; without
// one the synthesis draws from RandomSource(). Streams nest, the inner one winning.
TEST(SynthesisStream, GivesTheSameStrokesForTheSameKeyOnAnyThread)
{
    const GestureId id = FindGesture("W");
    auto keyed = [id](uint64_t key) {
        const CSynthesisStream stream(key);
        return SynthesizeStroke(id);
    };
    RandomSource().Reset();
    const PointVector first = keyed(7);
    EXPECT_EQ(RandomSource().Draws(), 0u);
    PointVector other;
    std::thread([&] { other = keyed(7); }).join();
    EXPECT_EQ(other, first);
    EXPECT_NE(keyed(8), first);
    EXPECT_NE(keyed(7 + (uint64_t{1} << 20)), first);
    {
        const CSynthesisStream outer(8);
        EXPECT_EQ(keyed(7), first);
    }
    const PointVector drawn = SynthesizeStroke(id);
    EXPECT_GT(RandomSource().Draws(), 0u);
    RandomSource().Reset();
    EXPECT_EQ(SynthesizeStroke(id), drawn);
}

TEST(RealStrokeTraining, RefusesANetworkOfAnotherShape)
{
    CNeuralNetwork net(3, 32, 16, 10);
    EXPECT_THROW(TrainRealStrokes(net, 10), std::logic_error);
}

// The characters non-gestures are drawn from are no gestures: each one's clean shape
// resamples farther from every prototype than a typical real gesture stroke from its own
// (a median of about 20 degrees), even once aligned by warping. A row that is a gesture
// would teach the network to doubt that gesture.
TEST(NonGestures, CharactersResampleFarFromEveryPrototype)
{
    ASSERT_GE(NonGestureCharacterCount(), 20u);
    for (size_t i = 0; i < NonGestureCharacterCount(); ++i) {
        SCOPED_TRACE(NonGestureCharacterName(i));
        CStrokeRecord stroke;
        stroke.m_points = CleanNonGestureCharacter(i);
        stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
        ASSERT_TRUE(stroke.NormalizeStroke());
        EXPECT_GE(PrototypeDistance(stroke.m_features), 25.0);
        double nearest = 360.0;
        for (GestureId id = 0; id < kGestureCount; ++id)
            nearest = std::min(nearest, WarpedPrototypeDistance(stroke.m_features, id));
        EXPECT_GE(nearest, 20.0);
    }
}

// The recipe's default run, as `plimo-cli train --recipe real-strokes` does it from a fresh
// process. The fingerprint pins the weights the accuracy report was measured with. The run
// takes some tens of seconds; under the sanitizers, many times more, so it is left to the
// normal build there (the reproducibility test above runs in both).
TEST(RealStrokeTraining, DefaultRunNamesEveryCleanPrototypeAndMatchesItsFingerprint)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the full run is checked by the normal build";
#endif
    CNeuralNetwork net = MakeGestureNetwork();
    RandomSource().Reset();
    const CRealStrokeResult result = TrainRealStrokes(net);
    EXPECT_EQ(result.examples, kRealStrokeExamples);
    EXPECT_EQ(result.cleanCorrect, kGestureCount);
    EXPECT_EQ(CleanPrototypesCorrect(net), kGestureCount);
    EXPECT_EQ(Fingerprint(net.m_weights),
              "e463303f1b924a5ac65326af43f02478a11bf5377e5fcf501a0287e16ac6f735");
}

// The final check repairs a network that names a clean prototype wrongly.
TEST(RealStrokeTraining, FinalCheckTrainsTheCleanPrototypesUntilEachIsNamed)
{
    CNeuralNetwork net = MakeGestureNetwork();
    RandomSource().Reset();
    const CRealStrokeResult result = TrainRealStrokes(net, 200);  // far too short on its own
    EXPECT_GT(result.cleanPasses, 0);
    EXPECT_EQ(result.cleanCorrect, CleanPrototypesCorrect(net));
    EXPECT_EQ(result.cleanCorrect, kGestureCount);
}

}  // namespace
