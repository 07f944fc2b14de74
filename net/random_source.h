// The system's single pseudo-random source.
#pragma once

#include <cstdint>

// The ISO C standard's example generator: 32-bit state starting at 1, 15-bit results.
// It is never seeded, so every run of the program draws the same sequence on every
// machine. The whole system draws from the one instance returned by RandomSource().
class CRandomSource {
public:
    static constexpr int kMax = 32767;

    // A source at `state` of the same sequence (State() of another source, say).
    explicit CRandomSource(uint32_t state = 1) : m_state(state) {}

    // Next integer in 0 ... 32767.
    int Next()
    {
        m_state = m_state * 1103515245u + 12345u;
        ++m_nDraws;
        return static_cast<int>((m_state / 65536u) % 32768u);
    }

    // Back to the start state (a fresh process); for tools and tests that need a fresh run.
    void Reset()
    {
        m_state = 1;
        m_nDraws = 0;
    }

    // Moves `steps` draws ahead at once, as `steps` calls of Next would, without drawing.
    void Skip(uint64_t steps)
    {
        uint32_t a = 1103515245u, c = 12345u;  // one step: state -> a * state + c
        uint32_t skipA = 1u, skipC = 0u;       // the steps taken so far
        for (uint64_t n = steps; n != 0; n >>= 1) {
            if (n & 1u) {
                skipA *= a;
                skipC = skipC * a + c;
            }
            c *= a + 1u;  // the step squared: two steps at once
            a *= a;
        }
        m_state = skipA * m_state + skipC;
        m_nDraws += steps;
    }

    uint64_t Draws() const { return m_nDraws; }  // draws since the start state
    uint32_t State() const { return m_state; }

private:
    uint32_t m_state = 1;
    uint64_t m_nDraws = 0;
};

// The one random source of the process.
CRandomSource& RandomSource();
