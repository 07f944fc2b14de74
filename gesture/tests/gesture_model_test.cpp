// The gesture model: its network's shape and the road from a stroke to a name.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "gesture/gesture_model.h"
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

// "I don't know": too small to carry a direction, or not confident; only when asked for.
TEST(GestureModel, SmallOrUnconfidentStrokesAreRejected)
{
    const struct {
        const char* label;
        GestureId id;
        float best;
        int extent;
        bool rejected;
    } cases[] = {
        {"confident and large enough", 4, 0.9f, 40, false},
        {"at the confidence threshold", 4, kMinConfidentOutput, 40, false},
        {"just under it", 4, std::nextafter(kMinConfidentOutput, 0.0f), 40, true},
        {"too small both ways", 4, 0.99f, kMinRejectExtent - 1, true},
        {"just large enough", 4, 0.99f, kMinRejectExtent, false},
        {"no stroke stays no stroke", -1, 0.0f, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CRecognition r;
        r.id = c.id;
        r.best = c.best;
        ApplyRejection(r, c.extent);
        EXPECT_EQ(r.rejected, c.rejected);
        EXPECT_EQ(r.Gesture().has_value(), c.id >= 0 && !c.rejected);
    }

    // an all-zero network answers 0.5 everywhere: named "up" without rejection; with it, a
    // tiny stroke is rejected and a large one named
    const CNeuralNetwork net = MakeGestureNetwork();
    const PointVector tiny{{0, 0}, {2, 1}}, large{{0, 0}, {40, 0}};
    EXPECT_EQ(RecognizePoints(net, tiny).Gesture(), std::optional<GestureId>(0));
    EXPECT_FALSE(RecognizePoints(net, tiny, true).Gesture().has_value());
    EXPECT_EQ(RecognizePoints(net, large, true).Gesture(), std::optional<GestureId>(0));
}

}  // namespace
