#include "cli/stroke_parser.h"

#include <cerrno>
#include <charconv>
#include <cstdint>


namespace {

constexpr size_t kShownTokenBytes = 40;  // of a malformed token, in the message
constexpr size_t kMaxSpareCapacity = 4096;  // unused points a read line may keep
constexpr size_t kBytesPerPoint = 8;  // of a line, for a first guess of its points ("123,456 ")

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Parses a whole base-10 int32 from `text`, with an optional sign.
bool ParseCoordinate(std::string_view text, int32_t& value)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !IsDigit(text.front()))
            return false;  // "+-5" has two signs
    }
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Adds the point of one blank-separated token (the `pair`th of its line), or says why not.
bool AddToken(std::string_view token, size_t pair, PointVector& points, std::string& error)
{
    const size_t comma = token.find(',');
    CPoint p;
    if (token.find('\r') != std::string_view::npos) {
        error = "point " + std::to_string(pair) +
                " holds a carriage return (CR): a line ends at LF, CR LF or CR alone, never "
                "inside a stroke";
        return false;
    }
    if (comma == std::string_view::npos || !ParseCoordinate(token.substr(0, comma), p.x) ||
        !ParseCoordinate(token.substr(comma + 1), p.y)) {
        error = "point " + std::to_string(pair) + " is not an \"x,y\" pair of 32-bit integers: \"" +
                std::string(token.substr(0, kShownTokenBytes)) +
                (token.size() > kShownTokenBytes ? "...\"" : "\"");
        return false;
    }
    AddDistinctPoint(points, p);
    return true;
}

// Reads "-ddd" (at most 9 digits, so no overflow) at `pos` into `value`: the common form of a
// coordinate, whose value std::from_chars would give. False, with `pos` unspecified, for any
// other form; ParseCoordinate then decides.
bool TakePlainCoordinate(std::string_view line, size_t& pos, int32_t& value)
{
    constexpr size_t kMaxPlainDigits = 9;
    const bool negative = pos < line.size() && line[pos] == '-';
    pos += negative ? 1 : 0;
    const size_t first = pos;
    int32_t v = 0;
    while (pos < line.size() && IsDigit(line[pos]) && pos - first < kMaxPlainDigits)
        v = v * 10 + (line[pos++] - '0');
    if (pos == first || (pos < line.size() && IsDigit(line[pos])))
        return false;
    value = negative ? -v : v;
    return true;
}

// Reads a plain "x,y" token ending at a blank or the end of the line; false (nothing added,
// `pos` unchanged) for any other token.
bool TakePlainPoint(std::string_view line, size_t& pos, PointVector& points)
{
    size_t at = pos;
    CPoint p;
    if (!TakePlainCoordinate(line, at, p.x) || at == line.size() || line[at++] != ',' ||
        !TakePlainCoordinate(line, at, p.y) || (at < line.size() && !IsBlank(line[at])))
        return false;
    AddDistinctPoint(points, p);
    pos = at;
    return true;
}

}  // namespace

bool ParseStrokeLine(std::string_view line, PointVector& points, std::string& error)
{
    points.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    points.reserve(line.size() / kBytesPerPoint);
    size_t pos = 0;
    size_t pair = 0;
    while (true) {
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos == line.size())
            return true;
        ++pair;
        if (TakePlainPoint(line, pos, points))
            continue;
        size_t end = pos;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        if (!AddToken(line.substr(pos, end - pos), pair, points, error))
            return false;
        pos = end;
    }
}

CStrokeLine ReadStrokeLine(std::istream& in, PointVector& points, std::string& error)
{
    using Traits = std::istream::traits_type;
    points.clear();
    std::streambuf* buffer = in.rdbuf();
    std::string token;
    size_t pair = 0;
    bool any = false;     // a character of this line was read
    bool failed = false;  // the line is malformed; the rest is skipped
    while (true) {
        const Traits::int_type next = buffer->sbumpc();
        const bool end = Traits::eq_int_type(next, Traits::eof());
        const char c = end ? '\n' : Traits::to_char_type(next);
        const bool lineEnd = c == '\n' || c == '\r';
        if (!end)
            any = true;
        if (!failed && !token.empty() && (lineEnd || IsBlank(c))) {
            failed = !AddToken(token, ++pair, points, error);
            token.clear();
        }
        if (lineEnd) {
            if (c == '\r' && Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type('\n')))
                buffer->sbumpc();
            if (end) {
                in.setstate(std::ios::eofbit);
                if (!any)
                    return CStrokeLine::kEnd;
            }
            // A long line leaves up to half its buffer unused: give that back.
            if (points.capacity() - points.size() > kMaxSpareCapacity)
                points.shrink_to_fit();
            return failed ? CStrokeLine::kMalformed : CStrokeLine::kStroke;
        }
        if (!failed && !IsBlank(c))
            token += c;
    }
}
