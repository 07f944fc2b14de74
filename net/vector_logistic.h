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
#pragma once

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

}  // namespace simd
