// Resampling a pen stroke to 17 points and describing its 16 segments by direction.
#pragma once

#include <cstdint>

#include "net/vectors.h"

constexpr uint16_t kTargetPoints = 17;  // resampled points (16 segments)

// The stroke record: the raw points of one stroke and, after NormalizeStroke, its
// direction features. The recognition view holds these fields as its own.
struct CStrokeRecord {
    PointVector m_points;              // stroke points, resampled in place
    int32_t m_nPoints = 0;             // valid points in m_points; 17 after success
    uint16_t m_nTargetPoints = kTargetPoints;
    FloatVector m_cosines = FloatVector(16);   // per-segment downward component
    FloatVector m_sines = FloatVector(16);     // per-segment rightward component
    FloatVector m_features = FloatVector(32);  // m_cosines then m_sines

    // Resamples to m_nTargetPoints points by splitting the longest or merging the shortest
    // segment, then fills the features. Returns 0 (and changes nothing) for fewer than two
    // points or a target of fewer than two points, 1 otherwise.
    bool NormalizeStroke();
};

// Appends `p` unless it equals the last point: the view's rule for pen moves (a move to the
// same position adds nothing).
void AddDistinctPoint(PointVector& points, const CPoint& p);
