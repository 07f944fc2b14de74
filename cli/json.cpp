/*
 * Builds JSON text piece by piece, with no document tree behind it. JsonString and JsonFloat turn
 * single values into valid JSON; the CJsonObject overloads convert their argument and pass through
 * Raw, which alone writes the commas and colons. RecognitionJson uses these to describe one
 * recognition as an object with the same keys whether or not a gesture was found.
 */
#include "cli/json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "gesture/gesture_model.h"
#include "gesture/gestures.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence starting at text[i], or 0 when there is none
// (RFC 3629: no overlong forms, no surrogates, nothing beyond U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // Some lead bytes narrow this range: E0 80 80 is refused because 80 lies below A0.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below
        if (lead == 0xED)
            high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong below
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF above
    } else {
        // Continuation bytes (80 to BF) cannot start a sequence; C0 and C1 would be overlong, and
        // F5 upwards lies beyond U+10FFFF.
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a cut-off
    // sequence.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    // The loop has no step of its own; each branch moves `i` past the bytes it used.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* named = c == '"'    ? "\\\""
                            : c == '\\' ? "\\\\"
                            : c == '\n' ? "\\n"
                            : c == '\r' ? "\\r"
                            : c == '\t' ? "\\t"
                                        : nullptr;
        if (named) {
            out += named;
            ++i;
            continue;
        }
        // C0 controls, DEL and the C1 controls U+0080 ... U+009F (which some terminals obey)
        // are written as \u escapes.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            i += 2;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, i);
        // Moves on by a single byte, so valid text after a bad one is kept. A sequence cut to E2
        // 82 at the end gives two replacement characters.
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, so these become null. Nine significant digits are enough to read
// the same float back: 0.1f is written as 0.100000001.
std::string JsonFloat(float value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// `json` is inserted unchecked and must be one complete JSON value. A key added twice appears
// twice. Returning the object allows chained calls.
CJsonObject& CJsonObject::Raw(std::string_view key, const std::string& json)
{
    if (!m_members.empty())
        m_members += ',';
    m_members += JsonString(key);
    m_members += ':';
    m_members += json;
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, std::string_view text)
{
    return Raw(key, JsonString(text));
}

// Without this overload a string literal would choose the bool one, since pointer to bool is a
// built-in conversion and string_view is not. A null pointer becomes JSON null.
CJsonObject& CJsonObject::Add(std::string_view key, const char* text)
{
    return text ? Raw(key, JsonString(text)) : AddNull(key);
}

CJsonObject& CJsonObject::Add(std::string_view key, long number)
{
    return Raw(key, std::to_string(number));
}

CJsonObject& CJsonObject::Add(std::string_view key, float number)
{
    return Raw(key, JsonFloat(number));
}

CJsonObject& CJsonObject::Add(std::string_view key, bool value)
{
    return Raw(key, value ? "true" : "false");
}

CJsonObject& CJsonObject::AddNull(std::string_view key) { return Raw(key, "null"); }

// An empty vector gives [].
CJsonObject& CJsonObject::Add(std::string_view key, const std::vector<std::string>& texts)
{
    std::string list = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        list += (i ? "," : "") + JsonString(texts[i]);
    return Raw(key, list + "]");
}

std::string RecognitionJson(long line, const CRecognition& r)
{
    CJsonObject object;
    object.Add("line", line);
    // A negative id means that there is no gesture to look up, so GestureName is not called.
    if (r.id < 0) {
        object.AddNull("name").AddNull("id").AddNull("best").AddNull("second");
        object.Add("rejected", true);
    } else {
        // long{} selects the long overload; an int would fit long, float and bool equally well.
        // `rejected` may be true here too, with the name and scores still given.
        object.Add("name", GestureName(r.id)).Add("id", long{r.id}).Add("best", r.best);
        object.Add("second", r.second).Add("rejected", r.rejected);
    }
    return object.Text();
}
