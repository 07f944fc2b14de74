// The logistic of four sums at once with a vectorised exp, giving exactly the float of
// Logistic (1 / (exp(-s) + 1) with the library's double exp, narrowed) for every lane.
//
// ExpD4 computes exp(x) for |x| <= kVectorExpLimit: x = n ln2 + r with n = round(x / ln2)
// and the two-part ln2 (n ln2hi is exact), |r| <= 0.35; exp(r) by its Taylor polynomial of
// degree 11 in Horner form; 2^n put into the exponent. Its relative error against exp(x):
//   reduction          |r error| <= 2^-53 |r| + |n| 2^-86         < 2^-54
//   truncation         0.35^12 / 12! * e^0.35                      < 2^-46.5
//   Horner, 11 steps   22 * 2^-53 * e^0.35 / e^-0.35               < 2^-47.4
// so below 2^-45.8 against the true value, and below kExpBound = 2^-42 against the
// library's exp (itself within one unit in the last place, 2^-52) with room to spare.
//
// The logistic's double d = 1 / (e + 1) then differs from the library's by at most
// kExpBound relative (the + 1 only shrinks the relative difference) plus one rounding of
// the sum and one of the quotient on each side (2^-51 together): at most
// 2 (2^-42 + 2^-51) * 2^52 = 2052 units of d's last place. Narrowing to float rounds at the
// midpoints between floats, where d's 29 bits below float precision are 2^28; a lane whose
// d is more than kMidpointMargin (4096) units away from such a midpoint therefore narrows
// to the library's float. Lanes nearer (about 15 in a million), lanes outside the range
// (or NaN) take the library's exp instead.
//
// With FMA (the AVX2 kernels), LogisticFmaD4s takes exp(-s) of the float sums s themselves
// (ExpNegFmaD4s), |s| <= kVectorExpLimit, R = 0.3466:
//   n = round(-s / ln2) by one fused step onto the grid of 1.5 * 2^52 (|n| <= 116), and
//   t = s + n ln2 = -r by one more, with ln2 rounded to double: |r| <= ln2/2 (1 + 2^-44) and
//   |t - (-r)| <= 116 |ln2 - ln2d| + 2^-53 R < 116 * 2^-55.3 + 2^-54.5 < 2^-48.2, so a relative
//   error of exp below 2^-48.1, and |t| < R;
//   exp(r) by P, the Taylor polynomial of degree 11 economised to degree 8: its terms of
//   degree 11, 10 and 9 replaced by their Chebyshev expansions on [-R, R] less the top
//   T_k(r/R) (exact rationals, each dropped T_k changes P by at most its coefficient),
//   then the coefficients rounded to double:
//     Taylor remainder R^12 / 12! * e^R                                    < 8.9e-15
//     the dropped Chebyshev terms together                                 < 7.93e-13
//     coefficients rounded, sum |c_k| R^k 2^-53 <= e^R 2^-53              < 1.7e-16
//   so |P(r) - e^r| < 8.03e-13, relative to e^r >= e^-R: below 1.14e-12 = 2^-39.67;
//   P by 8 fused Horner steps (p = c - p t), one rounding each, the k-th weighted by
//   |t|^k: at most 8 * 2^-53 * e^R absolute, 8 * 2^-53 * e^2R < 2^-48.9 relative;
//   2^n added into the exponent field by an integer addition: exact (normal results).
// So below 2^-39.66 against the true value and below kExpBoundFma = 2^-39 against the
// library's (within 2^-52). The logistic's d = 1 / (e + 1) then differs from the library's
// by at most (2^-39 + 2^-51) * 2^53 = 16388 units of its last place, and lanes more than
// kMidpointMarginFma (32768) units from a float midpoint narrow to the library's float
// (100 to 125 lanes in a million take the library's exp). The range test is made on the
// floats: the limit is a float, so it is the same test as on the widened sums.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "net/neural_network.h"
#include "net/simd.h"

