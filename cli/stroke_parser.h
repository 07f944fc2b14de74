// Reading strokes given as text: one stroke per line, "x,y x,y ...".
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "net/vectors.h"
#include "stroke/stroke_features.h"

// Parses one line of integer "x,y" pairs separated by blanks (spaces, tabs) into `points`,
// dropping consecutive duplicate points as the view does (a move to the same position adds
// nothing). An empty or blank line is an empty stroke; one CR at the very end (of a CR LF
// line end) is ignored, a CR anywhere else is refused. On malformed input returns false and
// says why in `error` (points is then unspecified).
bool ParseStrokeLine(std::string_view line, PointVector& points, std::string& error);

// What ReadStrokeLine found.
enum class CStrokeLine {
    kStroke,     // a line, parsed into `points`
    kEnd,        // the input was exhausted before a line began
    kMalformed,  // a line that is not a stroke; `error` says why, the rest was skipped
};

// Reads the next line of `in` and parses it as ParseStrokeLine does, without holding the
// line's text: memory is the points and the longest token. A line ends at LF, at CR LF or
// at a lone CR (old Mac text), or at the end of the input.
CStrokeLine ReadStrokeLine(std::istream& in, PointVector& points, std::string& error);
