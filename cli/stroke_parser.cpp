#include "cli/stroke_parser.h"

#include <cerrno>
#include <charconv>
#include <cstdint>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Parses a whole base-10 int32 from `text`.
bool ParseCoordinate(std::string_view text, int32_t& value)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseStrokeLine(std::string_view line, PointVector& points, std::string& error)
{
    points.clear();
    size_t pos = 0;
    size_t pair = 0;
    while (true) {
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos == line.size())
            return true;
        size_t end = pos;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        const std::string_view token = line.substr(pos, end - pos);
        ++pair;
        const size_t comma = token.find(',');
        CPoint p;
        if (comma == std::string_view::npos || !ParseCoordinate(token.substr(0, comma), p.x) ||
            !ParseCoordinate(token.substr(comma + 1), p.y)) {
            error = "point " + std::to_string(pair) + " is not an \"x,y\" pair of 32-bit integers: \"" +
                    std::string(token.substr(0, 40)) + (token.size() > 40 ? "...\"" : "\"");
            return false;
        }
        AddDistinctPoint(points, p);
        pos = end;
    }
}
