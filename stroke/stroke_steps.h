// Steps of NormalizeStroke shared by the fast resampling and the in-order one.
#pragma once

#include <cmath>
#include <cstdint>

#include "stroke/stroke_features.h"

namespace stroke_steps {

// Coordinates are widened so that no difference, sum or square can overflow; for window
// coordinates this gives exactly the 32-bit results.
inline double SegmentLength(const CPoint& a, const CPoint& b)
{
    const double dx = static_cast<double>(int64_t{a.x} - b.x);
    const double dy = static_cast<double>(int64_t{a.y} - b.y);
    return std::sqrt(std::pow(dx, 2.0) + std::pow(dy, 2.0));
}

// Midpoint with division truncating toward zero.
inline CPoint Midpoint(const CPoint& a, const CPoint& b)
{
    return {static_cast<int32_t>((int64_t{a.x} + b.x) / 2),
            static_cast<int32_t>((int64_t{a.y} + b.y) / 2)};
}

// While there are fewer than `target` points: insert the midpoint of the first of equal
// longest segments. (At most target - 2 insertions, each a scan of fewer than target points.)
void SplitLongest(CStrokeRecord& stroke, int32_t target);

// The direction cosine and sine of every segment, then m_features = cosines, sines.
void FillFeatures(CStrokeRecord& stroke);

}  // namespace stroke_steps
