// The vectorised logistic gives the library's float for every sum a whole training run
// produces (the 7000-step run of the menu), with both instruction sets, and for the sums
// around its limits and rounding boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/reference.h"
#include "gesture/training_steps.h"
#include "net/fast_net.h"
#include "net/random_source.h"
#include "net/reference.h"
#include "net/simd.h"
#include "net/vector_logistic.h"
#include "net/tests/fast_test_support.h"

namespace {

std::vector<float>* g_pSums = nullptr;

float RecordingLogistic(float sum)
{
    g_pSums->push_back(sum);
    return Logistic(sum);
}

// Before each step, the run's prototype passes and the example's pass again, with an
// activation that notes every sum: every sum the run's logistic sees.
class CRecordingNetwork : public CNeuralNetwork {
public:
    CRecordingNetwork()
        : CNeuralNetwork(kGestureLayers, kFeatureCount, kHiddenUnits, kGestureCount)
    {
    }
    int GenerateExample(uint16_t iteration, FloatVector& input, FloatVector& target) override
    {
        CNeuralNetwork::GenerateExample(iteration, input, target);
        m_pfnActivation = RecordingLogistic;
        FloatVector in, out;
        for (GestureId g = 0; g < kGestureCount; ++g) {
            in.assign(training::PrototypeInput(g), training::PrototypeInput(g) + kFeatureCount);
            reference::Classify(*this, in, out);
        }
        reference::ForwardAll(*this, input, out);
        m_pfnActivation = Logistic;
        return 1;
    }
};

// Every distinct sum of the run (distinct bit patterns).
std::vector<float> RunSums()
{
    std::vector<float> sums;
    sums.reserve(12'810'000);
    g_pSums = &sums;
    RandomSource().Reset();
    CRecordingNetwork net;
    CNoChart surface;
    reference::Train(net, surface, kMenuTraining.iterations, kMenuTraining.rate,
                     kMenuTraining.momentum);
    g_pSums = nullptr;
    EXPECT_EQ(sums.size(), 7000u * 30 * 61);
    std::vector<uint32_t> bits(sums.size());
    std::transform(sums.begin(), sums.end(), bits.begin(),
                   [](float s) { return std::bit_cast<uint32_t>(s); });
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    std::vector<float> distinct(bits.size());
    std::transform(bits.begin(), bits.end(), distinct.begin(),
                   [](uint32_t b) { return std::bit_cast<float>(b); });
    return distinct;
}

// The sums whose vectorised logistic differs from Logistic's, by bits.
size_t Mismatches(const std::vector<float>& sums, size_t& fallbacks)
{
    std::vector<float> out(sums.size());
    fallbacks = fast::LogisticMany(sums.data(), sums.size(), out.data());
    size_t wrong = 0;
    for (size_t i = 0; i < sums.size(); ++i)
        wrong += std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(Logistic(sums[i]));
    return wrong;
}

class VectorLogisticTest : public CIsaTest {};

TEST_P(VectorLogisticTest, EverySumOfTheMenuRunGivesTheLibrarysFloat)
{
    static const std::vector<float> sums = RunSums();
    size_t fallbacks = 0;
    EXPECT_EQ(Mismatches(sums, fallbacks), 0u) << "of " << sums.size() << " distinct sums";
    RecordProperty("distinct_sums", static_cast<int>(sums.size()));
    RecordProperty("fallbacks", static_cast<int>(fallbacks));
}

TEST_P(VectorLogisticTest, LimitsSpecialValuesAndRoundingBoundaries)
{
    std::vector<float> sums = {0.0f, -0.0f, 1e-30f, -1e-30f, 79.99f, -79.99f, 80.0f, -80.0f,
                               80.01f, -80.01f, 87.0f, 88.8f, 103.9f, 104.0f, -200.0f, 745.2f,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
    // Every float in a few stretches.
    for (float start : {-0.5f, 3.0f, -36.7f, 17.0f}) {
        float s = start;
        for (int i = 0; i < 20000; ++i, s = std::nextafter(s, 100.0f))
            sums.push_back(s);
    }
    // Sums whose logistic, in double, lies near a float rounding boundary: within 4096 units
    // (both margins), the cases the vectorised exp must leave to the library, and out to
    // twice the wider FMA margin, where the vectorised result is taken just outside it.
    size_t nearBoundary = 0;
    float s = 0.1f;
    for (int i = 0; i < 4'000'000; ++i, s = std::nextafter(s, 100.0f)) {
        const double d = 1.0 / (std::exp(static_cast<double>(-s)) + 1.0);
        const int64_t low = static_cast<int64_t>(std::bit_cast<uint64_t>(d) & ((1u << 29) - 1));
        const int64_t fromMidpoint = std::abs(low - (int64_t{1} << 28));
        if (fromMidpoint < std::max<int64_t>(4096, 2 * simd::kMidpointMarginFma)) {
            sums.push_back(s);
            nearBoundary += fromMidpoint < 4096;
        }
    }
    EXPECT_GT(nearBoundary, 0u);
    size_t fallbacks = 0;
    EXPECT_EQ(Mismatches(sums, fallbacks), 0u);
    EXPECT_GE(fallbacks, nearBoundary);
    // Odd counts leave partial vectors at the end.
    for (size_t n = 1; n <= 9; ++n) {
        std::vector<float> head(sums.begin(), sums.begin() + static_cast<long>(n));
        EXPECT_EQ(Mismatches(head, fallbacks), 0u) << n;
    }
}

INSTANTIATE_ISA_SUITE(VectorLogisticTest);

}  // namespace
