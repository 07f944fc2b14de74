// Resampling a stroke to 17 points and its 16 direction features.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "stroke/reference.h"
#include "stroke/stroke_features.h"

std::ostream& operator<<(std::ostream& out, const CPoint& p)
{
    return out << '(' << p.x << ',' << p.y << ')';
}

namespace {

PointVector Along(const std::vector<int>& xs, int y = 0)
{
    PointVector points;
    for (int x : xs)
        points.push_back({x, y});
    return points;
}

std::vector<int> Negated(std::vector<int> xs)
{
    for (int& x : xs)
        x = -x;
    return xs;
}

std::vector<int> Range(int from, int to, int step = 1)  // from ... to inclusive
{
    std::vector<int> xs;
    for (int x = from; step > 0 ? x <= to : x >= to; x += step)
        xs.push_back(x);
    return xs;
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

PointVector Walk(CPoint start, const std::vector<CPoint>& steps)
{
    PointVector points = {start};
    for (const CPoint& s : steps)
        points.push_back({points.back().x + s.x, points.back().y + s.y});
    return points;
}

struct StrokeCase {
    const char* label;
    PointVector points;
    PointVector expected;     // the 17 resampled points
    FloatVector cosines = {};  // 16 values, or one for all; empty: not checked
    FloatVector sines = {};
};

void PrintTo(const StrokeCase& c, std::ostream* out)
{
    *out << c.label;
}

class NormalizeStroke : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(NormalizeStroke, ResamplesTo17PointsAndDescribesTheSegments)
{
    const StrokeCase& c = GetParam();
    CStrokeRecord stroke;
    stroke.m_points = c.points;
    stroke.m_nPoints = static_cast<int32_t>(c.points.size());
    ASSERT_TRUE(stroke.NormalizeStroke());
    EXPECT_EQ(stroke.m_nPoints, 17);
    ASSERT_EQ(stroke.m_points.size(), 17u);
    EXPECT_EQ(stroke.m_points, c.expected);
    ASSERT_EQ(stroke.m_cosines.size(), 16u);
    ASSERT_EQ(stroke.m_sines.size(), 16u);
    if (!c.cosines.empty()) {
        const FloatVector cosines =
            c.cosines.size() == 1 ? FloatVector(16, c.cosines[0]) : c.cosines;
        const FloatVector sines = c.sines.size() == 1 ? FloatVector(16, c.sines[0]) : c.sines;
        EXPECT_EQ(stroke.m_cosines, cosines);
        EXPECT_EQ(stroke.m_sines, sines);
    }
    FloatVector features = stroke.m_cosines;  // cosines first, then sines
    features.insert(features.end(), stroke.m_sines.begin(), stroke.m_sines.end());
    EXPECT_EQ(stroke.m_features, features);
}

// dy / length and the sine from the cosine, sqrt(1 - c*c) with c*c in float: not dx / length.
constexpr float kCos34 = 0x1.99999ap-1f;   // (3, 4): 0.8
constexpr float kSin34 = 0x1.333332p-1f;   // dx / length would give 0x1.333334p-1 (0.6f)
constexpr float kCos11 = 0x1.6a09e6p-1f;   // (1, 1)
constexpr float kSin11 = 0x1.6a09e8p-1f;
constexpr float kCos72 = -0x1.19507ep-2f;  // (-7, -2)
constexpr float kSin72 = -0x1.ec4cdep-1f;
constexpr float kCos512 = 0x1.d89d8ap-1f;  // (5, 12)
constexpr float kSin512 = 0x1.89d8ap-2f;

const std::vector<CPoint> kMixedSteps = {
    {3, 4}, {-3, 4}, {0, 0}, {0, -5}, {5, 0}, {-5, 0}, {1, 1}, {-7, -2},
    {5, 12}, {0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {2, 0}, {0, 9},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeStroke,
    ::testing::Values(
        // Each split takes the first longest segment: 1 pixel apart in the end.
        StrokeCase{"right_from_two_points", Along({0, 16}), Along(Range(0, 16)), {0.0f}, {1.0f}},
        StrokeCase{"left", Along({16, 0}), Along(Range(16, 0, -1)), {0.0f}, {-1.0f}},
        StrokeCase{"up", {{0, 16}, {0, 0}}, Walk({0, 16}, std::vector<CPoint>(16, {0, -1})),
                   {-1.0f}, {0.0f}},
        StrokeCase{"down", {{5, 0}, {5, 16}}, Walk({5, 0}, std::vector<CPoint>(16, {0, 1})),
                   {1.0f}, {0.0f}},
        // Splitting a 1-pixel segment inserts a copy of its first point; the zero-length
        // segments count as pointing down.
        StrokeCase{"one_pixel_split_gives_zero_segments", Along({0, 1}),
                   Along(Concat({std::vector<int>(16, 0), {1}})),
                   FloatVector{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                   FloatVector{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        StrokeCase{"seventeen_points_untouched", Walk({100, 200}, kMixedSteps),
                   Walk({100, 200}, kMixedSteps),
                   {kCos34, kCos34, 1, -1, 0, 0, kCos11, kCos72, kCos512, 1, 0, 1, 0, -1, 0, 1},
                   {kSin34, -kSin34, 0, 0, 1, -1, kSin11, kSin72, kSin512, 0, 1, 0, -1, 0, 1, 0}},
        // Midpoints truncate toward zero: (3 + 6) / 2 = 4 and (-3 - 6) / 2 = -4, not -5.
        StrokeCase{"split_midpoint_truncates", Along(Concat({Range(0, 3), Range(6, 17)})),
                   Along(Concat({Range(0, 4), Range(6, 17)}))},
        StrokeCase{"split_midpoint_truncates_negative",
                   Along(Negated(Concat({Range(0, 3), Range(6, 17)}))),
                   Along(Negated(Concat({Range(0, 4), Range(6, 17)}))), {0.0f}, {-1.0f}},
        // Segments 0 and 15 are both 2 long: the first is split.
        StrokeCase{"first_longest_wins", Along(Concat({{0}, Range(2, 15), {17}})),
                   Along(Concat({Range(0, 15), {17}}))},
        // Merging replaces both ends of the shortest segment by their midpoint.
        StrokeCase{"merge_midpoint_truncates_negative",
                   Along(Negated(Concat({Range(0, 6, 2), Range(7, 33, 2)}))),
                   Along(Negated(Concat({Range(0, 6, 2), Range(9, 33, 2)})))},
        StrokeCase{"merge_midpoint_truncates_vertical",
                   [] {
                       PointVector p = Along(Concat({Range(0, 6, 2), Range(7, 33, 2)}));
                       for (CPoint& q : p)
                           q = {7, -q.x};
                       return p;
                   }(),
                   [] {
                       PointVector p = Along(Concat({Range(0, 6, 2), Range(9, 33, 2)}));
                       for (CPoint& q : p)
                           q = {7, -q.x};
                       return p;
                   }(),
                   {-1.0f}, {0.0f}},
        // Segments 1 and 14 are both 1 long: the first is merged.
        StrokeCase{"first_shortest_wins", Along(Concat({{0, 2, 3}, Range(5, 27, 2), {28, 30, 32}})),
                   Along(Concat({{0, 2}, Range(5, 27, 2), {28, 30, 32}}))},
        // Zero-length segments are the shortest: both duplicates go, first the first.
        StrokeCase{"duplicates_merge_first",
                   Along(Concat({Range(0, 5), Range(5, 10), Range(10, 16)})), Along(Range(0, 16)),
                   {0.0f}, {1.0f}},
        // The search for the shortest starts at 1000: with no segment shorter, segment 0
        // is merged even though a later one is shorter than it.
        StrokeCase{"all_segments_1000_or_longer_merge_segment_0",
                   Along(Concat({{0}, Range(1500, 1500 + 16 * 1200, 1200)})),
                   Along(Concat({{750}, Range(2700, 1500 + 16 * 1200, 1200)}))},
        StrokeCase{"segments_of_exactly_1000_are_not_shorter",
                   Along(Concat({{0}, Range(1500, 1500 + 16 * 1000, 1000)})),
                   Along(Concat({{750}, Range(2500, 1500 + 16 * 1000, 1000)}))},
        StrokeCase{"equal_1000_segments_merge_segment_0", Along(Range(0, 17000, 1000)),
                   Along(Concat({{500}, Range(2000, 17000, 1000)}))},
        StrokeCase{"a_999_segment_is_shorter", Along(Concat({Range(0, 16000, 1000), {16999}})),
                   Along(Concat({Range(0, 15000, 1000), {16499}}))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NormalizeStrokeRejects, FewerThanTwoPointsOrTargetPointsChangeNothing)
{
    struct Case {
        const char* label;
        PointVector points;
        int32_t nPoints;
        uint16_t target = kTargetPoints;
    };
    const Case cases[] = {
        {"tap", {{40, 50}}, 1},
        {"no_points", {}, 0},
        {"one_valid_of_two", {{1, 1}, {30, 1}}, 1},
        {"target_0", {{1, 1}, {30, 1}, {60, 9}}, 3, 0},
        {"target_1", {{1, 1}, {30, 1}, {60, 9}}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "fast" : "reference");
            CStrokeRecord stroke;
            stroke.m_points = c.points;
            stroke.m_nPoints = c.nPoints;
            stroke.m_nTargetPoints = c.target;
            stroke.m_cosines.assign(16, 7.0f);
            stroke.m_sines.assign(16, 8.0f);
            stroke.m_features.assign(32, 9.0f);
            EXPECT_FALSE(fast ? stroke.NormalizeStroke() : reference::NormalizeStroke(stroke));
            EXPECT_EQ(stroke.m_points, c.points);
            EXPECT_EQ(stroke.m_nPoints, c.nPoints);
            EXPECT_EQ(stroke.m_cosines, FloatVector(16, 7.0f));
            EXPECT_EQ(stroke.m_sines, FloatVector(16, 8.0f));
            EXPECT_EQ(stroke.m_features, FloatVector(32, 9.0f));
        }
    }
}

TEST(NormalizeStrokeBuffer, EntriesBeyondTheValidPointsMoveWithThem)
{
    // The view's buffer is longer than the stroke: insertions lengthen it and removals
    // shorten it, and the entries past m_nPoints follow along.
    struct Case {
        const char* label;
        std::vector<int> xs;
        int32_t nPoints;
        PointVector expected;
    };
    const Case cases[] = {
        {"split", {0, 16, 99, 98}, 2, Along(Concat({Range(0, 16), {99, 98}}))},
        {"merge", Concat({Range(0, 17), {99}}), 18, Along(Concat({{0}, Range(2, 17), {99}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CStrokeRecord stroke;
        stroke.m_points = Along(c.xs);
        stroke.m_nPoints = c.nPoints;
        ASSERT_TRUE(stroke.NormalizeStroke());
        EXPECT_EQ(stroke.m_nPoints, 17);
        EXPECT_EQ(stroke.m_points, c.expected);
    }
}

// Window coordinates never come near the 32-bit limits, but a stroke read from a file can:
// nothing may overflow (the sanitizer build checks), and the directions stay right.
TEST(NormalizeStrokeRange, ExtremeCoordinatesDoNotOverflow)
{
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* label;
        PointVector points;
        float cosine, sine;
    };
    const Case cases[] = {
        {"right_across_the_range", {{kMin, 0}, {kMax, 0}}, 0.0f, 1.0f},
        {"up_across_the_range", {{7, kMax}, {7, kMin}}, -1.0f, 0.0f},
        {"left_across_the_range", {{kMax, kMin}, {kMin, kMin}}, 0.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CStrokeRecord stroke;
        stroke.m_points = c.points;
        stroke.m_nPoints = 2;
        ASSERT_TRUE(stroke.NormalizeStroke());
        EXPECT_EQ(stroke.m_cosines, FloatVector(16, c.cosine));
        EXPECT_EQ(stroke.m_sines, FloatVector(16, c.sine));
    }
    // Corners of the range, with more points than 17: merges of huge segments.
    CStrokeRecord stroke;
    stroke.m_points = {{kMin, kMin}, {kMax, kMax}, {kMin, kMax}, {kMax, kMin}};
    for (int i = 0; i < 16; ++i)
        stroke.m_points.push_back({kMin + i, kMax - i});
    stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
    CStrokeRecord ref = stroke;
    ASSERT_TRUE(reference::NormalizeStroke(ref));
    ASSERT_TRUE(stroke.NormalizeStroke());
    EXPECT_EQ(stroke.m_points, ref.m_points);
    EXPECT_EQ(stroke.m_cosines, ref.m_cosines);
    EXPECT_EQ(stroke.m_sines, ref.m_sines);
}

}  // namespace
