// Back-propagation: random initial weights, error terms, weight changes with momentum.
#include <gtest/gtest.h>

#include <cmath>

#include "net/neural_network.h"
#include "net/random_source.h"
#include "net/tests/random_steering.h"

namespace {

float One(float)
{
    return 1.0f;
}

// Gives a network the work vectors the training run gives it.
void PrepareForTraining(CNeuralNetwork& net)
{
    net.m_deltas.assign(net.NeuronCount(), 0.0f);
    net.m_changes.assign(net.m_weights.size(), 0.0f);
    net.m_pfnDerivative = LogisticDerivative;
}

TEST(RandomizeWeights, DrawEndpointsGiveTheInterval)
{
    struct Case {
        const char* label;
        int draw;
        float expected;
    };
    const Case cases[] = {{"draw_0", 0, -0.25f}, {"draw_32767", 32767, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const uint64_t at = FindDrawPosition({[&](int r) { return r == c.draw; }});
        SteerRandomSource(at);
        CNeuralNetwork net(2, 1, 1);
        net.RandomizeWeights(-0.25f, 0.25f);
        EXPECT_EQ(net.m_weights[0], c.expected);
        EXPECT_EQ(RandomSource().Draws(), at + 2);  // one draw per weight
    }
}

TEST(RandomizeWeights, EveryWeightInRangeOneDrawEach)
{
    RandomSource().Reset();
    CNeuralNetwork net(3, 32, 32, 29);
    net.RandomizeWeights(-0.25f, 0.25f);
    EXPECT_EQ(RandomSource().Draws(), 2013u);
    float lo = 1, hi = -1;
    for (float w : net.m_weights) {
        ASSERT_GE(w, -0.25f);
        ASSERT_LE(w, 0.25f);
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    EXPECT_LT(lo, -0.24f);
    EXPECT_GT(hi, 0.24f);
    // The first draw of the sequence is 16838: 16838 / 32767 * 0.5 - 0.25, in float.
    EXPECT_NEAR(net.m_weights[0], 16838.0 / 32767.0 * 0.5 - 0.25, 1e-7);
}

TEST(ComputeDeltas, OutputDeltasAreTargetMinusOutputTimesDerivative)
{
    // 2-2-3, all weights zero: every output is 0.5 and f'(0.5) = 0.25.
    CNeuralNetwork net(3, 2, 2, 3);
    PrepareForTraining(net);
    const FloatVector outs(5, 0.5f);
    net.ComputeDeltas(outs, {0.5f, 1.0f, 0.0f});
    EXPECT_EQ(net.m_deltas, (FloatVector{0.0f, 0.0f, 0.0f, 0.125f, -0.125f}));

    // Hidden neuron e sums w[k,e] * delta_k over the outputs k; w[k,e] sits at the start
    // of the output block + k * 3 + 1 + e.
    const size_t block = 3 * 2;
    net.m_weights[block + 1 * 3 + 1 + 0] = 2.0f;  // output 1 <- hidden 0
    net.m_weights[block + 2 * 3 + 1 + 0] = 1.0f;  // output 2 <- hidden 0
    net.m_weights[block + 1 * 3 + 1 + 1] = 1.0f;  // output 1 <- hidden 1
    net.m_weights[block + 2 * 3 + 1 + 1] = 4.0f;  // output 2 <- hidden 1
    net.m_weights[block + 1 * 3 + 0] = 8.0f;      // output 1's bias: never part of a sum
    net.ComputeDeltas(outs, {0.5f, 1.0f, 0.0f});
    EXPECT_EQ(net.m_deltas[0], 0.25f * (2 * 0.125f - 1 * 0.125f));
    EXPECT_EQ(net.m_deltas[1], 0.25f * (1 * 0.125f - 4 * 0.125f));
}

TEST(ComputeDeltas, CrossEntropyOutputDeltasAreTargetMinusOutput)
{
    // Outputs where f' is small: the squared error's deltas nearly vanish, these do not;
    // the hidden deltas still go through f'.
    CNeuralNetwork net(3, 2, 2, 3);
    PrepareForTraining(net);
    const size_t block = 3 * 2;
    net.m_weights[block + 2 * 3 + 1 + 0] = 2.0f;  // output 2 <- hidden 0
    const FloatVector outs = {0.5f, 0.5f, 0.75f, 0.0625f, 0.9375f};
    net.ComputeDeltas(outs, {1.0f, 0.0f, 0.0f}, OutputLoss::CrossEntropy);
    EXPECT_EQ(net.m_deltas, (FloatVector{0.25f * 2 * -0.9375f, 0.0f, 0.25f, -0.0625f,
                                          -0.9375f}));
}

TEST(ComputeDeltas, HiddenSumsRunFromTheLastNeuronAboveDown)
{
    // With f' = 1 and every outgoing weight 1, hidden neuron 5's delta is the double sum of
    // the output deltas, narrowed to float. Summed from output 28 down, the two 2^-53
    // terms add to 2^-52 and survive, so 1 + 2^-24 + 2^-52 rounds up to 1 + 2^-23. From
    // output 0 up (or in float) each 2^-53 is lost and the tie 1 + 2^-24 rounds to 1.
    CNeuralNetwork net(3, 32, 32, 29);
    PrepareForTraining(net);
    net.m_pfnDerivative = One;
    const size_t block = 33 * 32;
    const int e = 5;
    for (int k = 0; k < 29; ++k)
        net.m_weights[block + k * 33 + 1 + e] = 1.0f;
    FloatVector target(29, 0.0f);
    target[0] = 1.0f;
    target[1] = 0x1p-24f;
    target[27] = 0x1p-53f;
    target[28] = 0x1p-53f;
    const FloatVector outs(61, 0.0f);  // output deltas = targets
    net.ComputeDeltas(outs, target);
    EXPECT_EQ(net.m_deltas[e], 1.0f + 0x1p-23f);
    EXPECT_EQ(net.m_deltas[e + 1], 0.0f);
}

// The same sum inside a whole training step, for hidden neurons in every position of the
// layer. Hidden neuron e outputs exactly 0 (bias -200), so its outgoing weights of 1 leave
// the outputs at exactly 0 (biases -200); with f' = 1 the output deltas are the targets.
TEST(TrainExample, HiddenSumsRunFromTheLastNeuronAboveDown)
{
    struct Case {
        int hidden;
        int e;
    };
    const Case cases[] = {{32, 0}, {32, 1}, {32, 4}, {32, 7}, {32, 8}, {32, 15}, {32, 16},
                          {32, 23}, {32, 31}, {21, 0}, {21, 15}, {21, 16}, {21, 19}, {21, 20},
                          {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "32-" << c.hidden << "-29, hidden " << c.e);
        CNeuralNetwork net(3, 32, c.hidden, 29);
        PrepareForTraining(net);
        net.m_pfnDerivative = One;
        net.m_weights[c.e * 33] = -200.0f;
        const size_t block = 33 * c.hidden;
        const size_t stride = c.hidden + 1;
        for (size_t k = 0; k < 29; ++k) {
            net.m_weights[block + k * stride] = -200.0f;
            net.m_weights[block + k * stride + 1 + c.e] = 1.0f;
        }
        FloatVector target(29, 0.0f);
        target[0] = 1.0f;
        target[1] = 0x1p-24f;
        target[27] = 0x1p-53f;
        target[28] = 0x1p-53f;
        net.TrainExample(FloatVector(32, 0.25f), target, 0.9, 0.5);
        EXPECT_EQ(FloatVector(net.m_deltas.begin() + c.hidden, net.m_deltas.end()), target);
        for (int h = 0; h < c.hidden; ++h)
            EXPECT_EQ(net.m_deltas[h], h == c.e ? 1.0f + 0x1p-23f : 0.0f) << "hidden " << h;
    }
}

// ComputeWeightChanges on a 1-1 network: bias weight 0, input weight 1.
struct ChangeCase {
    const char* label;
    double momentum;
    double rate;
    float delta;
    float x;
    float old;
    float biasChange;
    float inputChange;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.label;
}

class WeightChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(WeightChange, IsRateTimesBlendOfGradientAndOldChange)
{
    const ChangeCase& c = GetParam();
    CNeuralNetwork net(2, 1, 1);
    PrepareForTraining(net);
    net.m_deltas = {c.delta};
    net.m_changes = {c.old, c.old};
    net.ComputeWeightChanges({c.x}, c.momentum, c.rate);
    EXPECT_EQ(net.m_changes[0], c.biasChange);
    EXPECT_EQ(net.m_changes[1], c.inputChange);
    EXPECT_EQ(net.m_weights, (FloatVector{0.0f, 0.0f}));  // nothing applied yet
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightChange,
    ::testing::Values(
        // First change: 0.9 * 0.5 * delta * x = 0.45 * delta * x (the bias input is 1).
        ChangeCase{"first_change", 0.5, 0.9, 0.5f, 0.25f, 0.0f, static_cast<float>(0.45 * 0.5),
                   static_cast<float>(0.45 * 0.125)},
        ChangeCase{"first_change_negative", 0.5, 0.9, -2.0f, 4.0f, 0.0f,
                   static_cast<float>(0.45 * -2.0), static_cast<float>(0.45 * -8.0)},
        ChangeCase{"momentum_only", 0.5, 0.9, 0.0f, 1.0f, 1.0f, static_cast<float>(0.45),
                   static_cast<float>(0.45)},
        ChangeCase{"no_momentum_forgets", 0.0, 1.0, 0.5f, 0.25f, 1.0f, 0.5f, 0.125f},
        ChangeCase{"full_momentum_keeps", 1.0, 1.0, 0.5f, 0.25f, 0.75f, 0.75f, 0.75f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ComputeWeightChanges, WalksWeightsDeltasAndLayerInputsInLayout)
{
    // 2-2-1: layer-1 weights see the network input, layer-2 weights the hidden outputs.
    CNeuralNetwork net(3, 2, 2, 1);
    PrepareForTraining(net);
    net.m_deltas = {0.5f, -0.25f, 2.0f};
    const FloatVector layerInputs = {0.25f, -1.0f, 0.5f, 4.0f};  // x0, x1, h0, h1
    net.ComputeWeightChanges(layerInputs, 0.5, 0.9);
    auto first = [](double delta, double x) { return static_cast<float>(0.45 * delta * x); };
    const FloatVector expected = {
        first(0.5, 1), first(0.5, 0.25), first(0.5, -1),        // hidden 0: bias, x0, x1
        first(-0.25, 1), first(-0.25, 0.25), first(-0.25, -1),  // hidden 1
        first(2, 1), first(2, 0.5), first(2, 4),                // output: bias, h0, h1
    };
    EXPECT_EQ(net.m_changes, expected);
}

TEST(TrainExample, OutputsAtTheirTargetsMoveNoWeight)
{
    // An all-zero network outputs 0.5 everywhere; with targets 0.5 every delta is zero.
    CNeuralNetwork net(3, 4, 3, 2);
    PrepareForTraining(net);
    net.TrainExample({1.0f, -1.0f, 0.5f, 2.0f}, {0.5f, 0.5f}, 0.9, 0.5);
    EXPECT_EQ(net.m_deltas, FloatVector(5, 0.0f));
    EXPECT_EQ(net.m_changes, FloatVector(net.m_weights.size(), 0.0f));
    EXPECT_EQ(net.m_weights, FloatVector(net.m_weights.size(), 0.0f));
}

// Straightforward double-precision forward pass over the same weight layout, for the
// numerical gradient of E = 1/2 * sum (t - y)^2, or of the cross-entropy
// E = -sum (t log y + (1 - t) log(1 - y)).
double Error(const CNeuralNetwork& net, const std::vector<double>& w, const FloatVector& input,
             const FloatVector& target, OutputLoss loss)
{
    std::vector<double> a(input.begin(), input.end());
    size_t j = 0;
    for (size_t l = 1; l < net.m_layers.size(); ++l) {
        std::vector<double> b(net.m_layers[l]);
        for (double& out : b) {
            double s = w[j++];
            for (double x : a)
                s += x * w[j++];
            out = 1.0 / (1.0 + std::exp(-s));
        }
        a = b;
    }
    double e = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        const double t = target[k];
        if (loss == OutputLoss::CrossEntropy)
            e -= t * std::log(a[k]) + (1 - t) * std::log(1 - a[k]);
        else
            e += 0.5 * (t - a[k]) * (t - a[k]);
    }
    return e;
}

TEST(TrainExample, ChangesAreMinusRateTimesTheNumericalGradient)
{
    // Targets inside (0, 1) as well as at its ends, so that the cross-entropy's terms in
    // both t and 1 - t count.
    // The first layer's rate factor scales exactly its 4 * (3 + 1) weights' changes.
    const FloatVector target = {1.0f, 0.25f};
    const CStepRule rules[] = {
        {}, {OutputLoss::CrossEntropy, 1.0}, {OutputLoss::CrossEntropy, 0.25}};
    for (const CStepRule& rule : rules) {
        const OutputLoss loss = rule.loss;
        SCOPED_TRACE(loss == OutputLoss::CrossEntropy ? "cross-entropy" : "squared error");
        SCOPED_TRACE(rule.firstLayerRate);
        RandomSource().Reset();
        CNeuralNetwork net(4, 3, 4, 3, 2);
        net.RandomizeWeights(-1.0f, 1.0f);
        PrepareForTraining(net);
        const FloatVector input = {0.8f, -0.3f, 0.55f};
        const std::vector<double> w(net.m_weights.begin(), net.m_weights.end());
        const FloatVector before = net.m_weights;
        const double errorBefore = Error(net, w, input, target, loss);

        const double rate = 0.5;
        net.TrainExample(input, target, rate, 0.0, rule);

        const double h = 1e-6;
        for (size_t j = 0; j < w.size(); ++j) {
            SCOPED_TRACE(j);
            std::vector<double> up = w, down = w;
            up[j] += h;
            down[j] -= h;
            const double gradient = (Error(net, up, input, target, loss) -
                                     Error(net, down, input, target, loss)) / (2 * h);
            // The step rounds every output, error term and change to float; the gradient
            // is double. On these weights they agree to 2.2e-7 relative at worst; the bound
            // is loose (1e-4 relative, 1e-7 absolute where the gradient is near zero), as a
            // wrong term or sign would be off by far more.
            const double step = rate * (j < 4 * 4 ? rule.firstLayerRate : 1.0) * gradient;
            EXPECT_NEAR(net.m_changes[j], -step, 1e-7 + 1e-4 * std::abs(step));
            EXPECT_EQ(net.m_weights[j], net.m_changes[j] + before[j]);
        }
        const std::vector<double> after(net.m_weights.begin(), net.m_weights.end());
        EXPECT_LT(Error(net, after, input, target, loss), errorBefore);
    }
}

}  // namespace