namespace simd {

typedef int64_t I4 __attribute__((vector_size(32)));

constexpr double kVectorExpLimit = 80.0;  // d stays a normal float: 1/(e^80+1) > 2^-126
constexpr double kExpBound = 0x1p-42;
constexpr int64_t kMidpointMargin = 4096;

// exp of kGroups vectors at once (independent chains, so they overlap in the pipeline).
template <int kGroups>
PLIMO_INLINE void ExpD4s(const D4 (&x)[kGroups], D4 (&e)[kGroups])
{
    const D4 shifter = BroadcastD4(0x1.8p52);  // adding it rounds to an integer
    I4 shift;
    __builtin_memcpy(&shift, &shifter, sizeof shift);
    constexpr double kCoefficients[] = {
        1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
        1.0 / 24.0,      1.0 / 6.0,      0.5,           1.0,          1.0};  // 1/10! ... 1/0!
    D4 r[kGroups], p[kGroups], kn[kGroups];
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g) {
        kn[g] = x[g] * 1.4426950408889634 + shifter;  // n + shifter, n = round(x / ln2)
        const D4 n = kn[g] - shifter;
        r[g] = (x[g] - n * 0x1.62e42fee00000p-1) - n * 0x1.a39ef35793c76p-33;
        p[g] = BroadcastD4(1.0 / 39916800.0);  // 1/11!
    }
    #pragma GCC unroll 16
    for (double c : kCoefficients)
        #pragma GCC unroll 16
        for (int g = 0; g < kGroups; ++g)
            p[g] = p[g] * r[g] + c;
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g) {
        I4 bits;
        __builtin_memcpy(&bits, &kn[g], sizeof bits);
        const I4 exponent = (bits - shift + 1023) << 52;  // 2^n
        D4 scale;
        __builtin_memcpy(&scale, &exponent, sizeof scale);
        e[g] = p[g] * scale;
    }
}

PLIMO_INLINE D4 ExpD4(D4 x)
{
    const D4 in[1] = {x};
    D4 out[1];
    ExpD4s<1>(in, out);
    return out[0];
}

// out[0 .. 4 kGroups) = Logistic(sums[0 .. 4 kGroups)), bit for bit. Returns how many lanes
// took the library's exp.
template <int kGroups>
PLIMO_INLINE int LogisticF4s(const float* sums, float* out)
{
    const D4 one = BroadcastD4(1.0);
    D4 x[kGroups], e[kGroups];
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g)
        x[g] = Widen(-LoadF4(sums + 4 * g));
    ExpD4s<kGroups>(x, e);
    I4 fallback[kGroups];
    I4 any = {0, 0, 0, 0};
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g) {
        const D4 d = one / (e[g] + one);
        StoreF4(out + 4 * g, Narrow(d));
        I4 bits;
        __builtin_memcpy(&bits, &d, sizeof bits);
        const I4 fromMidpoint = (bits & ((int64_t{1} << 29) - 1)) - (int64_t{1} << 28);
        const I4 nearMidpoint =
            (fromMidpoint < kMidpointMargin) & (fromMidpoint > -kMidpointMargin);
        // Out of range, infinite or NaN: !(|x| <= limit).
        const I4 outside = ~((x[g] <= kVectorExpLimit) & (x[g] >= -kVectorExpLimit));
        fallback[g] = nearMidpoint | outside;
        any |= fallback[g];
    }
    if ((any[0] | any[1] | any[2] | any[3]) == 0)
        return 0;
    int fallbacks = 0;
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g)
        #pragma GCC unroll 16
        for (int j = 0; j < 4; ++j)
            if (fallback[g][j]) {
                out[4 * g + j] = Logistic(sums[4 * g + j]);
                ++fallbacks;
            }
    return fallbacks;
}

PLIMO_INLINE int LogisticF4(const float* sums, float* out)
{
    return LogisticF4s<1>(sums, out);
}

#define PLIMO_TARGET_FMA __attribute__((target("avx2,fma")))
#define PLIMO_FMA_INLINE PLIMO_TARGET_FMA inline __attribute__((always_inline))

constexpr double kExpBoundFma = 0x1p-39;
constexpr int64_t kMidpointMarginFma = 32768;

