// Construction and the forward pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/neural_network.h"

namespace {

float Identity(float sum)
{
    return sum;
}

TEST(NetworkShape, WeightCountFollowsTheLayerSizes)
{
    struct Case {
        const char* label;
        CNeuralNetwork net;
        uint16_t inputs, outputs, weights, neurons;
    };
    const Case cases[] = {
        {"32-32-29", CNeuralNetwork(3, 32, 32, 29), 32, 29, 33 * 32 + 33 * 29, 61},
        {"1-1", CNeuralNetwork(2, 1, 1), 1, 1, 2, 1},
        {"2-3-2-1", CNeuralNetwork(4, 2, 3, 2, 1), 2, 1, 3 * 3 + 4 * 2 + 3 * 1, 6},
        {"255-255", CNeuralNetwork(2, 255, 255), 255, 255, 256 * 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.net.InputSize(), c.inputs);
        EXPECT_EQ(c.net.OutputSize(), c.outputs);
        EXPECT_EQ(c.net.m_weights.size(), c.weights);
        EXPECT_EQ(c.net.NeuronCount(), c.neurons);
    }
}

TEST(NetworkShape, FreshRecogniserNetworkIsAllZeroWithItsConstants)
{
    const CNeuralNetwork net(3, 32, 32, 29);
    EXPECT_EQ(net.m_weights.size(), 2013u);
    for (size_t i = 0; i < net.m_weights.size(); ++i)
        ASSERT_EQ(net.m_weights[i], 0.0f) << i;
    EXPECT_EQ(net.m_layers, (std::vector<uint16_t>{32, 32, 29}));
    EXPECT_EQ(net.m_fLow, 0.0f);
    EXPECT_EQ(net.m_fHigh, 1.0f);
    EXPECT_EQ(net.m_fGain, 1.0f);
    EXPECT_EQ(net.m_fBiasInput, 1.0f);
    EXPECT_EQ(net.m_pfnActivation, &Logistic);
    EXPECT_TRUE(net.m_deltas.empty());
    EXPECT_TRUE(net.m_changes.empty());
}

TEST(Activation, LogisticAndDerivativeGoldens)
{
    struct Case {
        float sum;
        float expected;
    };
    // 1 / (1 + e^-s) to double precision, then narrowed; +-200 saturate to exactly 1 and 0.
    const Case logistic[] = {
        {0.0f, 0.5f},
        {1.0f, static_cast<float>(0.7310585786300049)},
        {-1.0f, static_cast<float>(0.2689414213699951)},
        {2.0f, static_cast<float>(0.8807970779778823)},
        {200.0f, 1.0f},
        {-200.0f, 0.0f},
    };
    for (const Case& c : logistic) {
        SCOPED_TRACE(c.sum);
        EXPECT_EQ(Logistic(c.sum), c.expected);
    }
    const Case derivative[] = {
        {0.5f, 0.25f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {0.25f, 0.1875f}, {0.75f, 0.1875f},
    };
    for (const Case& c : derivative) {
        SCOPED_TRACE(c.sum);
        EXPECT_EQ(LogisticDerivative(c.sum), c.expected);
    }
}

TEST(Classify, FreshNetworkGivesOneHalfEverywhereAndLeavesHiddenOutputsInInput)
{
    const CNeuralNetwork net(3, 32, 32, 29);
    FloatVector input(32);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i) - 7.5f;
    FloatVector output;
    net.Classify(input, output);
    ASSERT_EQ(output.size(), 29u);
    for (size_t k = 0; k < output.size(); ++k)
        EXPECT_EQ(output[k], 0.5f) << k;
    ASSERT_EQ(input.size(), 32u);  // the caller's input now holds the hidden outputs
    for (size_t k = 0; k < input.size(); ++k)
        EXPECT_EQ(input[k], 0.5f) << k;
}

TEST(ForwardAll, FreshNetworkGivesSixtyOneHalvesAndLeavesInputAlone)
{
    const CNeuralNetwork net(3, 32, 32, 29);
    FloatVector input(32);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.25f * static_cast<float>(i);
    const FloatVector before = input;
    FloatVector outs = {9.0f, 9.0f};  // whatever it held is replaced
    net.ForwardAll(input, outs);
    ASSERT_EQ(outs.size(), 61u);
    for (size_t k = 0; k < outs.size(); ++k)
        EXPECT_EQ(outs[k], 0.5f) << k;
    EXPECT_EQ(input, before);
}

// A 2-3-2 network whose sums are exact: hidden sums -200, 0, 200 give outputs 0, 0.5, 1,
// and the output sums 0 and 1. Every weight sits where the layout (bias first) puts it.
CNeuralNetwork HandSetNetwork()
{
    CNeuralNetwork net(3, 2, 3, 2);
    net.m_weights = {
        0.5f,  -202.0f, 6.0f,  // hidden 0: bias, <- x0, <- x1
        -1.0f, 0.5f,    2.0f,  // hidden 1
        100.0f, 50.0f,  200.0f,  // hidden 2
        -1.0f, 7.0f,    2.0f,  0.0f,  // output 0: bias, <- h0, <- h1, <- h2
        0.5f,  3.0f,    -3.0f, 2.0f,  // output 1
    };
    return net;
}

TEST(ForwardPass, HandSetNetworkGivesKnownOutputs)
{
    const CNeuralNetwork net = HandSetNetwork();
    const FloatVector input = {1.0f, 0.25f};
    const float e1 = static_cast<float>(0.7310585786300049);  // 1 / (1 + e^-1)

    FloatVector outs;
    net.ForwardAll(input, outs);
    EXPECT_EQ(outs, (FloatVector{0.0f, 0.5f, 1.0f, 0.5f, e1}));

    FloatVector scratch = input;
    FloatVector output;
    net.Classify(scratch, output);
    EXPECT_EQ(output, (FloatVector{0.5f, e1}));
    EXPECT_EQ(scratch, (FloatVector{0.0f, 0.5f, 1.0f}));
}

TEST(ForwardLayer, UsesOutputSizeAndInputSizeAndAdvancesTheCursor)
{
    const CNeuralNetwork net = HandSetNetwork();
    FloatVector hidden(3);
    uint16_t cursor = 0;
    net.ForwardLayer({1.0f, 0.25f}, hidden, cursor);
    EXPECT_EQ(cursor, 9);
    EXPECT_EQ(hidden, (FloatVector{0.0f, 0.5f, 1.0f}));
    // Only the first output neuron: one bias and three weights.
    FloatVector one(1);
    net.ForwardLayer(hidden, one, cursor);
    EXPECT_EQ(cursor, 13);
    EXPECT_EQ(one[0], 0.5f);
}

// The sum of one neuron, seen through an identity activation.
struct SumCase {
    const char* label;
    float gain;
    float biasInput;
    float bias;
    FloatVector weights;
    FloatVector inputs;
    float expected;
};

void PrintTo(const SumCase& c, std::ostream* out)
{
    *out << c.label;
}

class NeuronSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(NeuronSum, FollowsTheOrderOfOperations)
{
    const SumCase& c = GetParam();
    CNeuralNetwork net(2, static_cast<int>(c.inputs.size()), 1);
    net.m_pfnActivation = Identity;
    net.m_fGain = c.gain;
    net.m_fBiasInput = c.biasInput;
    net.m_weights = {c.bias};
    AppendVector(net.m_weights, c.weights);
    FloatVector output(1);
    uint16_t cursor = 0;
    net.ForwardLayer(c.inputs, output, cursor);
    EXPECT_EQ(output[0], c.expected);
}

constexpr float kTiny = 0x1p-24f;  // half an ulp of 1.0f
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, NeuronSum,
    ::testing::Values(
        SumCase{"bias_plus_products", 1, 1, 0.5f, {0.25f, 2.0f}, {2.0f, 0.125f}, 1.25f},
        SumCase{"bias_times_bias_input", 1, 3, 0.5f, {1.0f}, {0.0f}, 1.5f},
        // (x*g)*(w*g)/g: the gain scales the products once but not the bias.
        SumCase{"gain_scales_products_not_bias", 2, 1, 0.5f, {1.0f}, {0.25f}, 1.0f},
        // bias * g overflows before the division by g.
        SumCase{"bias_times_gain_before_division", 2, 1, 3e38f, {0.0f}, {0.0f}, kInf},
        // bias * 3 is rounded to float before the division: it comes back an ulp lower.
        SumCase{"gain_steps_round_the_bias", 3, 1, 0x1.5555ccp-3f, {0.0f}, {0.0f},
                0x1.5555cap-3f},
        // Input 0 first: 1 + tiny + tiny rounds back to 1 twice, then 1 - 1 = 0. Inputs
        // taken last first would give 2 * tiny; the inputs before the bias likewise.
        SumCase{"inputs_from_first_to_last_after_bias",
                1, 1, 1.0f, {1.0f, 1.0f, 1.0f}, {kTiny, kTiny, -1.0f}, 0.0f}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
