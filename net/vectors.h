// Growable arrays shared by the whole recogniser.
#pragma once

#include <cstdint>
#include <vector>

// A growable array of 32-bit floats: resizing keeps existing values and zero-fills new
// entries; assignment copies size and values.
using FloatVector = std::vector<float>;

// Appends the values of `tail` at the end of `v`.
inline void AppendVector(FloatVector& v, const FloatVector& tail)
{
    v.insert(v.end(), tail.begin(), tail.end());
}

// Inserts the values of `head` at position 0 of `v`, moving the existing values up.
inline void PrependVector(FloatVector& v, const FloatVector& head)
{
    v.insert(v.begin(), head.begin(), head.end());
}

// A point in client coordinates: x to the right, y downwards.
struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const CPoint&, const CPoint&) = default;
};

// A growable array of points; resizing zero-fills new points.
using PointVector = std::vector<CPoint>;
