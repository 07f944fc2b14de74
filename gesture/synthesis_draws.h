// The draws and plane vectors the stroke synthesis is made of (gestures and non-gestures
// alike): every draw comes from SynthesisDraw(), so a thread's own stream gives the same
// strokes whatever thread runs it.
#pragma once

#include <cmath>

#include "gesture/stroke_synthesis.h"

namespace synthesis {

inline constexpr double kInverseRandMax = 1.0 / 32767.0;

inline double Unit() { return SynthesisDraw() * kInverseRandMax; }
inline double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
inline double Symmetric(double half) { return Uniform(-half, half); }
inline double LogUniform(double lo, double hi)
{
    return lo * std::exp(std::log(hi / lo) * Unit());
}
inline bool Chance(double p) { return Unit() < p; }

struct CVec {
    double x = 0.0;
    double y = 0.0;
};
inline CVec operator+(CVec a, CVec b) { return {a.x + b.x, a.y + b.y}; }
inline CVec operator-(CVec a, CVec b) { return {a.x - b.x, a.y - b.y}; }
inline CVec operator*(double k, CVec a) { return {k * a.x, k * a.y}; }
inline double Length(CVec a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// The point at t (0 ... 1) of the quadratic curve from a through control to b.
inline CVec QuadraticPoint(CVec a, CVec control, CVec b, double t)
{
    const double u = 1.0 - t;
    return u * u * a + 2.0 * u * t * control + t * t * b;
}

}  // namespace synthesis
