// Helpers of the tests that hold the fast kernels to the in-order reference.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "net/instruction_set.h"
#include "net/vectors.h"

// Bit patterns, so that -0.0 against 0.0 and NaN payloads count as differences.
inline std::vector<uint32_t> Bits(const FloatVector& v)
{
    std::vector<uint32_t> bits;
    bits.reserve(v.size());
    for (float f : v)
        bits.push_back(std::bit_cast<uint32_t>(f));
    return bits;
}

// A test suite run once per instruction set of the kernels (INSTANTIATE_ISA_SUITE); AVX2 is
// skipped on a processor without it. The best instruction set is selected again after.
class CIsaTest : public ::testing::TestWithParam<simd::Isa> {
protected:
    void SetUp() override
    {
        if (GetParam() == simd::Isa::kAvx2 && !simd::Avx2Available())
            GTEST_SKIP() << "no AVX2 on this processor";
        simd::SelectIsa(GetParam());
    }
    void TearDown() override
    {
        simd::SelectIsa(simd::Avx2Available() ? simd::Isa::kAvx2 : simd::Isa::kSse2);
    }
};

inline std::string IsaName(const ::testing::TestParamInfo<simd::Isa>& info)
{
    return info.param == simd::Isa::kAvx2 ? "Avx2" : "Sse2";
}

#define INSTANTIATE_ISA_SUITE(suite)                                                          \
    INSTANTIATE_TEST_SUITE_P(Isa, suite,                                                      \
                             ::testing::Values(simd::Isa::kSse2, simd::Isa::kAvx2), IsaName)
