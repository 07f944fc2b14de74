#include "stroke/stroke_features.h"

#include <cmath>

namespace {

constexpr double kShortestStart = 1000.0;  // a stroke of 1000-pixel segments merges segment 0

// Coordinates are widened so that no difference, sum or square can overflow; for window
// coordinates this gives exactly the 32-bit results.
double SegmentLength(const CPoint& a, const CPoint& b)
{
    const double dx = static_cast<double>(int64_t{a.x} - b.x);
    const double dy = static_cast<double>(int64_t{a.y} - b.y);
    return std::sqrt(std::pow(dx, 2.0) + std::pow(dy, 2.0));
}

// Midpoint with division truncating toward zero.
CPoint Midpoint(const CPoint& a, const CPoint& b)
{
    return {static_cast<int32_t>((int64_t{a.x} + b.x) / 2),
            static_cast<int32_t>((int64_t{a.y} + b.y) / 2)};
}

}  // namespace

bool CStrokeRecord::NormalizeStroke()
{
    if (m_nPoints < 2)
        return false;
    const int32_t target = m_nTargetPoints;

    while (m_nPoints < target) {  // split the first of equal longest segments
        double best = 0.0;
        int32_t idx = 0;
        for (int32_t i = 0; i <= m_nPoints - 2; ++i) {
            const double length = SegmentLength(m_points[i], m_points[i + 1]);
            if (length > best) {
                best = length;
                idx = i;
            }
        }
        m_points.insert(m_points.begin() + idx + 1, Midpoint(m_points[idx], m_points[idx + 1]));
        ++m_nPoints;
    }

    while (m_nPoints > target) {  // merge the first of equal shortest segments
        double best = kShortestStart;
        int32_t idx = 0;
        for (int32_t i = 0; i <= m_nPoints - 2; ++i) {
            const double length = SegmentLength(m_points[i], m_points[i + 1]);
            if (length < best) {
                best = length;
                idx = i;
            }
        }
        m_points[idx + 1] = Midpoint(m_points[idx], m_points[idx + 1]);
        m_points.erase(m_points.begin() + idx);
        --m_nPoints;
    }

    const int32_t segments = m_nPoints - 1;
    m_cosines.resize(segments);
    m_sines.resize(segments);
    for (int32_t j = 0; j < segments; ++j) {
        const int64_t dx = int64_t{m_points[j + 1].x} - m_points[j].x;
        const int64_t dy = int64_t{m_points[j + 1].y} - m_points[j].y;
        float cosine = 1.0f;  // a zero-length segment counts as pointing down
        float sine = 0.0f;
        if (dx != 0 || dy != 0) {
            // Squares and their sum are exact in double wherever the 32-bit integer sum is.
            const double wx = static_cast<double>(dx);
            const double wy = static_cast<double>(dy);
            const double length = std::sqrt(wy * wy + wx * wx);
            cosine = static_cast<float>(static_cast<double>(dy) / length);
            const float squared = cosine * cosine;
            sine = static_cast<float>(std::sqrt(1.0 - static_cast<double>(squared)));
            if (dx < 0)
                sine = -sine;
        }
        m_cosines[j] = cosine;
        m_sines[j] = sine;
    }

    m_features = m_cosines;
    AppendVector(m_features, m_sines);
    return true;
}