// exp(-s[g]) for |s[g]| <= kVectorExpLimit, with FMA (see the bound above); the groups go
// through each stage together, so that their chains overlap. Taking the sums themselves (not
// their negation) saves a step: with t = -r, each Horner step p = p r + c is p = c - p t, and
// negating an operand of a correctly rounded operation negates its result exactly.
template <int kGroups>
PLIMO_FMA_INLINE void ExpNegFmaD4s(const __m256d (&s)[kGroups], __m256d (&e)[kGroups])
{
    const __m256d shifter = _mm256_set1_pd(0x1.8p52);  // adding it rounds to an integer
    __m256d kn[kGroups], t[kGroups], p[kGroups];
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g) {
        // n + shifter, n = round(-s / ln2); t = s + n ln2 = -r, in one rounding.
        kn[g] = _mm256_fnmadd_pd(s[g], _mm256_set1_pd(0x1.71547652b82fep+0), shifter);
        const __m256d n = _mm256_sub_pd(kn[g], shifter);
        t[g] = _mm256_fmadd_pd(n, _mm256_set1_pd(0x1.62e42fefa39efp-1), s[g]);
    }
    // The economised polynomial, highest coefficient first, the groups a step at a time.
    constexpr double kCoefficients[] = {
        0x1.a17d780f3bff9p-16, 0x1.a1aa91ac42e84p-13, 0x1.6c162bf6d86dap-10,
        0x1.111080a037c95p-7,  0x1.55555588a1db1p-5,  0x1.555555a2796b0p-3,
        0x1.ffffffffe7598p-2,  0x1.ffffffffd382cp-1,  0x1.000000000003dp+0};  // c8 ... c0
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g)
        p[g] = _mm256_fnmadd_pd(_mm256_set1_pd(kCoefficients[0]), t[g],
                                _mm256_set1_pd(kCoefficients[1]));
    #pragma GCC unroll 16
    for (int c = 2; c < 9; ++c)
        #pragma GCC unroll 16
        for (int g = 0; g < kGroups; ++g)
            p[g] = _mm256_fnmadd_pd(p[g], t[g], _mm256_set1_pd(kCoefficients[c]));
    // 2^n: the low bits of kn hold n, so shifting them into the exponent field adds n to it.
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g) {
        const __m256i scale = _mm256_slli_epi64(_mm256_castpd_si256(kn[g]), 52);
        e[g] = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p[g]), scale));
    }
}

// exp(x) for |x| <= kVectorExpLimit, with FMA: exp(-s) of s = -x (an exact negation).
PLIMO_FMA_INLINE __m256d ExpFmaD4(__m256d x)
{
    const __m256d in[1] = {_mm256_xor_pd(x, _mm256_set1_pd(-0.0))};
    __m256d out[1];
    ExpNegFmaD4s<1>(in, out);
    return out[0];
}

// out[0 .. 4 kGroups) = Logistic(sums[0 .. 4 kGroups)), bit for bit, with FMA. Returns a bit
// mask of the lanes that took the library's exp.
template <int kGroups>
PLIMO_FMA_INLINE unsigned LogisticFmaD4s(const float* sums, float* out)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256i margin = _mm256_set1_epi64x((int64_t{1} << 28) + kMidpointMarginFma);
    const __m256i low29 = _mm256_set1_epi64x((int64_t{1} << 29) - 1);
    const __m256i width = _mm256_set1_epi64x(2 * kMidpointMarginFma);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MAX));
    const __m256 limit = _mm256_set1_ps(static_cast<float>(kVectorExpLimit));
    __m256d s[kGroups], e[kGroups];
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g)
        s[g] = _mm256_cvtps_pd(_mm_loadu_ps(sums + 4 * g));
    ExpNegFmaD4s<kGroups>(s, e);
    // Out of range, infinite or NaN: !(|s| <= limit), eight floats at a time (the limit is a
    // float, so the test in float is the test in double).
    unsigned fallback = 0;
    #pragma GCC unroll 16
    for (int g = 0; g + 1 < kGroups; g += 2) {
        const __m256 a = _mm256_and_ps(_mm256_loadu_ps(sums + 4 * g), magnitude);
        const int lanes = _mm256_movemask_ps(_mm256_cmp_ps(a, limit, _CMP_NLE_UQ));
        fallback |= static_cast<unsigned>(lanes) << (4 * g);
    }
    if constexpr (kGroups % 2 != 0) {
        constexpr int g = kGroups - 1;
        const __m128 a = _mm_and_ps(_mm_loadu_ps(sums + 4 * g), _mm256_castps256_ps128(magnitude));
        const int lanes = _mm_movemask_ps(_mm_cmpnle_ps(a, _mm256_castps256_ps128(limit)));
        fallback |= static_cast<unsigned>(lanes) << (4 * g);
    }
    #pragma GCC unroll 16
    for (int g = 0; g < kGroups; ++g) {
        const __m256d d = _mm256_div_pd(one, _mm256_add_pd(e[g], one));
        _mm_storeu_ps(out + 4 * g, _mm256_cvtpd_ps(d));
        // Within the margin of a midpoint: low29(d + 2^28 + margin) < 2 margin.
        const __m256i t = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(d), margin), low29);
        const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(width, t)));
        fallback |= static_cast<unsigned>(lanes) << (4 * g);
    }
    if (fallback != 0) {
        for (int j = 0; j < 4 * kGroups; ++j)
            if (fallback >> j & 1)
                out[j] = Logistic(sums[j]);
    }
    return fallback;
}

}  // namespace simd
