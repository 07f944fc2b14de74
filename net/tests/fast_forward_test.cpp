// The vectorised forward pass and training step against the in-order reference, bit for
// bit, over many random networks, inputs and settings, with both instruction sets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/tests/fast_test_support.h"
#include "net/reference.h"
#include "net/simd.h"

namespace {

float Tanh(float s)
{
    return std::tanh(s);
}

float TanhDerivative(float y)
{
    return 1.0f - y * y;
}

CNeuralNetwork MakeNetwork(const std::vector<int>& sizes)
{
    switch (sizes.size()) {
    case 2: return CNeuralNetwork(2, sizes[0], sizes[1]);
    case 3: return CNeuralNetwork(3, sizes[0], sizes[1], sizes[2]);
    case 4: return CNeuralNetwork(4, sizes[0], sizes[1], sizes[2], sizes[3]);
    default: return CNeuralNetwork(5, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
    }
}

struct ShapeCase {
    const char* label;
    std::vector<int> sizes;
};

// The system's shape, shapes that leave partial vectors, a single neuron, deep and shallow.
const ShapeCase kShapes[] = {
    {"32-32-29", {32, 32, 29}},   {"1-1", {1, 1}},          {"3-5-2", {3, 5, 2}},
    {"7-9-13-3", {7, 9, 13, 3}},  {"40-33-31", {40, 33, 31}}, {"16-64", {16, 64}},
    {"2-70-1-5-8", {2, 70, 1, 5, 8}}, {"0-4-3", {0, 4, 3}},
    // 32-wide layers whose inputs and neighbours differ in number: two passes in flight on
    // layers of other widths, partial logistic blocks.
    {"12-30-27", {12, 30, 27}},   {"40-25-32-6", {40, 25, 32, 6}},
    {"5-7-3", {5, 7, 3}},         {"4-6-5-2", {4, 6, 5, 2}}, {"3-1", {3, 1}},
    {"40-33-17", {40, 33, 17}},
};

float Doubled(float sum)
{
    return 2.0f * sum;
}

struct Settings {
    const char* label;
    float gain;
    float biasInput;
    ActivationFn activation;  // called per neuron unless it is Logistic
    ActivationFn derivative;
    float weightScale;  // weights uniform in +-scale
};

const Settings kSettings[] = {
    {"logistic", 1.0f, 1.0f, Logistic, LogisticDerivative, 0.5f},
    // saturated neurons, exp of large arguments
    {"large sums", 1.0f, 1.0f, Logistic, LogisticDerivative, 20.0f},
    // the gain steps are not skipped
    {"gain 0.7", 0.7f, 1.0f, Logistic, LogisticDerivative, 0.5f},
    {"gain 3", 3.0f, 1.0f, Logistic, LogisticDerivative, 2.0f},
    {"bias input -2", 1.0f, -2.0f, Logistic, LogisticDerivative, 0.5f},
    {"bias input 0.5", 1.0f, 0.5f, Logistic, LogisticDerivative, 2.0f},
    // activation and derivative by pointer
    {"tanh", 1.3f, 0.5f, Tanh, TanhDerivative, 0.5f},
    {"doubled sums", 1.0f, 1.0f, Doubled, LogisticDerivative, 2.0f},
};

class FastForwardTest : public CIsaTest {
protected:

    std::mt19937 m_random{20261222};

    float Uniform(float scale)
    {
        return std::uniform_real_distribution<float>(-scale, scale)(m_random);
    }

    void Randomize(CNeuralNetwork& net, const Settings& s)
    {
        for (float& w : net.m_weights)
            w = Uniform(s.weightScale);
        net.m_fGain = s.gain;
        net.m_fBiasInput = s.biasInput;
        net.m_pfnActivation = s.activation;
        net.m_pfnDerivative = s.derivative;
    }

    FloatVector RandomVector(size_t n, float scale)
    {
        FloatVector v(n);
        for (float& x : v)
            x = Uniform(scale);
        return v;
    }
};

TEST_P(FastForwardTest, ClassifyAndForwardAllMatchTheReference)
{
    for (const ShapeCase& shape : kShapes) {
        for (const Settings& s : kSettings) {
            SCOPED_TRACE(std::string(shape.label) + ", " + s.label);
            CNeuralNetwork net = MakeNetwork(shape.sizes);
            for (int trial = 0; trial < 40; ++trial) {
                Randomize(net, s);
                FloatVector input = RandomVector(net.InputSize(), 1.5f);
                if (trial == 0 && !input.empty())
                    input[0] = -0.0f;  // signed zeros travel through the sums
                FloatVector fastIn = input, refIn = input;
                FloatVector fastOut(3, 9.0f), refOut(3, 9.0f);  // sized wrongly on purpose
                net.Classify(fastIn, fastOut);
                reference::Classify(net, refIn, refOut);
                ASSERT_EQ(Bits(fastOut), Bits(refOut));
                ASSERT_EQ(Bits(fastIn), Bits(refIn));  // left holding the last hidden layer

                FloatVector fastAll, refAll;
                net.ForwardAll(input, fastAll);
                reference::ForwardAll(net, input, refAll);
                ASSERT_EQ(Bits(fastAll), Bits(refAll));
            }
        }
    }
}

TEST_P(FastForwardTest, ManyPassesAtOnceMatchTheReference)
{
    // Passes two in flight, for every count up to a few pairs: the unpaired first and last
    // phases and the pairing of layers of other widths.
    for (const ShapeCase& shape : kShapes) {
        for (const Settings& s : kSettings) {
            SCOPED_TRACE(std::string(shape.label) + ", " + s.label);
            CNeuralNetwork net = MakeNetwork(shape.sizes);
            Randomize(net, s);
            fast::CForwardWeights weights;
            weights.Load(net);
            fast::CForwardScratch scratch[2];
            for (size_t count = 0; count <= 7; ++count) {
                std::vector<FloatVector> inputs, outs(count, FloatVector(net.NeuronCount()));
                std::vector<const float*> in;
                std::vector<float*> out;
                for (size_t j = 0; j < count; ++j) {
                    inputs.push_back(RandomVector(net.InputSize(), 1.5f));
                    in.push_back(inputs.back().data());
                    out.push_back(outs[j].data());
                }
                weights.ForwardMany(in.data(), out.data(), count, scratch);
                for (size_t j = 0; j < count; ++j) {
                    FloatVector ref;
                    reference::ForwardAll(net, inputs[j], ref);
                    ASSERT_EQ(Bits(outs[j]), Bits(ref)) << count << " passes, pass " << j;
                }
            }
        }
    }
}

TEST_P(FastForwardTest, BatchedPassesMatchTheReferenceInEveryLane)
{
    // A lane per input, weights as they lie; a chain of additions advanced between the sums
    // must end with the in-order sum.
    std::vector<double> values(997);
    std::vector<uint16_t> order(values.size());
    for (size_t j = 0; j < values.size(); ++j) {
        values[j] = Uniform(1.0f) * 1e-3 + 1.0 / double(j + 3);
        order[j] = static_cast<uint16_t>((j * 31) % values.size());
    }
    double inOrder = 0.0;
    for (uint16_t at : order)
        inOrder = inOrder + values[at];
    for (const ShapeCase& shape : kShapes) {
        for (const Settings& s : kSettings) {
            SCOPED_TRACE(std::string(shape.label) + ", " + s.label);
            CNeuralNetwork net = MakeNetwork(shape.sizes);
            Randomize(net, s);
            for (size_t lanes : {size_t{1}, size_t{19}, fast::kBatchLanes}) {
                SCOPED_TRACE(std::to_string(lanes) + " lanes");
                std::vector<FloatVector> inputs;
                std::vector<float> rows(net.InputSize() * fast::kBatchLanes, 0.0f);
                for (size_t j = 0; j < lanes; ++j) {
                    inputs.push_back(RandomVector(net.InputSize(), 1.5f));
                    for (size_t k = 0; k < net.InputSize(); ++k)
                        rows[k * fast::kBatchLanes + j] = inputs[j][k];
                }
                std::vector<float> outs(net.NeuronCount() * fast::kBatchLanes);
                fast::CAdditionChain chain{values.data(), order.data(), 0, order.size(), 0.0};
                fast::BatchForward(net, rows.data(), lanes, outs.data(), &chain);
                double sum = chain.sum;
                for (size_t j = chain.next; j < chain.count; ++j)
                    sum = sum + values[order[j]];
                ASSERT_EQ(std::bit_cast<uint64_t>(sum), std::bit_cast<uint64_t>(inOrder));
                for (size_t j = 0; j < lanes; ++j) {
                    FloatVector ref, lane(net.NeuronCount());
                    reference::ForwardAll(net, inputs[j], ref);
                    for (size_t n = 0; n < lane.size(); ++n)
                        lane[n] = outs[n * fast::kBatchLanes + j];
                    ASSERT_EQ(Bits(lane), Bits(ref)) << "lane " << j;
                }
            }
        }
    }
}

TEST_P(FastForwardTest, NonFiniteValuesGiveTheReferenceBits)
{
    CNeuralNetwork net(3, 32, 32, 29);
    Randomize(net, kSettings[0]);
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(), 1e30f};
    for (float special : specials) {
        SCOPED_TRACE(special);
        FloatVector input = RandomVector(32, 1.0f);
        input[5] = special;
        net.m_weights[40] = special;
        FloatVector fastIn = input, refIn = input, fastOut, refOut;
        net.Classify(fastIn, fastOut);
        reference::Classify(net, refIn, refOut);
        EXPECT_EQ(Bits(fastOut), Bits(refOut));
    }
}

TEST_P(FastForwardTest, TrainingStepsMatchTheReference)
{
    for (const ShapeCase& shape : kShapes) {
        for (const Settings& s : kSettings) {
            const CStepRule rules[] = {{},
                                       {OutputLoss::CrossEntropy, 1.0},
                                       {OutputLoss::CrossEntropy, 0.25},
                                       {OutputLoss::SquaredError, 3.0}};
            for (const CStepRule& rule : rules) {
                SCOPED_TRACE(std::string(shape.label) + ", " + s.label +
                             (rule.loss == OutputLoss::CrossEntropy ? ", cross-entropy" : "") +
                             ", first layer's rate x" + std::to_string(rule.firstLayerRate));
                CNeuralNetwork fast = MakeNetwork(shape.sizes);
                Randomize(fast, s);
                fast.m_deltas.assign(fast.NeuronCount(), 0.0f);
                fast.m_changes = RandomVector(fast.m_weights.size(), 0.01f);  // momentum memory
                CNeuralNetwork ref = fast;
                CNeuralNetwork laidOut = fast;  // the step on a laid-out copy of the weights
                fast::CForwardWeights weights;
                fast::CTrainScratch scratch;
                // A sequence of steps: each starts from the weights and changes the last
                // left. Momentum 0.5 (and -1) scale exactly and take the fused weight changes.
                for (int step = 0; step < 25; ++step) {
                    const FloatVector input = RandomVector(fast.InputSize(), 1.0f);
                    const FloatVector target = RandomVector(fast.OutputSize(), 1.0f);
                    const double rate = step % 2 ? 0.9 : 0.37;
                    const double momentum = step % 3 ? 0.5 : step % 5 ? 0.91 : -1.0;
                    fast.TrainExample(input, target, rate, momentum, rule);
                    reference::TrainExample(ref, input, target, rate, momentum, rule);
                    weights.Load(laidOut);
                    fast::TrainStep(laidOut, weights, input.data(), target.data(), rate,
                                    momentum, scratch, rule);
                    ASSERT_EQ(Bits(fast.m_deltas), Bits(ref.m_deltas)) << "step " << step;
                    ASSERT_EQ(Bits(fast.m_changes), Bits(ref.m_changes)) << "step " << step;
                    ASSERT_EQ(Bits(fast.m_weights), Bits(ref.m_weights)) << "step " << step;
                    ASSERT_EQ(Bits(laidOut.m_weights), Bits(ref.m_weights)) << "step " << step;
                    ASSERT_EQ(Bits(laidOut.m_changes), Bits(ref.m_changes)) << "step " << step;
                }
            }
        }
    }
}

// Infinities and huge values in one training step: the NaNs they make (inf - inf, inf * 0)
// and the infinities must come out of the fast step as out of the in-order one, through the
// fused weight changes too (momentum 0.5).
TEST_P(FastForwardTest, TrainingStepOnNonFiniteValuesGivesTheReferenceBits)
{
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, -3e38f};
    CNeuralNetwork start(3, 32, 32, 29);
    Randomize(start, kSettings[0]);
    start.m_deltas.assign(start.NeuronCount(), 0.0f);
    start.m_changes = RandomVector(start.m_weights.size(), 0.01f);
    for (double momentum : {0.5, 0.91}) {
        for (size_t c = 0; c < 2 * std::size(specials); ++c) {
            SCOPED_TRACE("momentum " + std::to_string(momentum) + ", case " + std::to_string(c));
            FloatVector input = RandomVector(32, 1.0f);
            FloatVector target = RandomVector(29, 1.0f);
            if (c % 2 == 0)
                input[3 + c] = specials[c / 2];
            else
                target[c] = specials[c / 2];
            CNeuralNetwork fast = start, ref = start;
            fast.TrainExample(input, target, 0.9, momentum);
            reference::TrainExample(ref, input, target, 0.9, momentum);
            EXPECT_EQ(Bits(fast.m_deltas), Bits(ref.m_deltas));
            EXPECT_EQ(Bits(fast.m_changes), Bits(ref.m_changes));
            EXPECT_EQ(Bits(fast.m_weights), Bits(ref.m_weights));
        }
    }
}

