// The gesture model: its network's shape and the road from a stroke to a name.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "gesture/gesture_model.h"
#include "gesture/stroke_synthesis.h"
#include "stroke/stroke_features.h"

namespace {

constexpr size_t kHiddenWeights = 32 * 33;  // hidden layer: bias, then 32 inputs, per unit
constexpr size_t kOutputStride = 33;        // output layer: bias, then 32 hidden outputs

// A network whose outputs depend on the biases alone: output k is logistic(bias[k]).
CNeuralNetwork BiasOnly(const std::vector<std::pair<GestureId, float>>& biases)
{
    CNeuralNetwork net = MakeGestureNetwork();
    for (const auto& [id, bias] : biases)
        net.m_weights[kHiddenWeights + static_cast<size_t>(id) * kOutputStride] = bias;
    return net;
}

TEST(GestureModel, FreshNetworkHasTheRecognisersShapeAndNamesEveryStrokeUp)
{
    const CNeuralNetwork net = MakeGestureNetwork();
    EXPECT_EQ(net.InputSize(), kFeatureCount);
    EXPECT_EQ(net.OutputSize(), kGestureCount);
    EXPECT_EQ(net.WeightCount(), 2013);
    const CRecognition r = RecognizePoints(net, {{0, 0}, {40, 0}});
    EXPECT_EQ(r.id, 0);  // all outputs 0.5: the first of equal maxima
    EXPECT_EQ(r.best, 0.5f);
    EXPECT_EQ(r.second, 0.5f);
    EXPECT_EQ(r.Gesture(), std::optional<GestureId>(0));
}

TEST(GestureModel, RequireGestureShapeRefusesOtherShapes)
{
    EXPECT_NO_THROW(RequireGestureShape(MakeGestureNetwork()));
    EXPECT_THROW(RequireGestureShape(CNeuralNetwork(3, 32, 32, 28)), std::logic_error);
    EXPECT_THROW(RequireGestureShape(CNeuralNetwork(3, 30, 32, 29)), std::logic_error);
}

TEST(GestureModel, BestAndSecondOutputs)
{
    struct Case {
        const char* label;
        std::vector<std::pair<GestureId, float>> biases;
        GestureId id;
        GestureId secondId;  // whose output is the second largest
    };
    const Case cases[] = {
        {"one_high", {{7, 3.0f}}, 7, 0},
        {"two_high", {{7, 3.0f}, {20, 2.0f}}, 7, 20},
        {"second_before_best", {{3, 1.0f}, {28, 2.5f}}, 28, 3},
        {"equal_maxima_first_wins", {{5, 2.0f}, {9, 2.0f}}, 5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CNeuralNetwork net = BiasOnly(c.biases);
        FloatVector features(kFeatureCount, 0.0f), outputs;
        const CRecognition r = RecognizeFeatures(net, features, outputs);
        ASSERT_EQ(outputs.size(), static_cast<size_t>(kGestureCount));
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.best, outputs[static_cast<size_t>(c.id)]);
        EXPECT_EQ(r.second, outputs[static_cast<size_t>(c.secondId)]);
        EXPECT_FALSE(r.rejected);
    }
}

TEST(GestureModel, PrototypeEncodingIsTheDirectionEncodingOfTheTable)
{
    for (GestureId id = 0; id < kGestureCount; ++id) {
        float angles[kSegmentCount];
        for (int i = 0; i < kSegmentCount; ++i)
            angles[i] = PrototypeAngle(id, i);
        FloatVector expected(kFeatureCount), input;
        EncodeDirections(angles, expected);
        EncodePrototype(id, input);
        EXPECT_EQ(input, expected) << GestureName(id);
    }
}

TEST(GestureModel, StrokesWithoutADirectionAreNamedNothing)
{
    const CNeuralNetwork net = MakeGestureNetwork();
    for (const PointVector& points : {PointVector{}, PointVector{{5, 5}}}) {
        for (bool reject : {false, true}) {
            const CRecognition r = RecognizePoints(net, points, reject);
            EXPECT_EQ(r.id, -1);
            EXPECT_FALSE(r.rejected);
            EXPECT_EQ(r.Gesture(), std::nullopt);
        }
    }
}

TEST(GestureModel, StrokeExtentIsTheLargerSideOfTheBoundingBox)
{
    struct Case {
        const char* label;
        PointVector points;
        int extent;
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"one_point", {{3, 4}}, 0},
        {"wide", {{0, 0}, {30, 2}}, 30},
        {"tall_negative", {{0, 0}, {-1, -12}, {2, 5}}, 17},
        {"huge_does_not_overflow", {{INT32_MIN, 0}, {INT32_MAX, 0}}, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StrokeExtent(c.points.data(), c.points.size()), c.extent);
    }
}

