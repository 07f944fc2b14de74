// Synthetic examples (PerturbAngle, GenerateExample) and the prototype error.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "net/random_source.h"
#include "net/tests/random_steering.h"

namespace {

// One steered call of PerturbAngle: `choice` and `offset` are predicates on consecutive draws, so
// a case states which random numbers it needs rather than where they occur in the sequence.
struct PerturbCase {
    const char* label;
    std::function<bool(int)> choice;   // the first draw: remainder mod 100
    // Left empty when the angle is not disturbed, because no second draw is then made and `draws`
    // is 1 instead of 2.
    std::function<bool(int)> offset;   // the second draw, if any
    uint16_t iteration;
    uint16_t total;
    double angle;
    double expected;
    double tolerance;  // 0: bit-exact
    uint64_t draws;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PerturbCase; failures then show the label instead of raw bytes.
void PrintTo(const PerturbCase& c, std::ostream* out)
{
    *out << c.label;
}

// True for 49 of the 100 remainders, 51 to 99; the cases on remainders 50 and 51 pin both sides of
// this threshold.
bool Disturbs(int r)
{
    return r % 100 >= 51;
}

bool Is(int r, int value)
{
    return r == value;
}

class PerturbAngle : public ::testing::TestWithParam<PerturbCase> {};

TEST_P(PerturbAngle, DisturbsWrapsAndCountsItsDraws)
{
    const PerturbCase& c = GetParam();
    std::vector<std::function<bool(int)>> wanted = {c.choice};
    if (c.offset)
        wanted.push_back(c.offset);
    // The source is moved to a place where the wanted draws come next, and `at` is kept so that
    // the draws PerturbAngle consumed can be counted as a difference at the end.
    const uint64_t at = FindDrawPosition(wanted);
    SteerRandomSource(at);
    CNeuralNetwork net = MakeGestureNetwork();
    const double result = net.PerturbAngle(c.iteration, c.total, c.angle);
    if (c.tolerance == 0)
        EXPECT_EQ(result, c.expected);
    else
        EXPECT_NEAR(result, c.expected, c.tolerance);
    EXPECT_EQ(RandomSource().Draws() - at, c.draws);
}

// At iteration 0 the amplitude is exactly 45; a draw of 0 gives -45 and 32767 gives +45
// (32767 times the double nearest 1/32767 is exactly 1).
const auto kLow = [](int r) { return Is(r, 0); };
const auto kHigh = [](int r) { return Is(r, 32767); };
// Halfway through the run the decay factor exp(-2 * 3500 / 7000) is exp(-1), hence the division by
// e.
constexpr double kHalfRun = 16.554574852714904;  // 45 / e

// Wrapping happens only strictly outside 0 to 360: 348.75 + 45 = 393.75 becomes 33.75 and 0 - 45
// becomes 315, while 315 + 45 stays 360 and 45 - 45 stays 0. The cases with a decayed amplitude go
// through exp and so get a tolerance; the others must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerturbAngle,
    ::testing::Values(
        PerturbCase{"remainder_50_leaves_angle", [](int r) { return r % 100 == 50; }, {}, 0,
                    7000, 123.75, 123.75, 0, 1},
        PerturbCase{"remainder_0_leaves_angle", [](int r) { return r % 100 == 0; }, {}, 0, 7000,
                    348.75, 348.75, 0, 1},
        PerturbCase{"remainder_51_disturbs", [](int r) { return r % 100 == 51; }, kLow, 0, 7000,
                    100.0, 55.0, 0, 2},
        PerturbCase{"remainder_99_disturbs", [](int r) { return r % 100 == 99; }, kHigh, 0, 7000,
                    100.0, 145.0, 0, 2},
        PerturbCase{"above_360_wraps", Disturbs, kHigh, 0, 7000, 348.75, 33.75, 0, 2},
        PerturbCase{"below_0_wraps", Disturbs, kLow, 0, 7000, 0.0, 315.0, 0, 2},
        PerturbCase{"exactly_360_stays", Disturbs, kHigh, 0, 7000, 315.0, 360.0, 0, 2},
        PerturbCase{"exactly_0_stays", Disturbs, kLow, 0, 7000, 45.0, 0.0, 0, 2},
        PerturbCase{"just_above_360_wraps", Disturbs, kHigh, 0, 7000, 315.5, 0.5, 0, 2},
        PerturbCase{"amplitude_at_3500_of_7000_up", Disturbs, kHigh, 3500, 7000, 100.0,
                    100.0 + kHalfRun, 1e-12, 2},
        PerturbCase{"amplitude_at_3500_of_7000_down", Disturbs, kLow, 3500, 7000, 100.0,
                    100.0 - kHalfRun, 1e-12, 2},
        PerturbCase{"amplitude_at_the_last_iteration", Disturbs, kHigh, 6999, 7000, 200.0,
                    200.0 + 45.0 * std::exp(-2.0 * 6999 / 7000), 1e-12, 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PerturbAngleRange, PrototypeAnglesStayWithin0And360)
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    for (GestureId id = 0; id < kGestureCount; ++id)
        for (int i = 0; i < 16; ++i)
            for (int trial = 0; trial < 50; ++trial) {
                const double angle = PrototypeAngle(id, i);
                const double result = net.PerturbAngle(0, 7000, angle);
                ASSERT_GE(result, 0.0) << GestureName(id) << " " << i;
                ASSERT_LE(result, 360.0) << GestureName(id) << " " << i;
                // The signed shortest way round the circle, so a wrapped result still counts as a
                // small move: from 348.75 to 33.75 is -315, which remainder turns into +45.
                const double moved = std::remainder(result - angle, 360.0);
                ASSERT_LE(std::abs(moved), 45.0 + 1e-9);
            }
}

// The draws GenerateExample must make, replayed on a copy of the source: the class, then per
// angle the choice and, when it disturbs, the offset.
struct ExpectedDraws {
    GestureId gesture;
    std::vector<bool> disturbed;
    CRandomSource after;
};

// Takes the source by value, so replaying the draws leaves the global source where GenerateExample
// will start.
ExpectedDraws Replay(CRandomSource source)
{
    ExpectedDraws e;
    e.gesture = source.Next() % kGestureCount;
    for (int i = 0; i < 16; ++i) {
        e.disturbed.push_back(source.Next() % 100 >= 51);
        // The offset's value is not needed, but it must be consumed or every later choice would be
        // read one draw too early.
        if (e.disturbed.back())
            source.Next();
    }
    e.after = source;
    return e;
}

TEST(GenerateExample, OneHotTargetCleanAnglesWhereUndisturbedAndTheDrawOrder)
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    net.m_nIterations = 7000;
    FloatVector input(32), target(29);
    for (uint16_t it = 0; it < 7000; it += 35) {
        SCOPED_TRACE(it);
        // Must run before GenerateExample, which advances the same global source.
        const ExpectedDraws expected = Replay(RandomSource());
        EXPECT_EQ(net.GenerateExample(it, input, target), 1);
        // Equal end states show that the example consumed the draws the replay predicts, offsets
        // included.
        EXPECT_EQ(RandomSource().State(), expected.after.State());

        FloatVector oneHot(29, 0.0f);
        oneHot[expected.gesture] = 1.0f;
        EXPECT_EQ(target, oneHot);

        const double amplitude = 45.0 * std::exp(-2.0 * it / 7000);
        for (int i = 0; i < 16; ++i) {
            const float prototype = PrototypeAngle(expected.gesture, i);
            const double radians = static_cast<double>(prototype) * kDegreeToRadian;
            if (!expected.disturbed[i]) {
                EXPECT_EQ(input[i], static_cast<float>(std::cos(radians))) << i;
                EXPECT_EQ(input[16 + i], static_cast<float>(std::sin(radians))) << i;
            } else {
                // Recovers the angle from its cosine (first 16 inputs) and sine (last 16). atan2
                // gives -180 to 180 while prototypes go up to 360, so the difference is folded by
                // remainder; the 1e-4 allows for the inputs being floats.
                const double angle = std::atan2(input[16 + i], input[i]) / kDegreeToRadian;
                EXPECT_LE(std::abs(std::remainder(angle - prototype, 360.0)), amplitude + 1e-4)
                    << i;
            }
        }
    }
}

// 65536 + 7000 has 7000 in its low 16 bits, so both networks must decay alike. With the full
// count, the amplitude at iteration 100 would be about 44.88 instead of 43.73, and disturbed
// angles would differ.
TEST(GenerateExample, ReadsTheIterationCountAsSixteenBits)
{
    CNeuralNetwork a = MakeGestureNetwork(), b = MakeGestureNetwork();
    a.m_nIterations = 7000;
    b.m_nIterations = 65536 + 7000;
    FloatVector inA(32), inB(32), tA(29), tB(29);
    RandomSource().Reset();
    for (int i = 0; i < 20; ++i)
        RandomSource().Next();
    const CRandomSource start = RandomSource();
    a.GenerateExample(100, inA, tA);
    // Rewinds to the saved state so that the second network sees the same draws as the first.
    RandomSource() = start;
    b.GenerateExample(100, inB, tB);
    EXPECT_EQ(inA, inB);
    EXPECT_EQ(tA, tB);
}

TEST(PrototypeError, OfNetworksWithKnownOutputs)
{
    // An all-zero network outputs 0.5 everywhere; the targets decide the error.
    struct Case {
        const char* label;
        float low, high;
        float expected;
    };
    // The error is a root mean square over 29 prototypes times 29 outputs, 841 terms: 29 on
    // targets and 29 * 28 = 812 off targets. Where a target is 0 or 1 the output 0.5 misses by
    // 0.5, adding 0.25; a target of 0.5 adds nothing. With only the on targets missed, that is
    // sqrt(7.25 / 841), about 0.093.
    const Case cases[] = {
        {"standard_targets", 0.0f, 1.0f, 0.5f},  // sqrt(841 * 0.25 / 841)
        {"outputs_equal_targets", 0.5f, 0.5f, 0.0f},
        {"only_the_on_targets_differ", 0.5f, 1.0f,
         static_cast<float>(std::sqrt(29 * 0.25 / 841))},
        {"only_the_off_targets_differ", 0.0f, 0.5f,
         static_cast<float>(std::sqrt(29 * 28 * 0.25 / 841))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CNeuralNetwork net = MakeGestureNetwork();
        net.m_fLow = c.low;
        net.m_fHigh = c.high;
        EXPECT_EQ(net.PrototypeError(), c.expected);
    }
}

}  // namespace
