// Fuzzes the command-line stroke reader: one line of "x,y" pairs. A line either parses into
// points with no consecutive duplicates and at most one point per blank-separated token, or
// is refused with a reason; a parsed stroke then goes down the whole recognition road
// (resampling with extreme coordinates, features, forward pass), where the features must be
// finite direction cosines and sines.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sstream>
#include <string_view>

#include "cli/stroke_parser.h"
#include "cli/terminal_text.h"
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
    // Whatever the bytes, nothing escaped for the terminal holds a control character.
    for (const char c : EscapeControls(line))
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);

    PointVector points;
    std::string error;
    const bool parsed = ParseStrokeLine(line, points, error);
    // Read from a stream, a line without line ends parses the same.
    if (line.find_first_of("\r\n") == std::string_view::npos && !line.empty()) {
        std::istringstream in{std::string(line)};
        PointVector streamed;
        std::string streamError;
        const CStrokeLine read = ReadStrokeLine(in, streamed, streamError);
        Check(read == (parsed ? CStrokeLine::kStroke : CStrokeLine::kMalformed));
        Check(!parsed || streamed == points);
        Check(parsed || streamError == error);
        Check(ReadStrokeLine(in, streamed, streamError) == CStrokeLine::kEnd);
    }
    if (!parsed) {
        Check(!error.empty());
        return 0;
    }
    Check(points.size() <= CountTokens(line));
    // Only a line's last character may be a CR: one inside would merge two strokes.
    const size_t cr = line.find('\r');
    Check(cr == std::string_view::npos || cr + 1 == line.size());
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
    // with rejection on: the same gesture or none, from finite measures of the raw points
    const CRecognition rejecting = RecognizePoints(net, points, true);
    Check(rejecting.id == *id);
    const CRejectionMeasures m =
        MeasureForRejection(rejecting, points.data(), points.size(), stroke.m_features);
    Check(std::isfinite(m.warp) && std::isfinite(m.even) && m.crossings >= 0 &&
          std::isfinite(RecognitionConfidence(m)));
    return 0;
}
