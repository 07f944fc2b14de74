// The training run: chart, work vectors, momentum memory, and the whole 7000-iteration run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gesture/gesture_model.h"
#include "gesture/chart_surface.h"
#include "gesture/gestures.h"
#include "gesture/tests/sha256.h"
#include "net/neural_network.h"
#include "net/tests/fast_test_support.h"
#include "net/random_source.h"
#include "net/reference.h"

namespace {

// Runs Train on fresh gesture networks and checks what it leaves behind: weights, changes, chart
// bars, reported errors and the number of random draws. CRecordingSurface takes the place of the
// chart and turns each move and line into a Bar. FreshRun gathers one run's results into a
// TrainingRun, and ExpectedBars works out the bars again from the reported errors. The random
// source is shared by the whole program, so a test that needs repeatable numbers must reset it
// before training.
struct Bar {
    int x, bottom, top;
    // Compares all three fields, which lets EXPECT_EQ match whole vectors of bars.
    friend bool operator==(const Bar&, const Bar&) = default;
};

// Records what the training run draws; every bar must be a move followed by a vertical line.
class CRecordingSurface : public CChartSurface {
public:
    explicit CRecordingSurface(CClipBox clip) : m_clip(clip) {}

    CClipBox ClipBox() override
    {
        // Counted so that a test can require the box to be read just once per run.
        ++m_clipReads;
        return m_clip;
    }
    void MoveTo(int x, int y) override
    {
        EXPECT_FALSE(m_moved) << "two moves in a row";
        m_moved = true;
        // The bar's foot waits here until LineTo supplies its top and stores the finished bar.
        m_x = x;
        m_y = y;
    }
    void LineTo(int x, int y) override
    {
        EXPECT_TRUE(m_moved) << "a line without a move";
        EXPECT_EQ(x, m_x) << "not a vertical bar";
        m_moved = false;
        m_bars.push_back({m_x, m_y, y});
    }

