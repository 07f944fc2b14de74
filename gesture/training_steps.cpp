/*
 * Measures how far the network's outputs for the gesture prototypes lie from their targets, alone
 * or together with a training step. PrototypeRows lays the inputs out by lane, fast::BatchForward
 * runs them together, PrototypeSquares squares the differences, and CSquaresSum adds them in a
 * fixed order. BatchPrototypeError does this in one go, while CBatchedSteps adds the training
 * example as one more lane and leaves each error pending until the next Step or Finish.
 */
#include "gesture/training_steps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "net/simd.h"

namespace training {

void CheckIterations(uint32_t iterations)
{
    if (iterations > kMaxIterations)
        throw std::invalid_argument("at most 65535 training iterations (16-bit counter), not " +
                                    std::to_string(iterations));
}

// `id` must be below kGestureCount, as it indexes the table unchecked; the pointer stays valid
// because the table is static.
const float* PrototypeInput(GestureId id)
{
    using Table = std::array<std::array<float, kFeatureCount>, kGestureCount>;
    static const Table table = [] {
        Table t{};
        FloatVector input;
        for (GestureId g = 0; g < kGestureCount; ++g) {
            EncodePrototype(g, input);
            std::copy(input.begin(), input.end(), t[g].begin());
        }
        return t;
    }();
    return table[id].data();
}

const float* PrototypeRows()
{
    using Rows = std::array<std::array<float, fast::kBatchLanes>, kFeatureCount>;
    static const Rows rows = [] {
        Rows r{};
        // Transposes the table: input 2 of gesture 5 lands at 2 * kBatchLanes + 5, and lanes
        // without a gesture keep their 0.
        for (GestureId g = 0; g < kGestureCount; ++g)
            for (int k = 0; k < kFeatureCount; ++k)
                r[k][g] = PrototypeInput(g)[k];
        return r;
    }();
    return rows[0].data();
}

namespace {

// PrototypeSquares for OnActiveIsa: one copy for each instruction set.
struct SquaresKernel {
    template <simd::Isa>
    PLIMO_INLINE static void Run(const float* outputRows, float high, float low, double* squares)
    {
        using namespace simd;
        // Each lane is first measured against `low`; the one output per row whose target is `high`
        // is overwritten after the loop.
        const F4 t = BroadcastF4(low);
        for (GestureId k = 0; k < kGestureCount; ++k) {
            const float* row = outputRows + k * fast::kBatchLanes;
            double* out = squares + k * fast::kBatchLanes;
            #pragma GCC unroll 8
            for (size_t i = 0; i < fast::kBatchLanes; i += kDoubleLanes) {
                // Subtracts in float and squares in double; the scalar lines below keep the same
                // precisions.
                const D4 e = Widen(LoadF4(row + i) - t);
                StoreD4(out + i, e * e);
            }
            const float e = row[k] - high;  // output k of gesture k, whose target is high
            out[k] = static_cast<double>(e) * static_cast<double>(e);
        }
    }
};

}  // namespace

void PrototypeSquares(const float* outputRows, float high, float low, double* squares)
{
    simd::OnActiveIsa<SquaresKernel>(outputRows, high, low, squares);
}

namespace {

// Where the j-th square of PrototypeError's order of addition lies in PrototypeSquares.
const uint16_t* SquaresOrder()
{
    static const std::array<uint16_t, kGestureCount * kGestureCount> order = [] {
        std::array<uint16_t, kGestureCount * kGestureCount> o{};
        // Gesture outside, output inside: j = 30 is gesture 1, output 1, at kBatchLanes + 1.
        for (int i = 0; i < kGestureCount; ++i)
            for (int k = 0; k < kGestureCount; ++k)
                o[i * kGestureCount + k] = static_cast<uint16_t>(k * fast::kBatchLanes + i);
        return o;
    }();
    return order.data();
}

}  // namespace

void CSquaresSum::Start(const double* squares)
{
    m_chain.values = squares;
    m_chain.order = SquaresOrder();
    m_chain.next = 0;
    m_chain.count = size_t{kGestureCount} * kGestureCount;
    m_chain.sum = 0.0;
}

float CSquaresSum::Finish()
{
    double sum = m_chain.sum;
    // A forward pass may have added part of the chain already, so this resumes at `next`; keeping
    // the order keeps the rounding.
    for (size_t j = m_chain.next; j < m_chain.count; ++j)
        sum = sum + m_chain.values[m_chain.order[j]];
    m_chain = fast::CAdditionChain{};
    return RootMeanSquare(sum, kGestureCount);
}

CBatchedSteps::CBatchedSteps()
    : m_rows(PrototypeRows(), PrototypeRows() + size_t{kFeatureCount} * fast::kBatchLanes),
      m_squares{std::vector<double>(kPrototypeSquares), std::vector<double>(kPrototypeSquares)}
{
}

bool CBatchedSteps::Step(CNeuralNetwork& net, const float* input, const float* target,
                         double rate, double momentum, bool train, float& previous)
{
    const size_t neurons = net.NeuronCount();
    m_outs.resize(neurons * fast::kBatchLanes);
    // Only the example's lane is rewritten; the prototypes' lanes stay as the constructor copied
    // them.
    for (size_t k = 0; k < kFeatureCount; ++k)
        m_rows[k * fast::kBatchLanes + kExampleLane] = input[k];
    fast::BatchForward(net, m_rows.data(), kExampleLane + 1, m_outs.data(), m_pending.Chain());
    const bool pending = m_pending.Started();
    // The old error must be taken before Start below replaces the chain.
    if (pending)
        previous = m_pending.Finish();
    double* squares = m_squares[m_buffer].data();
    m_buffer ^= 1;
    PrototypeSquares(m_outs.data() + (neurons - net.OutputSize()) * fast::kBatchLanes,
                     net.m_fHigh, net.m_fLow, squares);
    m_pending.Start(squares);
    // Training comes last because it changes the weights: the squares above belong to the weights
    // before this step.
    if (train) {
        m_exampleOuts.resize(neurons);
        for (size_t n = 0; n < neurons; ++n)
            m_exampleOuts[n] = m_outs[n * fast::kBatchLanes + kExampleLane];
        fast::TrainFromOutputs(net, input, m_exampleOuts.data(), target, rate, momentum);
    }
    return pending;
}

bool CBatchedSteps::Finish(float& error)
{
    // `error` is left untouched when nothing is pending.
    if (!m_pending.Started())
        return false;
    error = m_pending.Finish();
    return true;
}

float BatchPrototypeError(const CNeuralNetwork& net, std::vector<float>& outs,
                          std::vector<double>& squares)
{
    const size_t neurons = net.NeuronCount();
    outs.resize(neurons * fast::kBatchLanes);
    squares.resize(kPrototypeSquares);
    fast::BatchForward(net, PrototypeRows(), kGestureCount, outs.data());
    PrototypeSquares(outs.data() + (neurons - net.OutputSize()) * fast::kBatchLanes, net.m_fHigh,
                     net.m_fLow, squares.data());
    CSquaresSum sum;
    // No pass advances this chain, so Finish adds all the squares itself.
    sum.Start(squares.data());
    return sum.Finish();
}

float RootMeanSquare(double sum, int outputs)
{
    // With 29 outputs the divisor is 841, so a sum of 8.41 gives 0.1.
    const int squares = outputs * outputs;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(squares)));
}

}  // namespace training
