// The O(n log n) resampling against the in-order reference, bit for bit, over random
// strokes of 2 ... 20,000 points, with ties of equal shortest segments and repeated points,
// and over pen-like strokes of every speed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stroke/reference.h"
#include "stroke/stroke_features.h"
#include "tests/test_scale.h"

namespace {

CStrokeRecord MakeStroke(const PointVector& points, size_t extra = 0)
{
    CStrokeRecord s;
    s.m_points = points;
    s.m_nPoints = static_cast<int32_t>(points.size());
    for (size_t i = 0; i < extra; ++i)  // entries past m_nPoints move with the others
        s.m_points.push_back({-7 - static_cast<int32_t>(i), 99});
    return s;
}

void ExpectSameResult(const PointVector& points, size_t extra = 0)
{
    CStrokeRecord fast = MakeStroke(points, extra);
    CStrokeRecord ref = MakeStroke(points, extra);
    ASSERT_EQ(fast.NormalizeStroke(), reference::NormalizeStroke(ref));
    ASSERT_EQ(fast.m_nPoints, ref.m_nPoints);
    ASSERT_EQ(fast.m_points, ref.m_points);
    ASSERT_EQ(fast.m_cosines, ref.m_cosines);
    ASSERT_EQ(fast.m_sines, ref.m_sines);
    ASSERT_EQ(fast.m_features, ref.m_features);
}

enum class Kind {
    kWalk,      // a pen's random walk: small steps, many equal lengths
    kGrid,      // unit steps on a grid: ties everywhere
    kRepeats,   // runs of the same point: zero-length segments
    kFarApart,  // every segment 1000 pixels or longer: segment 0 is merged
    kMixed,     // long jumps among short steps, some lengths at exactly 1000
    // One of the strokes a pen makes, anywhere in +-5000: a slow drag (steps of 1), a
    // stroke of steps up to 4 or 40, a fast flick (3000), axis-aligned equal steps of 2.
    kPen,
};

PointVector RandomStroke(std::mt19937& random, Kind kind, size_t n)
{
    std::uniform_int_distribution<int> step(-3, 3);
    std::uniform_int_distribution<int> unit(0, 3);
    std::uniform_int_distribution<int> coin(0, 9);
    std::uniform_int_distribution<int> far(1000, 5000);
    PointVector p;
    CPoint at{500, 500};
    int reach = 3;  // kPen: the largest step of the stroke's style; 0 for equal steps
    if (kind == Kind::kPen) {
        const int style = std::uniform_int_distribution<int>(0, 4)(random);
        reach = style == 0 ? 1 : style == 1 ? 4 : style == 2 ? 40 : style == 3 ? 3000 : 0;
        std::uniform_int_distribution<int> start(-5000, 5000);
        at.x = start(random);
        at.y = start(random);
    }
    std::uniform_int_distribution<int> penStep(-reach, reach);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case Kind::kWalk:
            at.x += step(random);
            at.y += step(random);
            break;
        case Kind::kGrid: {
            const int d = unit(random);
            at.x += d == 0 ? 1 : d == 1 ? -1 : 0;
            at.y += d == 2 ? 1 : d == 3 ? -1 : 0;
            break;
        }
        case Kind::kRepeats:
            if (coin(random) < 3) {
                at.x += step(random);
                at.y += step(random);
            }
            break;
        case Kind::kFarApart:
            at.x += far(random) * (coin(random) < 5 ? 1 : -1);
            break;
        case Kind::kMixed:
            if (coin(random) == 0)
                at.y += coin(random) < 5 ? 1000 : far(random);
            else
                at.x += step(random);
            break;
        case Kind::kPen:
            if (i == 0)
                break;  // the start
            if (reach == 0) {  // many ties
                (i % 3 == 0 ? at.y : at.x) += 2;
            } else {
                at.x += penStep(random);
                at.y += penStep(random);
            }
            break;
        }
        p.push_back(at);
    }
    return p;
}

TEST(FastNormalizeStrokeTest, RandomStrokesMatchTheReference)
{
    std::mt19937 random(31);
    const struct {
        const char* label;
        Kind kind;
    } kinds[] = {{"walk", Kind::kWalk},
                 {"grid", Kind::kGrid},
                 {"repeats", Kind::kRepeats},
                 {"far apart", Kind::kFarApart},
                 {"mixed", Kind::kMixed},
                 {"pen", Kind::kPen}};
    // Short strokes are split, 17 points stay, long ones are merged; a few very long ones.
    // The reference is quadratic: the longest strokes only for the kinds richest in ties.
    const size_t lengths[] = {2, 3, 9, 16, 17, 18, 19, 40, 257, 1000, 1001, 4096, 20000};
    for (const auto& k : kinds) {
        for (size_t n : lengths) {
            if (n == 20000 && k.kind != Kind::kGrid && k.kind != Kind::kMixed)
                continue;
            if (kSanitizedBuild && n >= 4096)
                continue;
            const int trials = n >= 4096 ? 1 : n >= 1000 ? (kSanitizedBuild ? 1 : 3) : 20;
            for (int t = 0; t < trials; ++t) {
                SCOPED_TRACE(std::string(k.label) + ", " + std::to_string(n) + " points, trial " +
                             std::to_string(t));
                ExpectSameResult(RandomStroke(random, k.kind, n), t % 3 == 1 ? 5 : 0);
            }
        }
    }
}

