// Fuzzes the command-line stroke reader: one line of "x,y" pairs. A line either parses into
// points with no consecutive duplicates and at most one point per blank-separated token, or
// is refused with a reason; a parsed stroke then goes down the whole recognition road
// (resampling with extreme coordinates, features, forward pass), where the features must be
// finite direction cosines and sines.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/stroke_parser.h"
#include "gesture/gesture_model.h"
#include "stroke/stroke_features.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

size_t CountTokens(std::string_view line)
{
    size_t tokens = 0;
    bool inToken = false;
    for (char c : line) {
        const bool blank = c == ' ' || c == '\t' || c == '\r';
        if (!blank && !inToken)
            ++tokens;
        inToken = !blank;
    }
    return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    PointVector points;
    std::string error;
    if (!ParseStrokeLine(line, points, error)) {
        Check(!error.empty());
        return 0;
    }
    Check(points.size() <= CountTokens(line));
    for (size_t i = 1; i < points.size(); ++i)
        Check(!(points[i] == points[i - 1]));

    CStrokeRecord stroke;
    stroke.m_points = points;
    stroke.m_nPoints = static_cast<int32_t>(points.size());
    if (!stroke.NormalizeStroke()) {
        Check(points.size() < 2);
        return 0;
    }
    Check(stroke.m_nPoints == kTargetPoints && stroke.m_features.size() == 32);
    for (int j = 0; j < 16; ++j) {
        const float c = stroke.m_features[j];
        const float s = stroke.m_features[16 + j];
        Check(std::isfinite(c) && std::isfinite(s) && std::fabs(c) <= 1.0f && std::fabs(s) <= 1.0f);
    }

    static const CNeuralNetwork net = MakeGestureNetwork();
    const auto id = RecognizePoints(net, points).Gesture();
    Check(id.has_value() && *id < 29);
    return 0;
}
