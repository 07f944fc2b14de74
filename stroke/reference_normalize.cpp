#include "stroke/reference.h"

#include "stroke/stroke_steps.h"

namespace {
constexpr double kShortestStart = 1000.0;  // a stroke of 1000-pixel segments merges segment 0
}  // namespace

namespace reference {

bool NormalizeStroke(CStrokeRecord& stroke)
{
    using stroke_steps::Midpoint;
    using stroke_steps::SegmentLength;
    const int32_t target = stroke.m_nTargetPoints;
    if (stroke.m_nPoints < 2 || target < 2)  // a target below 2 points has no segment
        return false;
    PointVector& points = stroke.m_points;

    stroke_steps::SplitLongest(stroke, target);

    while (stroke.m_nPoints > target) {  // merge the first of equal shortest segments
        double best = kShortestStart;
        int32_t idx = 0;
        for (int32_t i = 0; i <= stroke.m_nPoints - 2; ++i) {
            const double length = SegmentLength(points[i], points[i + 1]);
            if (length < best) {
                best = length;
                idx = i;
            }
        }
        points[idx + 1] = Midpoint(points[idx], points[idx + 1]);
        points.erase(points.begin() + idx);
        --stroke.m_nPoints;
    }

    stroke_steps::FillFeatures(stroke);
    return true;
}

}  // namespace reference
