// Steering the system's random source in tests: find where in its fixed sequence the next
// draws have the values a case needs, then move the one source there.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "net/random_source.h"

// Number of draws from the start state after which the following draws satisfy `wanted`,
// one predicate per draw, in order.
inline uint64_t FindDrawPosition(const std::vector<std::function<bool(int)>>& wanted,
                                 uint64_t limit = 100'000'000)
{
    CRandomSource position;  // a private copy at the start state
    for (uint64_t n = 0; n < limit; ++n) {
        CRandomSource probe = position;
        bool all = true;
        for (const auto& accept : wanted)
            if (!accept(probe.Next())) {
                all = false;
                break;
            }
        if (all)
            return n;
        position.Next();
    }
    throw std::runtime_error("no such draws in the first part of the sequence");
}

// Puts the system's random source `draws` draws past its start state.
inline void SteerRandomSource(uint64_t draws)
{
    RandomSource().Reset();
    for (uint64_t i = 0; i < draws; ++i)
        RandomSource().Next();
}