TEST(GestureModel, RejectionIsOptIn)
{
    // Every output 0.5 and a tiny stroke: whatever the rule, without asking for rejection
    // the largest output's gesture is named.
    const CNeuralNetwork net = MakeGestureNetwork();
    const CRecognition r = RecognizePoints(net, {{0, 0}, {1, 0}}, false);
    EXPECT_EQ(r.Gesture(), std::optional<GestureId>(0));
}

// The points of gesture `id`'s prototype path, `step` pixels a segment.
PointVector PrototypePoints(GestureId id, double step = 20.0)
{
    PointVector points{{0, 0}};
    double x = 0.0, y = 0.0;
    for (int i = 0; i < kSegmentCount; ++i) {
        const double radians = PrototypeAngle(id, i) * kDegreeToRadian;
        x += step * std::sin(radians);
        y += step * std::cos(radians);
        const CPoint p{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
        if (p.x != points.back().x || p.y != points.back().y)
            points.push_back(p);
    }
    return points;
}

// "I don't know": too small to carry a direction, or not confident; only when asked for.
TEST(GestureModel, SmallOrUnconfidentStrokesAreRejected)
{
    // the features and points of a clean "down" (every direction exactly 0 degrees: distance
    // 0 to its own prototype both ways, and no crossing) and of a clean "up"; with a second
    // output of 1 the confidence is the largest output itself
    FloatVector down, upFeatures;
    EncodePrototype(FindGesture("down"), down);
    EncodePrototype(FindGesture("up"), upFeatures);
    const GestureId downId = FindGesture("down");
    const PointVector downPoints{{0, 0}, {0, 40}}, upPoints{{0, 40}, {0, 0}};
    const PointVector tinyDown{{0, 0}, {0, kMinRejectExtent - 1}};
    const PointVector smallDown{{0, 0}, {0, kMinRejectExtent}};
    // down with a small loop halfway: the normalized directions barely see it
    const PointVector loopedDown{{0, 0}, {0, 100}, {10, 110}, {0, 120}, {-10, 110},
                                 {0, 100}, {0, 200}};
    float atThreshold = static_cast<float>(kMinConfidence);  // the smallest float not under it
    while (atThreshold < kMinConfidence)
        atThreshold = std::nextafter(atThreshold, 1.0f);
    const float underThreshold = std::nextafter(atThreshold, 0.0f);
    const float halfAgain = static_cast<float>(1.5 * kMinConfidence);
    const struct {
        const char* label;
        GestureId id;
        float best;
        float second;
        const FloatVector& features;
        const PointVector& points;
        bool rejected;
    } cases[] = {
        {"confident and large enough", downId, 0.9f, 0.1f, down, downPoints, false},
        {"at the confidence threshold", downId, atThreshold, 1.0f, down, downPoints, false},
        {"just under it", downId, underThreshold, 1.0f, down, downPoints, true},
        {"no second opinion of the network", downId, 0.05f, 0.0f, down, downPoints, true},
        {"confident network, shape far from the gesture", downId, 0.99f, 0.1f, upFeatures,
         upPoints, true},
        {"half as confident again as needed", downId, halfAgain, 1.0f, down, downPoints, false},
        {"the same with a loop between the gesture's directions", downId, halfAgain, 1.0f,
         down, loopedDown, true},
        {"too small both ways", downId, 0.99f, 0.1f, down, tinyDown, true},
        {"just large enough", downId, 0.99f, 0.1f, down, smallDown, false},
        {"no stroke stays no stroke", -1, 0.0f, 0.0f, down, PointVector(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CRecognition r;
        r.id = c.id;
        r.best = c.best;
        r.second = c.second;
        ApplyRejection(r, c.points.data(), c.points.size(), c.features);
        EXPECT_EQ(r.rejected, c.rejected);
        EXPECT_EQ(r.Gesture().has_value(), c.id >= 0 && !c.rejected);
    }

    // an all-zero network answers 0.5 everywhere: every stroke is named "up" without
    // rejection; with it, a tiny stroke is rejected, a large stroke drawn up is named, and a
    // large stroke drawn right (far from "up") is rejected
    const CNeuralNetwork net = MakeGestureNetwork();
    const PointVector tiny{{0, 0}, {2, 1}}, up{{0, 40}, {0, 0}}, rightward{{0, 0}, {40, 0}};
    EXPECT_EQ(RecognizePoints(net, tiny).Gesture(), std::optional<GestureId>(0));
    EXPECT_FALSE(RecognizePoints(net, tiny, true).Gesture().has_value());
    EXPECT_EQ(RecognizePoints(net, up, true).Gesture(), std::optional<GestureId>(0));
    EXPECT_EQ(RecognizePoints(net, rightward).Gesture(), std::optional<GestureId>(0));
    EXPECT_FALSE(RecognizePoints(net, rightward, true).Gesture().has_value());
}

// The warped distance: zero for a prototype against itself, the plain angle for a straight
// stroke against a straight prototype, and small for a prototype whose parts are drawn
// longer or shorter (the alignment absorbs it), unlike the index-by-index mean angle.
TEST(GestureModel, WarpedPrototypeDistanceAbsorbsPartLengths)
{
    FloatVector features;
    for (GestureId id = 0; id < kGestureCount; ++id) {
        EncodePrototype(id, features);
        EXPECT_NEAR(WarpedPrototypeDistance(features, id), 0.0, 1e-4) << GestureName(id);
    }
    EncodePrototype(FindGesture("right"), features);
    EXPECT_NEAR(WarpedPrototypeDistance(features, FindGesture("down")), 90.0, 1e-4);
    EXPECT_NEAR(WarpedPrototypeDistance(features, FindGesture("left")), 180.0, 1e-4);

    // down-right drawn with a long first arm: 11 segments down, 5 right
    float angles[kSegmentCount];
    for (int i = 0; i < kSegmentCount; ++i)
        angles[i] = i < 11 ? 0.0f : 90.0f;
    features.resize(kFeatureCount);
    EncodeDirections(angles, features);
    const double warped = WarpedPrototypeDistance(features, FindGesture("down-right"));
    EXPECT_NEAR(warped, 0.0, 1e-4);  // 3 extra segments: within the window
    // the index-by-index mean angle counts the 3 misplaced segments: 3 * 90 / 16
    EXPECT_NEAR(PrototypeDistance(features), 3 * 90.0 / 16, 1e-4);

    // a vector of another length is refused, not read past its end
    EXPECT_THROW(WarpedPrototypeDistance(FloatVector(31), 0), std::logic_error);
}

// Self-crossings beyond the named prototype's: none for a gesture's own path (the crosses and
// the hour-glass cross themselves once, as their prototypes do), one for a loop, and none for
// a closed figure whose ends overlap, a hook folded over an end or a line drawn back across
// itself.
TEST(GestureModel, ExtraCrossingsCountLoopsThePrototypeDoesNotHave)
{
    for (GestureId id = 0; id < kGestureCount; ++id) {
        const PointVector path = PrototypePoints(id);
        EXPECT_EQ(ExtraCrossings(path.data(), path.size(), id), 0) << GestureName(id);
    }
    const GestureId right = FindGesture("right");
    const GestureId circle = FindGesture("circle");
    const PointVector hourGlass = PrototypePoints(FindGesture("hour-glass"));
    // a circle drawn on past its start, and a right stroke hooked back over its start
    PointVector overlapping = PrototypePoints(circle);
    overlapping.push_back({overlapping[1].x + 3, overlapping[1].y + 3});
    const PointVector hooked{{10, 5}, {0, 0}, {10, -5}, {300, 0}};
    const PointVector loop{{0, 0}, {100, 0}, {110, 10}, {100, 20}, {90, 10}, {100, 0}, {200, 0}};
    const PointVector retraced{{0, 0}, {200, 0}, {100, 6}, {0, -6}};
    const struct {
        const char* label;
        const PointVector& points;
        GestureId id;
        int extra;
    } cases[] = {
        {"the hour-glass named right", hourGlass, right, 1},
        {"a line with a loop", loop, right, 1},
        {"a circle drawn past its start", overlapping, circle, 0},
        {"a hook over the start", hooked, right, 0},
        {"a line drawn back across itself", retraced, FindGesture("right-left"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtraCrossings(c.points.data(), c.points.size(), c.id), c.extra) << c.label;
    EXPECT_THROW(ExtraCrossings(loop.data(), 1, right), std::logic_error);
}

// The even distance keeps the proportions of the parts: zero for a prototype path against
// itself, and far for a down-right whose first arm is four times the second, which the
// normalized directions, split from the longest segment, let pass.
TEST(GestureModel, EvenPrototypeDistanceSeesPartLengths)
{
    for (GestureId id = 0; id < kGestureCount; ++id) {
        const PointVector path = PrototypePoints(id, 40.0);
        EXPECT_LT(EvenPrototypeDistance(path.data(), path.size(), id), 1.0) << GestureName(id);
    }
    const GestureId downRight = FindGesture("down-right");
    const PointVector even{{0, 0}, {0, 200}, {200, 200}}, uneven{{0, 0}, {0, 400}, {100, 400}};
    EXPECT_NEAR(EvenPrototypeDistance(even.data(), even.size(), downRight), 0.0, 1e-6);
    EXPECT_GT(EvenPrototypeDistance(uneven.data(), uneven.size(), downRight), 10.0);
    EXPECT_THROW(EvenPrototypeDistance(even.data(), 1, downRight), std::logic_error);
}

}  // namespace
