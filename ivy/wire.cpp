/*
 * Turns a byte stream into typed lines and back, and packs or unpacks the arguments in a payload.
 * On the way in, FrameLine cuts a line off the front of the data, ParseLine reads its numbers and
 * payload, and SplitArguments divides the payload. On the way out, JoinArguments builds a payload
 * and AppendLine writes the line around it. Nothing is kept between calls, so the caller owns the
 * buffer and drops the consumed bytes.
 */
#include "ivy/wire.h"

#include <charconv>

namespace ivy {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads an optionally negative decimal at `pos` that fits in 31 bits; advances `pos`.
bool ReadInt(QByteArrayView s, qsizetype& pos, bool allowMinus, int& value)
{
    bool negative = false;
    if (allowMinus && pos < s.size() && s[pos] == '-') {
        negative = true;
        ++pos;
    }
    const qsizetype start = pos;
    qint64 v = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
        v = v * 10 + (s[pos] - '0');
        // Checking after each digit keeps `v` small enough that the next multiplication cannot
        // overflow 64 bits, however long the number. The accepted range is symmetric, up to
        // 2147483647 either way.
        if (v > 0x7fffffff)
            return false;
        ++pos;
    }
    if (pos == start)
        return false;
    value = static_cast<int>(negative ? -v : v);
    return true;
}

}  // namespace

ParseResult FrameLine(QByteArrayView data, QByteArrayView& line, qsizetype& consumed,
                      qsizetype maxLength)
{
    // One byte past the bound is searched because a line of exactly `maxLength` bytes has its LF
    // at that index.
    const qsizetype searched = std::min(data.size(), maxLength + 1);
    const qsizetype end = data.first(searched).indexOf(kLineEnd);
    if (end < 0) {
        consumed = 0;
        return data.size() > maxLength ? ParseResult::Malformed : ParseResult::NeedMore;
    }
    line = data.first(end);
    consumed = end + 1;
    return ParseResult::Complete;
}

ParseResult ParseLine(QByteArrayView line, Line& out)
{
    qsizetype pos = 0;
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    // Filled locally, so `out` keeps its old value when the line is malformed.
    Line parsed;
    if (!ReadInt(line, pos, false, parsed.type))
        return ParseResult::Malformed;
    const qsizetype blanks = pos;
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    if (pos == blanks || !ReadInt(line, pos, true, parsed.id))
        return ParseResult::Malformed;
    if (pos >= line.size() || line[pos] != kArgStart)
        return ParseResult::Malformed;
    parsed.payload = line.sliced(pos + 1).toByteArray();
    out = std::move(parsed);
    return ParseResult::Complete;
}

void AppendLine(QByteArray& out, int type, int id, QByteArrayView payload)
{
    char head[32];  // two ints, a blank and STX
    // The longest int, -2147483648, takes 11 characters, so 12 always suffice and to_chars cannot
    // run out of room.
    char* end = std::to_chars(head, head + 12, type).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 12, id).ptr;
    *end++ = kArgStart;
    out.append(head, end - head);
    out.append(payload);
    out.append(kLineEnd);
}

QByteArray FormatLine(int type, int id, QByteArrayView payload)
{
    QByteArray line;
    line.reserve(payload.size() + 26);
    AppendLine(line, type, id, payload);
    return line;
}

QByteArray JoinArguments(const QList<QByteArrayView>& args)
{
    QByteArray payload;
    const qsizetype n = std::min<qsizetype>(args.size(), kMaxArguments);
    for (qsizetype i = 0; i < n; ++i) {
        payload += args[i];
        payload += kArgEnd;
    }
    return payload;
}

QList<QByteArray> SplitArguments(QByteArrayView payload)
{
    QList<QByteArray> args;
    qsizetype start = 0;
    while (start < payload.size()) {
        // `end` is relative to `start`, not to the whole payload.
        qsizetype end = payload.sliced(start).indexOf(kArgEnd);
        if (end < 0) {
            args.append(payload.sliced(start).toByteArray());
            break;
        }
        args.append(payload.sliced(start, end).toByteArray());
        start += end + 1;
    }
    return args;
}

bool IsSendableText(QByteArrayView text)
{
    for (char c : text) {
        if (c == kLineEnd || c == kArgStart || c == kArgEnd)
            return false;
    }
    return true;
}

}  // namespace ivy
