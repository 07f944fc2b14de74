// The gesture table and the encoding of 16 directions into 32 inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "net/neural_network.h"

namespace {

// Pins down the gesture table and its encoding, so that an accidental change to either fails here.
// The table is written out a second time as runs of equal angles, expanded and compared with what
// the lookup functions return. Angles read back from the table then go through EncodeDirections,
// whose output is checked bit for bit for uniform gestures and within a tolerance for a mixed one.
// The last test checks that a network of another shape is refused.
FloatVector Concat(FloatVector head, const FloatVector& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The table written as runs: {angle, repeat}, ...
struct Repeat {
    // Degrees, with 0 down, 90 right, 180 up and 270 left.
    float angle;
    int count;
};

struct Row {
    const char* name;
    std::vector<Repeat> runs;
};

// A row's position is its gesture id, so the order matters, and the counts in each row must add up
// to 16, as in zigzag's 5 + 6 + 5.
const Row kExpected[] = {
    {"up", {{180, 16}}},
    {"down", {{0, 16}}},
    {"up-down", {{180, 8}, {0, 8}}},
    {"down-up", {{0, 8}, {180, 8}}},
    {"right", {{90, 16}}},
    {"left", {{270, 16}}},
    {"right-left", {{90, 8}, {270, 8}}},
    {"left-right", {{270, 8}, {90, 8}}},
    {"down-right", {{0, 8}, {90, 8}}},
    {"up-left", {{180, 8}, {270, 8}}},
    {"rectangle", {{0, 4}, {90, 4}, {180, 4}, {270, 4}}},
    {"down-left", {{0, 8}, {270, 8}}},
    {"up-right", {{180, 8}, {90, 8}}},
    {"left arrow", {{300, 8}, {60, 8}}},
    {"right arrow", {{60, 8}, {300, 8}}},
    {"zigzag", {{90, 5}, {310, 6}, {90, 5}}},
    {"down arrow", {{45, 8}, {135, 8}}},
    {"up arrow", {{135, 8}, {45, 8}}},
    {"down-left cross", {{0, 6}, {225, 4}, {90, 6}}},
    {"down-right cross", {{0, 6}, {135, 4}, {270, 6}}},
    {"helix", {{180, 1}, {270, 1}, {0, 2}, {90, 2}, {180, 3}, {270, 3}, {0, 4}}},
    {"triangle", {{323, 5}, {90, 6}, {217, 5}}},
    {"hour-glass", {{90, 3}, {320, 5}, {90, 3}, {210, 5}}},
    {"flag", {{180, 6}, {90, 3}, {0, 4}, {270, 3}}},
    {"circle", {{78.75f, 1}, {56.25f, 1}, {33.75f, 1}, {11.25f, 1}, {348.75f, 1}, {326.25f, 1},
                {303.75f, 1}, {281.25f, 1}, {258.75f, 1}, {236.25f, 1}, {213.75f, 1},
                {191.25f, 1}, {168.75f, 1}, {146.25f, 1}, {123.75f, 1}, {101.25f, 1}}},
    {"wave", {{101.25f, 2}, {123.75f, 1}, {168.75f, 3}, {146.25f, 1}, {123.75f, 1}, {56.25f, 1},
              {33.75f, 1}, {11.25f, 3}, {56.25f, 1}, {78.75f, 2}}},
    {"N", {{180, 5}, {40, 6}, {180, 5}}},
    {"M", {{180, 4}, {45, 4}, {135, 4}, {0, 4}}},
    {"W", {{30, 5}, {150, 3}, {30, 3}, {150, 5}}},
};

TEST(GestureTable, HasTheTwentyNineNamesAndPrototypesInIdOrder)
{
    // Without equal lengths, the loop below could read past the last row or leave a row unchecked.
    static_assert(std::size(kExpected) == kGestureCount);
    static_assert(kFeatureCount == 32 && kSegmentCount == 16);
    for (GestureId id = 0; id < kGestureCount; ++id) {
        const Row& row = kExpected[id];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(GestureName(id), row.name);
        // The way back from name to id also fails if two gestures share a name, since one name can
        // only give one id.
        EXPECT_EQ(FindGesture(row.name), id);
        std::vector<float> angles;
        for (const Repeat& run : row.runs)
            angles.insert(angles.end(), run.count, run.angle);
        // Fatal on purpose: the loop below indexes 16 angles and would run off a shorter vector.
        ASSERT_EQ(angles.size(), 16u);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(PrototypeAngle(id, i), angles[i]) << "segment " << i;
    }
    EXPECT_EQ(FindGesture("spiral"), -1);
    EXPECT_EQ(FindGesture(""), -1);
}

TEST(GestureTable, DegreeToRadianUsesPiAs3_1415926535)
{
    EXPECT_EQ(kDegreeToRadian, 0x1.1df46a2506b91p-6);  // 3.1415926535 * (1 / 180.0)
    // Full-precision pi gives a different double, so swapping it in would change the encoded
    // inputs.
    EXPECT_NE(kDegreeToRadian, std::acos(-1.0) / 180.0);
}

// float(cos) and float(sin) of a few angles with the truncated pi: the residues are not 0.
TEST(EncodeDirections, GoldenValuesOfTheUniformGestures)
{
    struct Case {
        GestureId id;
        float cosine;
        float sine;
    };
    // The shortened pi is 8.979e-11 too small, and near a half turn the sine equals that
    // shortfall; at a quarter turn the cosine keeps half of it. Angle 0 has no residue.
    const Case cases[] = {
        {FindGesture("up"), -1.0f, 0x1.8aea24p-34f},    // sin(180) = 8.979e-11
        {FindGesture("right"), 0x1.8aea24p-35f, 1.0f},  // cos(90) = 4.490e-11
        {FindGesture("down"), 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GestureName(c.id));
        float angles[16];
        for (int i = 0; i < 16; ++i)
            angles[i] = PrototypeAngle(c.id, i);
        // Filled with 7, which no sine or cosine can be, so an element left unwritten shows up in
        // the comparison.
        FloatVector input(32, 7.0f);
        EncodeDirections(angles, input);
        EXPECT_EQ(input, Concat(FloatVector(16, c.cosine), FloatVector(16, c.sine)));
    }
    EXPECT_NEAR(0x1.8aea24p-34f, 8.979e-11, 0.001e-11);
    EXPECT_NEAR(0x1.8aea24p-35f, 4.490e-11, 0.001e-11);
}

TEST(EncodeDirections, CosinesFirstThenSinesSegmentBySegment)
{
    const GestureId rectangle = FindGesture("rectangle");  // down, right, up, left
    float angles[16];
    for (int i = 0; i < 16; ++i)
        angles[i] = PrototypeAngle(rectangle, i);
    FloatVector input(32);
    EncodeDirections(angles, input);
    const float down[2] = {1, 0}, right[2] = {0, 1}, up[2] = {-1, 0}, left[2] = {0, -1};
    const float* expected[4] = {down, right, up, left};
    // Each side covers four segments: i = 5 gives side 1, right, so input[5] is about 0 and
    // input[21] about 1. The tolerance covers the residues of the shortened pi.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(input[i], expected[i / 4][0], 1e-9);
        EXPECT_NEAR(input[16 + i], expected[i / 4][1], 1e-9);
    }
}

TEST(GestureModel, NeedsThirtyTwoInputsAndTwentyNineOutputs)
{
    CNeuralNetwork fits = MakeGestureNetwork();
    EXPECT_EQ(fits.PrototypeError(), 0.5f);
    // The 32 inputs fit the encoding, but 10 outputs cannot hold 29 gestures.
    CNeuralNetwork other(3, 32, 8, 10);
    EXPECT_THROW(other.PrototypeError(), std::logic_error);
    // Both vectors match this network's own sizes, leaving its shape as the reason for the throw.
    FloatVector input(32), target(10);
    EXPECT_THROW(other.GenerateExample(0, input, target), std::logic_error);
}

}  // namespace
