// The line protocol's pure functions: framing, parsing, formatting and Msg arguments, fed
// whole, cut at every point, a byte at a time, and hostile input.
#include <gtest/gtest.h>

#include "ivy/wire.h"

using namespace ivy;

namespace {

// Frames `stream` read in pieces of `chunk` bytes as a socket reader does; returns the lines,
// or stops with `tooLong` set.
QList<QByteArray> FrameInChunks(QByteArrayView stream, qsizetype chunk, qsizetype maxLength,
                                bool& tooLong)
{
    QList<QByteArray> lines;
    QByteArray buffer;
    tooLong = false;
    // The step is `chunk`, and std::min shortens the last piece so that `sliced` stays inside the
    // stream: 5 bytes read by 3 give pieces of 3 and 2.
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        buffer += stream.sliced(at, std::min(chunk, stream.size() - at));
        // One piece can complete several lines, so the buffer is drained until FrameLine asks for
        // more. Whatever remains is the start of the next line and waits for the next piece.
        for (;;) {
            QByteArrayView line;
            qsizetype consumed = 0;
            const ParseResult r = FrameLine(buffer, line, consumed, maxLength);
            if (r == ParseResult::NeedMore)
                break;
            // FrameLine consumes nothing here, so calling it again on the same buffer would give
            // the same answer. The lines framed before the overlong one are still returned.
            if (r == ParseResult::Malformed) {
                tooLong = true;
                return lines;
            }
            // `line` points into `buffer`, so it is copied before the removal below shifts those
            // bytes.
            lines.append(line.toByteArray());
            buffer.remove(0, consumed);
        }
    }
    return lines;
}

// One expectation serves all chunk sizes. When `tooLong` is set, `lines` holds what was framed
// before the overlong line.
struct FrameCase {
    const char* label;
    QByteArray stream;
    QList<QByteArray> lines;  // the complete lines in it
    bool tooLong;
};

TEST(FrameLine, SameLinesWhateverTheReadSizes)
{
    // With the bound of 16 used below, the first two lines fit exactly: 7 bytes of numbers, STX
    // and 8 of payload, then 3, STX and 12.
    const QByteArray probe("6 40817\x02IVYPROBE\n1 2\x02^opt(a)?(b)?\n5 0\x02\n");
    // Literals are split after an escape such as \x02 when a hex digit follows, because the escape
    // would otherwise swallow it. The NUL rows pass explicit lengths, since a plain C string would
    // end at the NUL.
    const FrameCase cases[] = {
        {"empty", "", {}, false},
        {"one line", "9 7\x02\n", {"9 7\x02"}, false},
        {"handshake", probe, {"6 40817\x02IVYPROBE", "1 2\x02^opt(a)?(b)?", "5 0\x02"}, false},
        {"unfinished tail is kept back",
         "2 0\x02"
         "a\x03\n2 0\x02"
         "b",
         {"2 0\x02"
          "a\x03"},
         false},
        {"empty lines", "\n\n", {"", ""}, false},
        {"CR is an ordinary byte", "0 0\x02\r\n", {"0 0\x02\r"}, false},
        {"NUL inside a line",
         QByteArray("2 1\x02"
                    "a\0b\x03\n",
                    9),
         {QByteArray("2 1\x02"
                     "a\0b\x03",
                     8)},
         false},
        {"line of exactly the bound", QByteArray(16, 'x') + '\n', {QByteArray(16, 'x')}, false},
        {"line one past the bound", QByteArray(17, 'x') + '\n', {}, true},
        {"endless line", QByteArray(40, 'x'), {}, true},
        {"good line then endless one", "5 0\x02\n" + QByteArray(40, 'y'), {"5 0\x02"}, true},
    };
    for (const FrameCase& c : cases) {
        // Pieces of 1 and 3 bytes cut lines at many places, while 1000 is longer than any stream
        // here and delivers it in one read.
        for (qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(1000)}) {
            SCOPED_TRACE(std::string(c.label) + ", chunk " + std::to_string(chunk));
            bool tooLong = false;
            EXPECT_EQ(FrameInChunks(c.stream, chunk, 16, tooLong), c.lines);
            EXPECT_EQ(tooLong, c.tooLong);
        }
    }
}

