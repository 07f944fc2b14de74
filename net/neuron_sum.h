// The steps of a neuron's sum as ForwardLayer takes them, for the vectorised kernels: each
// lane of an F8 is one sum, given exactly the float operations of the in-order code.
#pragma once

#include "net/simd.h"

namespace simd {

// s = s * gain; s = s / gain. Left out for a gain of exactly 1, where they change no bit
// (for another gain they can: the product is rounded before the division, see
// CNeuralNetwork::ForwardLayer).
template <bool kUnitGain, class S>
PLIMO_INLINE S GainSteps(S s, float gain)
{
    if constexpr (!kUnitGain) {
        s = s * gain;
        s = s / gain;
    }
    return s;
}

// t = (x * gain) * (w * gain); t = t / gain; s = t + s (just s = x * w + s for a gain of
// 1). s is an F8 of sums or one float sum; either of x and w may be one float for every lane.
template <bool kUnitGain, class S, class X, class W>
PLIMO_INLINE S AddInput(S s, X x, W w, float gain)
{
    if constexpr (kUnitGain) {
        return x * w + s;
    } else {
        auto t = (x * gain) * (w * gain);
        t = t / gain;
        return t + s;
    }
}

}  // namespace simd
