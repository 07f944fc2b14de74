// JSON for plimo-cli's machine-readable output (recognize --json, listen --json): one object
// per line, strings escaped so that any bytes a peer or a file hands us give valid JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CRecognition;

// `text` as a JSON string literal, quotes included. Quote, backslash and every control
// character (U+0000 ... U+001F, U+007F, U+0080 ... U+009F) are escaped, so the text cannot
// drive a terminal; other valid UTF-8 passes through; each byte
// that is not part of a valid UTF-8 sequence (stray continuation, overlong form, surrogate,
// beyond U+10FFFF, truncated sequence) becomes U+FFFD, so the result is always valid UTF-8.
std::string JsonString(std::string_view text);

// A float as a JSON number that reads back as the same float ("%.9g"); null when not finite.
std::string JsonFloat(float value);

// Builds one JSON object, members in the order added.
class CJsonObject {
public:
    CJsonObject& Add(std::string_view key, std::string_view text);  // a string
    CJsonObject& Add(std::string_view key, const char* text);       // a string, or null
    CJsonObject& Add(std::string_view key, long number);
    CJsonObject& Add(std::string_view key, int number) { return Add(key, long{number}); }
    CJsonObject& Add(std::string_view key, float number);
    CJsonObject& Add(std::string_view key, bool value);
    CJsonObject& AddNull(std::string_view key);
    CJsonObject& Add(std::string_view key, const std::vector<std::string>& texts);  // strings
    std::string Text() const { return "{" + m_members + "}"; }

private:
    CJsonObject& Raw(std::string_view key, const std::string& json);
    std::string m_members;
};

// recognize --json: the object for input line `line`. A stroke that had a direction has the
// largest output's gesture (name, id), that output (best), the second largest (second) and
// whether it was rejected; a stroke with fewer than two distinct points has null name, id,
// best and second, and rejected true.
std::string RecognitionJson(long line, const CRecognition& r);