TEST(FrameLine, EveryCutOfALineNeedsMore)
{
    const QByteArray line("2 12\x02" "circle\x03" "b\x03\n");
    // The line is 15 bytes, so the cuts run from 0 to 14 bytes. The last one lacks just the LF,
    // which shows that a final ETX does not end a line.
    for (qsizetype cut = 0; cut < line.size(); ++cut) {
        SCOPED_TRACE(cut);
        QByteArrayView view;
        // Starting at -1 proves that FrameLine itself writes the 0 checked below.
        qsizetype consumed = -1;
        EXPECT_EQ(FrameLine(line.first(cut), view, consumed), ParseResult::NeedMore);
        EXPECT_EQ(consumed, 0);
    }
    QByteArrayView view;
    qsizetype consumed = 0;
    ASSERT_EQ(FrameLine(line, view, consumed), ParseResult::Complete);
    EXPECT_EQ(consumed, line.size());
    EXPECT_EQ(view, line.chopped(1));
}

TEST(FrameLine, DefaultBoundIsOneMebibyte)
{
    QByteArray big(kMaxLineLength, 'a');
    QByteArrayView view;
    qsizetype consumed = 0;
    // Exactly 1048576 bytes without an LF may still become a valid line, because the next byte
    // could be the LF. The last check puts another 'a' there, and then no later byte can help.
    EXPECT_EQ(FrameLine(big, view, consumed), ParseResult::NeedMore);
    EXPECT_EQ(FrameLine(big + '\n', view, consumed), ParseResult::Complete);
    EXPECT_EQ(FrameLine(big + 'a', view, consumed), ParseResult::Malformed);
}

// Where `ok` is false, `type`, `id` and `payload` are fillers that the test does not compare.
struct LineCase {
    const char* label;
    QByteArray text;
    bool ok;
    int type, id;
    QByteArray payload;
};