TEST(FastNormalizeStrokeTest, HandMadeTiesMatchTheReference)
{
    const struct {
        const char* label;
        PointVector points;
    } cases[] = {
        {"all one point", PointVector(300, CPoint{4, 4})},
        {"equal unit steps", [] {
             PointVector p;
             for (int i = 0; i < 200; ++i)
                 p.push_back({i, 0});
             return p;
         }()},
        {"zigzag of equal diagonals", [] {
             PointVector p;
             for (int i = 0; i < 150; ++i)
                 p.push_back({i * 3, (i % 2) * 4});  // every segment 5 long
             return p;
         }()},
        {"exactly 1000 apart", [] {
             PointVector p;
             for (int i = 0; i < 40; ++i)
                 p.push_back({0, i * 1000});
             return p;
         }()},
        {"negative coordinates truncate toward zero", [] {
             PointVector p;
             for (int i = 0; i < 60; ++i)
                 p.push_back({-3 * i - 1, -(i % 7)});
             return p;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectSameResult(c.points);
    }
}

TEST(FastNormalizeStrokeTest, OtherTargetsMatchTheReference)
{
    std::mt19937 random(5);
    for (uint16_t target : {2, 3, 16, 40}) {
        SCOPED_TRACE(target);
        for (size_t n : {2u, 30u, 500u}) {
            PointVector points = RandomStroke(random, Kind::kWalk, n);
            CStrokeRecord fast = MakeStroke(points);
            CStrokeRecord ref = MakeStroke(points);
            fast.m_nTargetPoints = ref.m_nTargetPoints = target;
            ASSERT_EQ(fast.NormalizeStroke(), reference::NormalizeStroke(ref));
            ASSERT_EQ(fast.m_points, ref.m_points);
            ASSERT_EQ(fast.m_features, ref.m_features);
        }
    }
}

// Strokes as pens record them: a smooth path sampled at a varying speed, so that neighbouring
// segments have nearly equal lengths, with pauses (the same point repeated) and the odd
// jitter. Lengths around the switch from the tree to the dense scan (256 points) and the
// hundreds of points of real strokes.
PointVector PenPath(std::mt19937& random, size_t n)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double radius = 20 + 400 * unit(random);
    const double turns = 0.25 + 1.5 * unit(random);
    const CPoint centre{static_cast<int32_t>(2000 * unit(random)) - 1000, 300};
    PointVector p;
    double t = 0;
    for (size_t i = 0; i < n; ++i) {
        if (unit(random) < 0.1 && !p.empty()) {  // a pause: the pen stays where it is
            p.push_back(p.back());
            continue;
        }
        t += (0.5 + unit(random)) / static_cast<double>(n);  // speed changes along the stroke
        const double angle = 6.283185307179586 * turns * t;
        CPoint at{centre.x + static_cast<int32_t>(radius * std::cos(angle)),
                  centre.y + static_cast<int32_t>(radius * std::sin(angle) * (0.5 + t))};
        if (unit(random) < 0.05)
            at.x += 1;  // jitter of one pixel
        p.push_back(at);
    }
    return p;
}

TEST(FastNormalizeStrokeTest, PenPathsMatchTheReference)
{
    std::mt19937 random(17);
    const size_t lengths[] = {18, 47, 65, 114, 255, 256, 257, 258, 300, 511, 600, 1150};
    for (size_t n : lengths) {
        const int trials = kSanitizedBuild ? 2 : n > 300 ? 5 : 30;
        for (int t = 0; t < trials; ++t) {
            SCOPED_TRACE(std::to_string(n) + " points, trial " + std::to_string(t));
            ExpectSameResult(PenPath(random, n), t % 4 == 3 ? 3 : 0);
        }
    }
}

// Equal shortest segments: the first along the stroke is merged, wherever it lies, and the
// merge of one changes only its neighbours; strokes of fewer and more than 256 points.
TEST(FastNormalizeStrokeTest, EqualShortestSegmentsMergeFirstFirst)
{
    const struct {
        const char* label;
        std::vector<int> steps;  // x steps; the stroke runs along y = 0 with dy = step % 2
    } cases[] = {
        {"one short segment among long ones, at the end", {9, 9, 9, 9, 1}},
        {"two equal shortest, apart", {5, 2, 7, 7, 2, 5}},
        {"equal shortest side by side", {4, 1, 1, 4, 4, 1}},
        {"zero-length segments first", {0, 3, 0, 3, 0}},
        {"all equal", {3, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        for (size_t repeat : {5u, 60u, 70u}) {  // 26, 301 and 351 points
            SCOPED_TRACE(std::string(c.label) + ", pattern repeated " + std::to_string(repeat));
            PointVector p = {{0, 0}};
            for (size_t r = 0; r < repeat; ++r)
                for (int step : c.steps)
                    p.push_back({p.back().x + step, p.back().y + (step % 2)});
            ExpectSameResult(p);
        }
    }
}

// Squared lengths are compared only while every coordinate is within +-2^23; at and past that
// reach (up to the ends of int32) the lengths themselves are.
TEST(FastNormalizeStrokeTest, FarCoordinatesMatchTheReference)
{
    std::mt19937 random(23);
    const int32_t kReach = 1 << 23;
    const int32_t reaches[] = {kReach - 1, kReach, kReach + 1, 1 << 30, INT32_MAX};
    for (int32_t reach : reaches) {
        for (size_t n : {40u, 300u, 1500u}) {
            SCOPED_TRACE("reach " + std::to_string(reach) + ", " + std::to_string(n) + " points");
            PointVector p = RandomStroke(random, Kind::kWalk, n);
            p[n / 2] = {reach, -reach};  // one far point; the rest near 500,500
            ExpectSameResult(p);
            for (CPoint& q : p)  // every point far out, with small steps between them
                q = {reach - 10 + q.x % 10, -reach + 10 - q.y % 10};
            ExpectSameResult(p);
        }
    }
}

}  // namespace
