/*
 * Walks the text from front to back and decides at each position whether to copy it or write it as
 * \xNN. EscapeControls judges ASCII by itself and asks Utf8Length about the rest, so a byte
 * 0x80-0x9f inside a valid sequence is kept while the same byte alone is escaped. Nothing is kept
 * between calls, and the input need not be valid UTF-8.
 */
#include "cli/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 if it is not one.
size_t Utf8Length(std::string_view s)
{
    // `s` must not be empty, since its first byte is read unchecked; EscapeControls calls this
    // only while text is left.
    const auto c0 = static_cast<unsigned char>(s[0]);
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    if (c0 >= 0xc2 && c0 <= 0xdf) {
        length = 2;
    } else if (c0 >= 0xe0 && c0 <= 0xef) {
        length = 3;
        if (c0 == 0xe0)
            low = 0xa0;  // no overlong forms
        if (c0 == 0xed)
            high = 0x9f;  // no surrogates
    } else if (c0 >= 0xf0 && c0 <= 0xf4) {
        length = 4;
        if (c0 == 0xf0)
            low = 0x90;
        if (c0 == 0xf4)
            high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    const auto c1 = static_cast<unsigned char>(s[1]);
    if (c1 < low || c1 > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<unsigned char>(s[i])))
            return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned value)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", value);
    out += hex;
}

}  // namespace

std::string EscapeControls(std::string_view text, std::string_view keep)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c < 0x80) {
            if ((c < 0x20 || c == 0x7f) && keep.find(static_cast<char>(c)) == keep.npos)
                AppendEscaped(out, c);
            else
                out += static_cast<char>(c);
            text.remove_prefix(1);
            continue;
        }
        const size_t length = Utf8Length(text);
        // U+009B comes in as c2 9b and leaves as \x9b, just as the lone byte 9b does.
        if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
            AppendEscaped(out, static_cast<unsigned char>(text[1]));  // U+0080-U+009F
        } else if (length > 0) {
            out.append(text.substr(0, length));
        } else if (c < 0xa0) {
            AppendEscaped(out, c);  // a lone C1 byte
        } else {
            out += static_cast<char>(c);
        }
        // An invalid byte is passed over alone, so a valid sequence right behind it is still
        // recognised.
        text.remove_prefix(length > 0 ? length : 1);
    }
    return out;
}