    const std::vector<Bar>& Bars() const { return m_bars; }
    int ClipReads() const { return m_clipReads; }

private:
    CClipBox m_clip;
    int m_clipReads = 0;
    bool m_moved = false;
    int m_x = 0, m_y = 0;
    std::vector<Bar> m_bars;
};

constexpr CClipBox kViewBox = {0, 0, 240, 300};

struct TrainingRun {
    FloatVector weights;
    std::vector<Bar> bars;
    // The index is the iteration number, which ExpectedBars relies on.
    std::vector<float> errors;  // PrototypeError of each iteration, before its step
    uint64_t draws = 0;
    int clipReads = 0;
    float finalError = 0;
};

// A fresh network trained from the random source's start state.
TrainingRun FreshRun(uint32_t iterations, CClipBox clip = kViewBox)
{
    // Without this, the weights and examples would depend on which tests ran earlier in the same
    // program.
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    CRecordingSurface surface(clip);
    TrainingRun run;
    net.Train(surface, iterations, 0.9, 0.5,
              [&](uint16_t it, float error) {
                  // Holds only if the observer hears of every iteration once and in order, even
                  // though Train may report an error later than the step it belongs to.
                  EXPECT_EQ(it, run.errors.size());
                  run.errors.push_back(error);
              });
    // Read before PrototypeError below, so the count covers the training alone.
    run.draws = RandomSource().Draws();
    run.weights = net.m_weights;
    run.bars = surface.Bars();
    run.clipReads = surface.ClipReads();
    run.finalError = net.PrototypeError();
    return run;
}

// The bars the chart must show for the recorded errors: one every `step` iterations,
// 10 pixels per unit of the float sum of the errors since the previous bar.
std::vector<Bar> ExpectedBars(const std::vector<float>& errors, uint32_t step, int height)
{
    std::vector<Bar> bars;
    float acc = 0.0f;
    for (size_t it = 0; it < errors.size(); ++it) {
        // Kept in float and added in iteration order, because another order or a wider type could
        // round differently and move a bar by a pixel.
        acc = errors[it] + acc;
        // Iteration 0 gets a bar of its own, and each later bar sums `step` errors. Errors after
        // the last bar are not drawn: with 100 iterations and step 6, the last bar is at 96 and 97
        // to 99 are left out.
        if (it % step == 0) {
            const int x = static_cast<int>(bars.size());
            // The cast drops the fraction: a sum of 0.508 gives 5.08, so 5 pixels, and the top is
            // at 295 in a box 300 high.
            bars.push_back({x, height, height - static_cast<int>(10.0f * acc)});
            acc = 0.0f;
        }
    }
    return bars;
}

TEST(TrainChart, OneBarEveryStepFromTheBottomOfTheClipBox)
{
    struct Case {
        const char* label;
        uint32_t iterations;
        CClipBox clip;
        uint32_t step;
        size_t bars;
    };
    // The step is iterations / width + 1 in whole numbers. For 100 iterations and a width of 20
    // that is 6, with bars at 0, 6, ... 96, which makes 17.
    const Case cases[] = {
        {"box_wider_than_n_bar_every_iteration", 12, kViewBox, 1, 12},
        {"step_6", 100, {0, 0, 20, 50}, 6, 17},
        // Bars start at x = 0 and rise from the box's height, wherever the box sits.
        {"offset_box", 10, {100, 20, 340, 320}, 1, 10},
        {"one_iteration", 1, kViewBox, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TrainingRun run = FreshRun(c.iterations, c.clip);
        EXPECT_EQ(run.clipReads, 1);
        ASSERT_EQ(run.errors.size(), c.iterations);
        EXPECT_EQ(run.bars.size(), c.bars);
        EXPECT_EQ(run.bars, ExpectedBars(run.errors, c.step, c.clip.bottom - c.clip.top));
    }
}

TEST(TrainChart, ZeroWidthBoxTrainsTheSameAndDrawsNothing)
{
    const TrainingRun drawn = FreshRun(40);
    // Left and right are both 50, so the width is 0; weights and draws must still match the drawn
    // run bit for bit.
    const TrainingRun blind = FreshRun(40, {50, 0, 50, 300});
    EXPECT_TRUE(blind.bars.empty());
    EXPECT_EQ(blind.errors.size(), 40u);
    EXPECT_EQ(Bits(blind.weights), Bits(drawn.weights));
    EXPECT_EQ(blind.draws, drawn.draws);
}

TEST(Train, ZeroIterationsOnlyPrepares)
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    // Cleared so that the check below proves Train itself sets the activation.
    net.m_pfnActivation = nullptr;
    CRecordingSurface surface(kViewBox);
    net.Train(surface, 0, 0.9, 0.5);
    EXPECT_TRUE(surface.Bars().empty());
    // 2013 is 61 units with 33 weights each.
    EXPECT_EQ(RandomSource().Draws(), 2013u);  // the random weights, nothing else
    EXPECT_EQ(net.m_deltas, FloatVector(61, 0.0f));
    EXPECT_EQ(net.m_changes, FloatVector(2013, 0.0f));
    EXPECT_EQ(net.m_pfnDerivative, &LogisticDerivative);
    EXPECT_EQ(net.m_pfnActivation, &Logistic);
    EXPECT_EQ(net.m_nIterations, 0u);
    CNeuralNetwork expected = MakeGestureNetwork();
    RandomSource().Reset();
    expected.RandomizeWeights(-0.25f, 0.25f);
    EXPECT_EQ(net.m_weights, expected.m_weights);
}

TEST(Train, ResizingKeepsTheOldChangesAndTheRandomSourceContinues)
{
    RandomSource().Reset();
    CNeuralNetwork net = MakeGestureNetwork();
    CRecordingSurface surface(kViewBox);
    net.m_changes.assign(10, 0.75f);  // shorter than the weights: the rest become 0
    net.Train(surface, 0, 0.9, 0.5);
    FloatVector expected(2013, 0.0f);
    std::fill(expected.begin(), expected.begin() + 10, 0.75f);
    EXPECT_EQ(net.m_changes, expected);

    const FloatVector first = net.m_weights;
    // The source is not reset in between, so this call draws 2013 further values and the weights
    // differ.
    net.Train(surface, 0, 0.9, 0.5);
    EXPECT_NE(net.m_weights, first);
    EXPECT_EQ(RandomSource().Draws(), 2 * 2013u);
}

TEST(Train, SecondRunStartsWithTheFirstRunsChangesAsMomentum)
{
    RandomSource().Reset();
    CNeuralNetwork trained = MakeGestureNetwork();
    CRecordingSurface surface(kViewBox);
    trained.Train(surface, 25, 0.9, 0.5);
    const FloatVector memory = trained.m_changes;
    ASSERT_NE(memory, FloatVector(2013, 0.0f));

    // The same second run, once with the memory and once without it.
    CNeuralNetwork forgetful = trained;
    forgetful.m_changes.clear();
    // Both second runs must start from this same state. Train draws new weights each time, so the
    // random weights and the example agree, and only the old changes differ.
    const CRandomSource start = RandomSource();
    trained.Train(surface, 1, 0.9, 0.5);
    RandomSource() = start;
    forgetful.Train(surface, 1, 0.9, 0.5);

    // One step: change = 0.9 * (0.5 * delta * x + 0.5 * previous); the difference is the
    // momentum term, up to the float rounding of the two changes.
    int nonzero = 0;
    for (size_t j = 0; j < memory.size(); ++j) {
        const double difference =
            static_cast<double>(trained.m_changes[j]) - forgetful.m_changes[j];
        const double scale = std::abs(trained.m_changes[j]) + std::abs(forgetful.m_changes[j]);
        // 0.45 is rate 0.9 times momentum 0.5. The tolerance grows with the size of the two
        // changes, and the tiny constant keeps it above zero when both are 0.
        ASSERT_NEAR(difference, 0.45 * memory[j], 1e-6 * scale + 1e-30) << j;
        nonzero += memory[j] != 0.0f;
    }
    // Guards against a pass in which nearly all the remembered changes are 0 and the comparison
    // shows nothing.
    EXPECT_GT(nonzero, 1000);
}

TEST(Train, RefusesMoreIterationsThanTheSixteenBitCounterHolds)
{
    // 65536 is one more than a uint16_t can hold.
    for (const uint32_t n : {65536u, 70000u, std::numeric_limits<uint32_t>::max()}) {
        SCOPED_TRACE(n);
        RandomSource().Reset();
        CNeuralNetwork net = MakeGestureNetwork();
        CRecordingSurface surface(kViewBox);
        EXPECT_THROW(net.Train(surface, n, 0.9, 0.5), std::invalid_argument);
        // The refusal must come before any work: no draws, no weights set, no bars.
        EXPECT_EQ(RandomSource().Draws(), 0u);
        EXPECT_EQ(net.m_weights, FloatVector(2013, 0.0f));
        EXPECT_TRUE(surface.Bars().empty());
    }
}

// The 7000-iteration run of the train command (rate 0.9, momentum 0.5, 240 x 300 box),
// made once per test program and shared.
const TrainingRun& FullRun()
{
    // Built on the first call, whichever test makes it, and kept until the program ends.
    static const TrainingRun run = FreshRun(7000);
    return run;
}

std::string WeightFingerprint(const FloatVector& weights)
{
    std::vector<unsigned char> bytes;
    // Shifting fixes the byte order whatever the machine: 0.5f, bits 3F000000, is stored as 00 00
    // 00 3F.
    for (const uint32_t bits : Bits(weights))
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));  // little-endian
    return Sha256Hex(bytes.data(), bytes.size());
}

