// Fuzzes the JSON string escaping of plimo-cli's --json output with any bytes a peer or a
// file may hand it. The literal must be quoted, hold no raw control character (C0, DEL, C1)
// and be valid UTF-8; read back, it gives every code point of the input in order, with U+FFFD for
// each byte that is not part of a valid UTF-8 sequence (so valid input comes back exactly).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at text[i] by computing its code point; -1 when it is not a
// valid, shortest-form sequence of a scalar value. `length` gets the bytes used.
int64_t DecodeOne(std::string_view text, size_t i, size_t& length)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    uint32_t cp;
    uint32_t minimum;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    if (i + length > text.size())
        return -1;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return cp;
}

// The input's code points as the escaping must keep them.
std::vector<uint32_t> ExpectedCodePoints(std::string_view text)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const int64_t cp = DecodeOne(text, i, length);
        out.push_back(cp < 0 ? kReplacement : static_cast<uint32_t>(cp));
        i += cp < 0 ? 1 : length;
    }
    return out;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a JSON string literal back into code points; aborts on anything JSON refuses.
std::vector<uint32_t> ReadLiteral(std::string_view json)
{
    Check(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    const std::string_view body = json.substr(1, json.size() - 2);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < body.size();) {
        const uint8_t c = static_cast<uint8_t>(body[i]);
        Check(c >= 0x20 && c != 0x7F && c != '"');
        if (c != '\\') {
            size_t length = 1;
            const int64_t cp = DecodeOne(body, i, length);
            Check(cp >= 0 && (cp < 0x80 || cp > 0x9F));  // C1 controls come escaped
            out.push_back(static_cast<uint32_t>(cp));
            i += length;
            continue;
        }
        Check(i + 1 < body.size());
        const char e = body[i + 1];
        const std::string_view simple = "\"\\/bfnrt";
        const std::string_view meaning = "\"\\/\b\f\n\r\t";
        if (const size_t k = simple.find(e); k != std::string_view::npos) {
            out.push_back(static_cast<uint8_t>(meaning[k]));
            i += 2;
            continue;
        }
        Check(e == 'u' && i + 6 <= body.size());
        uint32_t cp = 0;
        for (size_t k = 2; k < 6; ++k) {
            const int h = Hex(body[i + k]);
            Check(h >= 0);
            cp = cp * 16 + static_cast<uint32_t>(h);
        }
        Check(cp < 0xD800 || cp > 0xDFFF);  // we never need surrogate pairs for controls
        out.push_back(cp);
        i += 6;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string json = JsonString(text);
    Check(ReadLiteral(json) == ExpectedCodePoints(text));
    return 0;
}
