// Checks the vectorised logistic on random sums (run by hand, not in CI):
//
//   plimo_check_vector_logistic [COUNT (default 1e9)] [THREADS (default 4)]
//
// Draws COUNT sums, half uniform in [-20, 20] (where trained networks' sums lie), half
// uniform in [-90, 90] (past the vectorised range), with both instruction sets, and reports
// how many give another float than Logistic (must be 0), how many took the library's exp,
// and the largest relative error of the vectorised exp against the library's where it
// applies (it must stay below kExpBound, 2^-42, without FMA and kExpBoundFma, 2^-39, with).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "net/fast_net.h"
#include "net/neural_network.h"
#include "net/simd.h"
#include "net/vector_logistic.h"

namespace {

struct CTally {
    unsigned long long sums = 0, mismatches = 0, fallbacks = 0, outside = 0;
    double maxExpError = 0.0;
};

void Check(unsigned long long count, unsigned seed, CTally& tally)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<float> inner(-20.0f, 20.0f), outer(-90.0f, 90.0f);
    constexpr size_t kBatch = 4096;
    std::vector<float> sums(kBatch), out(kBatch);
    std::vector<double> x(kBatch), e(kBatch);
    for (unsigned long long done = 0; done < count; done += kBatch) {
        for (size_t i = 0; i < kBatch; ++i)
            sums[i] = i % 2 ? outer(random) : inner(random);
        tally.fallbacks += fast::LogisticMany(sums.data(), kBatch, out.data());
        size_t in = 0;
        for (size_t i = 0; i < kBatch; ++i) {
            tally.mismatches +=
                std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(Logistic(sums[i]));
            const double arg = -static_cast<double>(sums[i]);
            if (std::fabs(arg) <= simd::kVectorExpLimit)
                x[in++] = arg;
            else
                ++tally.outside;
        }
        fast::VectorExpMany(x.data(), in, e.data());
        for (size_t i = 0; i < in; ++i) {
            const double exact = std::exp(x[i]);
            tally.maxExpError = std::max(tally.maxExpError, std::fabs(e[i] - exact) / exact);
        }
        tally.sums += kBatch;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000ull;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
    int status = 0;
    for (simd::Isa isa : {simd::Isa::kSse2, simd::Isa::kAvx2}) {
        if (isa == simd::Isa::kAvx2 && !simd::Avx2Available())
            continue;
        simd::SelectIsa(isa);
        std::vector<CTally> tallies(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(Check, count / threads, 1000 + t, std::ref(tallies[t]));
        for (std::thread& t : pool)
            t.join();
        CTally all;
        for (const CTally& t : tallies) {
            all.sums += t.sums;
            all.mismatches += t.mismatches;
            all.fallbacks += t.fallbacks;
            all.outside += t.outside;
            all.maxExpError = std::max(all.maxExpError, t.maxExpError);
        }
        const double bound = isa == simd::Isa::kAvx2 ? simd::kExpBoundFma : simd::kExpBound;
        const unsigned long long inRange = all.sums - all.outside;
        const unsigned long long near = all.fallbacks - all.outside;
        std::printf("%s: %llu sums, %llu other floats; %llu outside the vectorised range; of the "
                    "%llu inside, %llu near a rounding boundary (%.2f per million) took the "
                    "library's exp; largest exp error %.3g = 2^%.2f (bound 2^%.0f)\n",
                    isa == simd::Isa::kAvx2 ? "AVX2+FMA" : "SSE2", all.sums, all.mismatches,
                    all.outside, inRange, near, 1e6 * double(near) / double(inRange),
                    all.maxExpError, std::log2(all.maxExpError), std::log2(bound));
        if (all.mismatches != 0 || all.maxExpError >= bound)
            status = 1;
    }
    return status;
}