TEST(FullTrainingRun, MatchesTheGoldenFingerprint)
{
    const TrainingRun& run = FullRun();
    EXPECT_EQ(WeightFingerprint(run.weights),
              "d7c6eefc27ebcf7be743d8965d037926b8a4a477f2a5f354f8abb139fd984ee6");
    // Compared exactly, since the run must repeat to the last bit.
    EXPECT_EQ(run.finalError, 0.0137322154f);
    EXPECT_EQ(run.errors.front(), 0.508233488f);  // the freshly randomised network's
    EXPECT_EQ(run.draws, 175816u);

    // step = 7000 / 240 + 1 = 30: bars at iterations 0, 30, ... 6990, x = 0 ... 233.
    ASSERT_EQ(run.bars.size(), 234u);
    int sum = 0;
    for (size_t b = 0; b < run.bars.size(); ++b) {
        EXPECT_EQ(run.bars[b].x, static_cast<int>(b));
        EXPECT_EQ(run.bars[b].bottom, 300);
        sum += run.bars[b].bottom - run.bars[b].top;
    }
    EXPECT_EQ(sum, 3328);
    EXPECT_EQ(run.bars.front().bottom - run.bars.front().top, 5);
    // Covers iterations 6961 to 6990, whose 30 errors sum to at least 0.4 and less than 0.5.
    EXPECT_EQ(run.bars.back().bottom - run.bars.back().top, 4);
    EXPECT_EQ(run.bars, ExpectedBars(run.errors, 30, 300));
    // The first bar is the freshly randomised network's error alone.
    EXPECT_EQ(run.bars.front().top, 300 - static_cast<int>(10.0f * run.errors.front()));
}

TEST(FullTrainingRun, ClassifiesEveryCleanPrototypeAsItself)
{
    CNeuralNetwork net = MakeGestureNetwork();
    net.m_weights = FullRun().weights;
    for (GestureId id = 0; id < kGestureCount; ++id) {
        SCOPED_TRACE(GestureName(id));
        float angles[16];
        for (int i = 0; i < 16; ++i)
            angles[i] = PrototypeAngle(id, i);
        FloatVector input(32), output, refInput, expected;
        EncodeDirections(angles, input);
        refInput = input;
        // The plain reference pass gives the expected bits, so a difference in the network's own
        // Classify shows up separately from a wrong recognition.
        reference::Classify(net, refInput, expected);
        net.Classify(input, output);
        EXPECT_EQ(Bits(output), Bits(expected));
        GestureId best = 0;  // the first of equal largest outputs
        for (GestureId k = 1; k < kGestureCount; ++k)
            if (output[k] > output[best])
                best = k;
        EXPECT_EQ(best, id) << "recognised as " << GestureName(best);
    }
}

TEST(FullTrainingRun, TwoFreshRunsAreBitIdentical)
{
    const TrainingRun& first = FullRun();
    // FreshRun resets the source, so this run owes nothing to the shared one.
    const TrainingRun second = FreshRun(7000);
    EXPECT_EQ(Bits(second.weights), Bits(first.weights));
    EXPECT_EQ(second.bars, first.bars);
    EXPECT_EQ(Bits(second.errors), Bits(first.errors));
    EXPECT_EQ(second.draws, first.draws);
}

}  // namespace
