/*
 * Brings a short stroke up to the wanted number of points, and turns the finished points into
 * direction features. Both steps work in place on the same record and go by m_nPoints, not the
 * vector's size; callers split first, merge any excess, and fill the features last.
 */
#include "stroke/stroke_steps.h"

namespace stroke_steps {

void SplitLongest(CStrokeRecord& stroke, int32_t target)
{
    PointVector& points = stroke.m_points;
    while (stroke.m_nPoints < target) {  // split the first of equal longest segments
        // Starting at zero with a strict comparison, a stroke of only repeated points splits
        // segment 0. Points at x = 0, 10, 14 with target 5 become 0, 5, 10, 14, then 0, 2, 5, 10,
        // 14.
        double best = 0.0;
        int32_t idx = 0;
        for (int32_t i = 0; i <= stroke.m_nPoints - 2; ++i) {
            const double length = SegmentLength(points[i], points[i + 1]);
            if (length > best) {
                best = length;
                idx = i;
            }
        }
        points.insert(points.begin() + idx + 1, Midpoint(points[idx], points[idx + 1]));
        ++stroke.m_nPoints;
    }
}

void FillFeatures(CStrokeRecord& stroke)
{
    const PointVector& points = stroke.m_points;
    const int32_t segments = stroke.m_nPoints - 1;
    stroke.m_cosines.resize(segments);
    stroke.m_sines.resize(segments);
    for (int32_t j = 0; j < segments; ++j) {
        const int64_t dx = int64_t{points[j + 1].x} - points[j].x;
        const int64_t dy = int64_t{points[j + 1].y} - points[j].y;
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
            // The root loses the sign, so dx restores it: dx = -3, dy = 4 gives 0.8 and -0.6.
            if (dx < 0)
                sine = -sine;
        }
        stroke.m_cosines[j] = cosine;
        stroke.m_sines[j] = sine;
    }

    stroke.m_features = stroke.m_cosines;
    AppendVector(stroke.m_features, stroke.m_sines);
}

}  // namespace stroke_steps