// The network keeps its laid-out weights between passes: whatever changes the weights or a
// setting the pass reads, the next pass must see it. Each change is made after a pass has
// laid the weights out; the next pass must give the reference's bits, which differ from the
// first pass's (so a stale copy would be caught).
TEST_P(FastForwardTest, EveryChangeOfTheWeightsIsSeenByTheNextPass)
{
    const std::string file = ::testing::TempDir() + "plimo_cache_weights.dat";
    {
        CNeuralNetwork other(3, 32, 32, 29);
        Randomize(other, kSettings[0]);
        other.SaveWeights(file);
    }
    float* kept = nullptr;  // a pointer into m_weights taken before the first pass
    struct Change {
        const char* label;
        std::function<void(CNeuralNetwork&)> apply;
    };
    const Change changes[] = {
        {"one weight written", [](CNeuralNetwork& n) { n.m_weights[1000] += 0.25f; }},
        {"the first weight", [](CNeuralNetwork& n) { n.m_weights.front() += 0.25f; }},
        {"the last weight",
         [](CNeuralNetwork& n) { n.m_weights.back() = -n.m_weights.back() + 1.0f; }},
        {"one bit of a weight (its exponent's lowest)",
         [](CNeuralNetwork& n) {
             const uint32_t bits = std::bit_cast<uint32_t>(n.m_weights[2000]) ^ (1u << 23);
             n.m_weights[2000] = std::bit_cast<float>(bits);
         }},
        {"through a pointer kept from before", [&](CNeuralNetwork&) { kept[1500] += 0.25f; }},
        {"the whole vector assigned",
         [&](CNeuralNetwork& n) { n.m_weights = RandomVector(n.m_weights.size(), 0.5f); }},
        {"LoadWeights", [&](CNeuralNetwork& n) { n.LoadWeights(file); }},
        {"RandomizeWeights", [](CNeuralNetwork& n) { n.RandomizeWeights(-0.25f, 0.25f); }},
        {"TrainExample",
         [&](CNeuralNetwork& n) {
             n.m_deltas.assign(n.NeuronCount(), 0.0f);
             n.m_changes.assign(n.m_weights.size(), 0.0f);
             n.TrainExample(RandomVector(32, 1.0f), RandomVector(29, 1.0f), 0.9, 0.5);
         }},
        {"ApplyWeightChanges",
         [&](CNeuralNetwork& n) {
             n.m_changes = RandomVector(n.m_weights.size(), 0.1f);
             n.ApplyWeightChanges();
         }},
        {"another network assigned",
         [&](CNeuralNetwork& n) {
             CNeuralNetwork other(3, 32, 32, 29);
             Randomize(other, kSettings[0]);
             n = other;
         }},
        {"gain", [](CNeuralNetwork& n) { n.m_fGain = 0.7f; }},
        {"bias input", [](CNeuralNetwork& n) { n.m_fBiasInput = -2.0f; }},
        {"activation", [](CNeuralNetwork& n) { n.m_pfnActivation = Tanh; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        CNeuralNetwork net(3, 32, 32, 29);
        Randomize(net, kSettings[0]);
        kept = net.m_weights.data();
        const FloatVector input = RandomVector(32, 1.0f);
        FloatVector in = input, before, all;
        net.Classify(in, before);
        net.ForwardAll(input, all);
        change.apply(net);
        for (int pass = 0; pass < 2; ++pass) {  // the rebuilt copy serves the pass after too
            FloatVector fastIn = input, refIn = input, fastOut, refOut, fastAll, refAll;
            net.Classify(fastIn, fastOut);
            reference::Classify(net, refIn, refOut);
            ASSERT_NE(Bits(refOut), Bits(before));
            ASSERT_EQ(Bits(fastOut), Bits(refOut));
            ASSERT_EQ(Bits(fastIn), Bits(refIn));
            net.ForwardAll(input, fastAll);
            reference::ForwardAll(net, input, refAll);
            ASSERT_EQ(Bits(fastAll), Bits(refAll));
        }
    }
}

// Copies of a network and threads sharing one network each get the network's own bits.
TEST_P(FastForwardTest, CopiesAndSharingThreadsSeeTheirOwnWeights)
{
    CNeuralNetwork net(3, 32, 32, 29);
    Randomize(net, kSettings[0]);
    const FloatVector input = RandomVector(32, 1.0f);
    FloatVector in = input, first;
    net.Classify(in, first);

    CNeuralNetwork copy = net;  // copied after the original laid its weights out
    copy.m_weights[7] += 0.5f;
    FloatVector copyIn = input, copyOut, refIn = input, refOut;
    copy.Classify(copyIn, copyOut);
    reference::Classify(copy, refIn, refOut);
    EXPECT_EQ(Bits(copyOut), Bits(refOut));
    in = input;
    FloatVector again;
    net.Classify(in, again);
    EXPECT_EQ(Bits(again), Bits(first));

    // Several threads classify the shared network at once: one uses its copy, the others
    // lay the weights out for themselves; all must give the same bits.
    const simd::Isa isa = GetParam();
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            simd::SelectIsa(isa);
            for (int i = 0; i < 2000; ++i) {
                FloatVector x = input, out;
                net.Classify(x, out);
                mismatches[t] += Bits(out) != Bits(first);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

INSTANTIATE_ISA_SUITE(FastForwardTest);

}  // namespace
