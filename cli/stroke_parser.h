// Reading strokes given as text: one stroke per line, "x,y x,y ...".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/vectors.h"
#include "stroke/stroke_features.h"

// Parses one line of integer "x,y" pairs separated by blanks into `points`, dropping
// consecutive duplicate points as the view does (a move to the same position adds nothing).
// An empty or blank line is an empty stroke. On malformed input returns false and says why
// in `error` (points is then unspecified).
bool ParseStrokeLine(std::string_view line, PointVector& points, std::string& error);

