// Small vector helpers for the network's fast kernels (GCC vector extensions).
//
// Every lane performs exactly the IEEE operation the scalar code performs on its element,
// in the same order; nothing is contracted into FMA (-ffp-contract=off) or reassociated.
// The helpers are always inlined, so each kernel takes the instruction set of the function
// it is inlined into: one copy is compiled for baseline x86-64 (SSE2), one for AVX2.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "net/instruction_set.h"

// Every helper is inlined, so no vector crosses a call: the ABI notes do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define PLIMO_INLINE inline __attribute__((always_inline))
#define PLIMO_LAMBDA_INLINE __attribute__((always_inline))
// The AVX2 kernels may use FMA where an exact result does not depend on it (the vectorised
// exp); -ffp-contract=off still keeps the compiler from fusing anything by itself.
#define PLIMO_TARGET_AVX2 __attribute__((target("avx2,fma")))

namespace simd {

typedef float F8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));

constexpr size_t kFloatLanes = 8;   // floats in an F8
constexpr size_t kDoubleLanes = 4;  // doubles in a D4

PLIMO_INLINE F8 LoadF8(const float* p)
{
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PLIMO_INLINE void StoreF8(float* p, F8 v)
{
    std::memcpy(p, &v, sizeof v);
}

PLIMO_INLINE F4 LoadF4(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PLIMO_INLINE void StoreF4(float* p, F4 v)
{
    std::memcpy(p, &v, sizeof v);
}

PLIMO_INLINE D4 LoadD4(const double* p)
{
    D4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PLIMO_INLINE void StoreD4(double* p, D4 v)
{
    std::memcpy(p, &v, sizeof v);
}

PLIMO_INLINE F8 BroadcastF8(float x)
{
    return F8{x, x, x, x, x, x, x, x};
}

PLIMO_INLINE F4 BroadcastF4(float x)
{
    return F4{x, x, x, x};
}

PLIMO_INLINE D4 BroadcastD4(double x)
{
    return D4{x, x, x, x};
}

// Exact float -> double per lane, and double -> float rounded to nearest like a cast.
// (Widen is written lane by lane: GCC turns that into one vcvtps2pd with AVX, but
// __builtin_convertvector into two halves and an insert.)
PLIMO_INLINE D4 Widen(F4 v)
{
    return D4{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
              static_cast<double>(v[3])};
}

PLIMO_INLINE F4 Narrow(D4 v)
{
    return __builtin_convertvector(v, F4);
}

// Runs Kernel::Run<isa>(args...) compiled for the active instruction set `isa`. Kernel::Run
// and everything it calls are inlined, so each of the two functions below holds one copy of
// the kernel for its instruction set; a kernel may tell them apart by `isa` (if constexpr).
template <class Kernel, class... Args>
auto RunSse2(Args&&... args)
{
    return Kernel::template Run<Isa::kSse2>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
PLIMO_TARGET_AVX2 auto RunAvx2(Args&&... args)
{
    return Kernel::template Run<Isa::kAvx2>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
PLIMO_INLINE auto OnActiveIsa(Args&&... args)
{
    if (ActiveIsa() == Isa::kAvx2)
        return RunAvx2<Kernel>(std::forward<Args>(args)...);
    return RunSse2<Kernel>(std::forward<Args>(args)...);
}

// Pass::Run<isa, kUnitGain> as a kernel for OnActiveIsa.
template <class Pass, bool kUnitGain>
struct WithUnitGain {
    template <Isa kIsa, class... Args>
    PLIMO_INLINE static auto Run(Args&&... args)
    {
        return Pass::template Run<kIsa, kUnitGain>(std::forward<Args>(args)...);
    }
};

// Runs Pass::Run<isa, kUnitGain>(args...) for the active instruction set, kUnitGain telling
// whether `gain` is exactly 1 (the gain steps then change no bit and are left out): four
// copies of the pass, one chosen here.
template <class Pass, class... Args>
PLIMO_INLINE auto OnActiveIsaAndGain(float gain, Args&&... args)
{
    if (gain == 1.0f)
        return OnActiveIsa<WithUnitGain<Pass, true>>(std::forward<Args>(args)...);
    return OnActiveIsa<WithUnitGain<Pass, false>>(std::forward<Args>(args)...);
}

}  // namespace simd
