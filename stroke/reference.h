// The straightforward resampling: each split and each merge scans the whole stroke, and
// every insertion and removal moves the later points. It defines the result the fast
// NormalizeStroke must give, bit for bit, and stays as the tests' and benchmarks' reference.
#pragma once

#include "stroke/stroke_features.h"

namespace reference {

// CStrokeRecord::NormalizeStroke, in quadratic time.
bool NormalizeStroke(CStrokeRecord& stroke);

}  // namespace reference
