// The Ivy TCP line protocol as pure functions over bytes: framing, line parsing and
// formatting, and Msg arguments. No sockets and no Qt beyond QByteArray.
//
// A line is "<type> SP <id> STX <payload> LF", type and id decimal.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ivy {

// The three answers of every parser here.
enum class ParseResult {
    Complete,   // a whole item was read
    NeedMore,   // the input ends inside an item; call again with more bytes
    Malformed,  // the input cannot be an item
};

enum MessageType : int {
    kBye = 0,
    kAddRegexp = 1,
    kMsg = 2,
    kError = 3,
    kDelRegexp = 4,
    kEndRegexp = 5,
    kStartRegexp = 6,
    kDirectMsg = 7,
    kDie = 8,
    kPing = 9,
    kPong = 10,
};

inline constexpr char kLineEnd = '\n';
inline constexpr char kArgStart = '\x02';
inline constexpr char kArgEnd = '\x03';
// Longest line we accept from a peer, without its LF.
inline constexpr qsizetype kMaxLineLength = 1 << 20;
// Most arguments we put in one Msg (a C receiver has room for no more).
inline constexpr int kMaxArguments = 120;

// Finds the first line of `data`. Complete: `line` is that line without its LF and `consumed`
// counts it with the LF. NeedMore: no LF yet, and at most `maxLength` bytes are waiting.
// Malformed: the line is longer than `maxLength` bytes.
ParseResult FrameLine(QByteArrayView data, QByteArrayView& line, qsizetype& consumed,
                      qsizetype maxLength = kMaxLineLength);

struct Line {
    int type = 0;
    int id = 0;
    QByteArray payload;  // every byte after the first STX
};

// Parses one framed line (without its LF): Complete, or Malformed when it is not
// "<digits> SP <optional '-' and digits> STX ...", or a number does not fit 31 bits.
// Leading blanks and several blanks between the numbers are accepted.
ParseResult ParseLine(QByteArrayView line, Line& out);

// "<type> <id>\x02<payload>\n". The payload must hold no LF (callers check).
QByteArray FormatLine(int type, int id, QByteArrayView payload = {});
// The same line, added at the end of `out`.
void AppendLine(QByteArray& out, int type, int id, QByteArrayView payload = {});

// Msg payload: each argument followed by ETX; at most kMaxArguments are written.
QByteArray JoinArguments(const QList<QByteArrayView>& args);

// Splits a Msg payload as a C receiver does: on ETX, a final ETX only ends the list, empty
// fields in between are kept; an empty payload has no arguments, text without ETX is one.
QList<QByteArray> SplitArguments(QByteArrayView payload);

// True when `text` can travel as a message: no LF, STX or ETX.
bool IsSendableText(QByteArrayView text);

}  // namespace ivy
