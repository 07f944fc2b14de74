// Fuzzes the TCP side of the bus: the line framer over a byte stream and the line parser.
// Input: one byte choosing the line-length bound and where the stream is cut in two, then the
// stream. Framing the stream whole or in two reads must give the same lines, each the bytes up
// to an LF; a parsed line formats back to the same type, id and payload.
#include <cstdint>
#include <cstdlib>

#include "ivy/wire.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Frames every line of `stream` as a socket reader does: it appends each read to a buffer
// and takes lines off its front. Returns false at a too-long line.
bool FrameAll(QByteArrayView first, QByteArrayView second, qsizetype maxLength,
              QList<QByteArray>& lines)
{
    QByteArray buffer;
    for (QByteArrayView read : {first, second}) {
        buffer.append(read);
        while (true) {
            QByteArrayView line;
            qsizetype consumed = 0;
            const ivy::ParseResult r = ivy::FrameLine(buffer, line, consumed, maxLength);
            if (r == ivy::ParseResult::Malformed) {
                // Only a line longer than the bound is refused.
                const qsizetype lf = buffer.indexOf('\n');
                Check(lf < 0 ? buffer.size() > maxLength : lf > maxLength);
                return false;
            }
            if (r == ivy::ParseResult::NeedMore) {
                Check(buffer.size() <= maxLength && !buffer.contains('\n'));
                break;
            }
            Check(consumed == line.size() + 1 && consumed <= buffer.size());
            Check(line.size() <= maxLength && !line.contains('\n'));
            Check(buffer.at(consumed - 1) == '\n');
            Check(QByteArrayView(buffer).first(line.size()) == line);
            lines.append(line.toByteArray());
            buffer.remove(0, consumed);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype maxLength = (data[0] & 0x80) ? ivy::kMaxLineLength : (data[0] & 0x3f);
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1),
                                static_cast<qsizetype>(size - 1));
    const qsizetype cut = stream.isEmpty() ? 0 : (data[0] * 7919) % (stream.size() + 1);

    QList<QByteArray> whole, split;
    const bool wholeOk = FrameAll(stream, {}, maxLength, whole);
    const bool splitOk = FrameAll(stream.first(cut), stream.sliced(cut), maxLength, split);
    Check(wholeOk == splitOk);
    Check(whole == split);

    for (const QByteArray& text : whole) {
        ivy::Line line;
        if (ivy::ParseLine(text, line) != ivy::ParseResult::Complete)
            continue;
        Check(line.type >= 0);
        const qsizetype stx = text.indexOf('\x02');
        Check(stx >= 0 && line.payload == text.sliced(stx + 1));
        const QByteArray formatted = ivy::FormatLine(line.type, line.id, line.payload);
        Check(formatted.endsWith('\n'));
        ivy::Line again;
        Check(ivy::ParseLine(QByteArrayView(formatted).chopped(1), again) ==
              ivy::ParseResult::Complete);
        Check(again.type == line.type && again.id == line.id && again.payload == line.payload);
    }
    return 0;
}
