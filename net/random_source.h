// The system's single pseudo-random source.
#pragma once

#include <cstdint>

// The ISO C standard's example generator: 32-bit state starting at 1, 15-bit results.
// It is never seeded, so every run of the program draws the same sequence on every
// machine. The whole system draws from the one instance returned by RandomSource().
class CRandomSource {
public:
    static constexpr int kMax = 32767;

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

    uint64_t Draws() const { return m_nDraws; }  // draws since the start state
    uint32_t State() const { return m_state; }

private:
    uint32_t m_state = 1;
    uint64_t m_nDraws = 0;
};

// The one random source of the process.
CRandomSource& RandomSource();