TEST(ParseLine, Table)
{
    // Rejected rows stop at different steps: "50" reads as a type but has no blank after it, "5
    // 0x" has an x where STX is due, and "-1 0" fails at once because a type takes no minus sign.
    const LineCase cases[] = {
        {"bye", "0 0\x02", true, 0, 0, ""},
        {"start", "6 40817\x02IVYPROBE", true, 6, 40817, "IVYPROBE"},
        {"msg", "2 3\x02Ready\x03", true, 2, 3, "Ready\x03"},
        {"payload after the first STX only", "7 1\x02" "a\x02" "b", true, 7, 1, "a\x02" "b"},
        {"negative id", "3 -1\x02oops", true, 3, -1, "oops"},
        {"leading and extra blanks", " 9  7\x02", true, 9, 7, ""},
        {"largest id", "2 2147483647\x02", true, 2, 2147483647, ""},
        {"unknown type parses", "42 1\x02x", true, 42, 1, "x"},
        {"empty", "", false, 0, 0, ""},
        {"no STX (Java's Error line)", "3 java.util.regex.PatternSyntaxException", false, 0, 0, ""},
        {"no id", "5\x02", false, 0, 0, ""},
        {"no blank", "50\x02", false, 0, 0, ""},
        {"text before STX", "5 0x\x02", false, 0, 0, ""},
        {"negative type", "-1 0\x02", false, 0, 0, ""},
        {"id overflows", "2 2147483648\x02", false, 0, 0, ""},
        {"type overflows", "99999999999 0\x02", false, 0, 0, ""},
        {"garbage", "\xff\xfe hello", false, 0, 0, ""},
        {"lone minus", "2 -\x02", false, 0, 0, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        Line line;
        const ParseResult r = ParseLine(c.text, line);
        // ASSERT_EQ leaves the test on a mismatch, so the fields below are compared only after a
        // successful parse.
        ASSERT_EQ(r, c.ok ? ParseResult::Complete : ParseResult::Malformed);
        if (!c.ok)
            continue;
        EXPECT_EQ(line.type, c.type);
        EXPECT_EQ(line.id, c.id);
        EXPECT_EQ(line.payload, c.payload);
        // Formatting gives back the canonical form, which parses to the same line.
        Line again;
        // For example " 9  7" with its STX comes back as "9 7", STX and LF. The LF is chopped off
        // below because ParseLine expects a framed line without it.
        const QByteArray formatted = FormatLine(line.type, line.id, line.payload);
        ASSERT_EQ(ParseLine(formatted.chopped(1), again), ParseResult::Complete);
        EXPECT_EQ(again.type, c.type);
        EXPECT_EQ(again.id, c.id);
        EXPECT_EQ(again.payload, c.payload);
    }
}

TEST(FormatLine, ExactBytes)
{
    EXPECT_EQ(FormatLine(kStartRegexp, 40817, "IVYPROBE"), QByteArray("6 40817\x02IVYPROBE\n"));
    EXPECT_EQ(FormatLine(kEndRegexp, 0), QByteArray("5 0\x02\n"));
    EXPECT_EQ(FormatLine(kMsg, 3, JoinArguments({"Ready"})), QByteArray("2 3\x02Ready\x03\n"));
    EXPECT_EQ(FormatLine(kPong, 7), QByteArray("10 7\x02\n"));
    // Ids of every width, the sign and the extremes among them (an Error's offset, a peer's
    // ids echoed back).
    EXPECT_EQ(FormatLine(kError, -1, "x"), QByteArray("3 -1\x02x\n"));
    EXPECT_EQ(FormatLine(kPing, 2147483647), QByteArray("9 2147483647\x02\n"));
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    EXPECT_EQ(FormatLine(kPong, -2147483647 - 1), QByteArray("10 -2147483648\x02\n"));
    // Lines queued one after the other, as a peer's send queue holds them.
    QByteArray queue("5 0\x02\n");
    // AppendLine must leave the bytes already in `queue` alone; the final comparison covers all
    // three lines.
    AppendLine(queue, kMsg, 12, "a\x03");
    AppendLine(queue, kPing, 3);
    EXPECT_EQ(queue, QByteArray("5 0\x02\n2 12\x02" "a\x03\n9 3\x02\n"));
}

struct SplitCase {
    const char* label;
    QByteArray payload;
    QList<QByteArray> args;
};

TEST(SplitArguments, AsACReceiver)
{
    // ETX closes an argument rather than separating two, so one ETX alone yields one empty
    // argument and two yield two, while an empty payload yields none.
    const SplitCase cases[] = {
        {"empty payload: no arguments", "", {}},
        {"one argument", "circle\x03", {"circle"}},
        {"empty kept between separators", "a\x03\x03" "b\x03", {"a", "", "b"}},
        {"text without ETX is one argument", "abc", {"abc"}},
        {"unterminated last argument", "a\x03" "b", {"a", "b"}},
        {"one empty argument", "\x03", {""}},
        {"two empty arguments", "\x03\x03", {"", ""}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SplitArguments(c.payload), c.args);
    }
}

TEST(JoinArguments, EachFollowedByEtxAtMost120)
{
    EXPECT_EQ(JoinArguments({}), QByteArray());
    // An empty argument still writes its ETX, which keeps it distinct from having no arguments.
    EXPECT_EQ(JoinArguments({"", "b"}), QByteArray("\x03" "b\x03"));
    // All 500 arguments are one byte long, so the payload is 120 pairs of 'x' and ETX.
    // SplitArguments has no limit of its own, and its count of 120 comes from what was written.
    QList<QByteArrayView> many(500, "x");
    const QByteArray payload = JoinArguments(many);
    EXPECT_EQ(payload.count('\x03'), kMaxArguments);
    EXPECT_EQ(SplitArguments(payload).size(), kMaxArguments);
}

TEST(IsSendableText, RefusesFramingBytes)
{
    EXPECT_TRUE(IsSendableText("PlimoGesture=left arrow"));
    EXPECT_TRUE(IsSendableText(""));
    // Bytes above 0x7f, tab and CR pass, as only the three framing bytes are refused.
    EXPECT_TRUE(IsSendableText("caf\xc3\xa9 \t\r"));
    // Each string carries a different framing byte: LF, STX, then ETX.
    for (const char* bad : {"a\nb", "a\x02" "b", "\x03"})
        EXPECT_FALSE(IsSendableText(bad)) << bad;
}

}  // namespace
