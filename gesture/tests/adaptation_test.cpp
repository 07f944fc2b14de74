// Adapting a trained network to one person's strokes: reproducible, nothing forgotten, and
// the person's own way of drawing learnt.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "gesture/adaptation.h"
#include "gesture/gesture_model.h"
#include "gesture/real_stroke_training.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"
#include "tests/test_scale.h"

namespace {

// Training steps of the starting network: enough to name clean prototypes and common
// strokes (with 30000, a network of the threaded recipe's draws still named one of the
// personal arrows wrongly after adaptation; with 80000 once 40 in 100 examples became
// non-gestures, too). The sanitizer build, 20 to 50 times slower, starts from a network of
// 20000 steps and leaves judging the adaptation to the normal build.
constexpr uint32_t kStartExamples = kSanitizedBuild ? 20000 : 250000;

// Steps of the adaptations whose outcome the test does not judge (reproducibility, errors).
constexpr uint32_t kShortRun = 2000;

class AdaptationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RandomSource().Reset();
        s_start = new CNeuralNetwork(MakeGestureNetwork());
        TrainRealStrokes(*s_start, kStartExamples);
        ASSERT_EQ(CleanPrototypesCorrect(*s_start), kGestureCount);
    }
    static void TearDownTestSuite()
    {
        delete s_start;
        s_start = nullptr;
    }

    static CNeuralNetwork* s_start;
};

CNeuralNetwork* AdaptationTest::s_start = nullptr;

// A polyline through `corners`, sampled every few pixels as a pen would.
PointVector Polyline(const std::vector<CPoint>& corners)
{
    constexpr int kStep = 6;
    PointVector points{corners.front()};
    for (size_t i = 1; i < corners.size(); ++i) {
        const CPoint a = corners[i - 1], b = corners[i];
        const int n = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y)) / kStep);
        for (int j = 1; j <= n; ++j)
            AddDistinctPoint(points, {a.x + (b.x - a.x) * j / n, a.y + (b.y - a.y) * j / n});
    }
    return points;
}

// One person's "right arrow": not down-right then down-left from the top, as the prototype
// goes, but from the bottom left: right along the bottom, then back up to the top left.
// `i` varies the proportions a little from one stroke to the next.
CTeachingStroke PersonalRightArrow(int i)
{
    const int width = 200 + 9 * i, rise = 5 + 3 * (i % 3), height = 110 + 7 * (i % 4);
    return {FindGesture("right arrow"),
            Polyline({{0, height}, {width, height - rise}, {20 + 4 * i, 0}})};
}

// Five clean-ish strokes of each gesture, as a person who draws like the prototypes would
// (with three, the 2 in 100 the check below allows were a single stroke).
std::vector<CTeachingStroke> SyntheticPerson()
{
    std::vector<CTeachingStroke> strokes;
    for (GestureId id = 0; id < kGestureCount; ++id)
        for (int i = 0; i < 5; ++i)
            strokes.push_back({id, SynthesizeStroke(id)});
    return strokes;
}

TEST_F(AdaptationTest, LearnsThePersonsOwnWayOfDrawing)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "judged on the normal build's start network";
    std::vector<CTeachingStroke> taught, unseen;
    for (int i = 0; i < 3; ++i)
        taught.push_back(PersonalRightArrow(i));
    for (int i = 3; i < 8; ++i)
        unseen.push_back(PersonalRightArrow(i));
    ASSERT_EQ(CountNamedRight(*s_start, unseen), 0u) << "the fixture must be new to the network";

    CNeuralNetwork net = *s_start;
    const CAdaptationResult result = AdaptNetwork(net, taught);
    EXPECT_EQ(result.strokes, 3u);
    EXPECT_EQ(result.namedBefore, 0u);
    EXPECT_EQ(result.namedAfter, 3u);
    EXPECT_EQ(CountNamedRight(net, unseen), unseen.size());

    // nothing forgotten: every clean prototype, and strokes of every gesture drawn as usual
    EXPECT_EQ(result.cleanCorrect, kGestureCount);
    EXPECT_EQ(CleanPrototypesCorrect(net), kGestureCount);
    RandomSource().Reset();
    const std::vector<CTeachingStroke> usual = SyntheticPerson();
    const size_t before = CountNamedRight(*s_start, usual);
    EXPECT_GE(CountNamedRight(net, usual) + usual.size() / 50, before)
        << "more than 2 in 100 usual strokes lost";
}

TEST_F(AdaptationTest, SameStrokesSameWeightsSameNetworkBitForBit)
{
    RandomSource().Reset();
    const std::vector<CTeachingStroke> person = SyntheticPerson();

    CNeuralNetwork first = *s_start;
    const CAdaptationResult a = AdaptNetwork(first, person, kShortRun);
    EXPECT_EQ(a.steps, kShortRun);
    EXPECT_NE(first.m_weights, s_start->m_weights);

    // whatever the process drew before, and the random source is left as it was
    for (int i = 0; i < 12345; ++i)
        RandomSource().Next();
    const CRandomSource before = RandomSource();
    CNeuralNetwork second = *s_start;
    const CAdaptationResult b = AdaptNetwork(second, person, kShortRun);
    EXPECT_EQ(RandomSource().State(), before.State());
    EXPECT_EQ(RandomSource().Draws(), before.Draws());

    EXPECT_EQ(first.m_weights, second.m_weights);  // bit for bit
    EXPECT_EQ(a.namedAfter, b.namedAfter);
    EXPECT_EQ(a.cleanPasses, b.cleanPasses);

    // only the weights change: the network's training fields are left as they were
    EXPECT_EQ(second.m_changes, s_start->m_changes);
    EXPECT_EQ(second.m_deltas, s_start->m_deltas);
    EXPECT_EQ(second.m_pfnDerivative, s_start->m_pfnDerivative);
    EXPECT_EQ(second.m_nIterations, s_start->m_nIterations);
}

TEST_F(AdaptationTest, StrokesWithoutADirectionAreLeftOut)
{
    std::vector<CTeachingStroke> strokes = {PersonalRightArrow(0), {0, {{5, 5}}}, {3, {}}};
    CNeuralNetwork net = *s_start;
    const CAdaptationResult result = AdaptNetwork(net, strokes, kShortRun);
    EXPECT_EQ(result.strokes, 1u);
    EXPECT_EQ(result.skipped, 2u);
}

TEST_F(AdaptationTest, RefusesWhatCannotBeTaughtAndChangesNothing)
{
    const struct {
        const char* label;
        std::vector<CTeachingStroke> strokes;
    } cases[] = {
        {"no strokes", {}},
        {"only taps", {{0, {{5, 5}}}, {1, {{7, 7}}}}},
        {"gesture id past the table", {PersonalRightArrow(0), {kGestureCount, {{0, 0}, {9, 0}}}}},
        {"negative gesture id", {{-1, {{0, 0}, {9, 0}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CNeuralNetwork net = *s_start;
        EXPECT_THROW(AdaptNetwork(net, c.strokes, kShortRun), std::invalid_argument);
        EXPECT_EQ(net.m_weights, s_start->m_weights);
    }
    CNeuralNetwork wrongShape(3, 32, 32, 10);
    EXPECT_THROW(AdaptNetwork(wrongShape, {PersonalRightArrow(0)}, kShortRun), std::logic_error);
}

}  // namespace
