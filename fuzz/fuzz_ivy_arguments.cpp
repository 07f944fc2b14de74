// Fuzzes Msg argument extraction on both sides. Receiving: a payload splits into arguments
// that join back to the same payload (ending in ETX) and hold no ETX. Sending: input of the
// form "<regex> NUL <text>" is stored as a peer's subscription and matched against the text;
// every match carries at most 120 arguments, which split back into the captured groups, each
// of them bytes of the message unchanged.
#include <cstdint>
#include <cstdlib>

#include <QRegularExpression>

#include "ivy/subscriptions.h"
#include "ivy/wire.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QList<QByteArray> args = ivy::SplitArguments(input);
    QList<QByteArrayView> views;
    for (const QByteArray& a : args) {
        Check(!a.contains('\x03'));
        views.append(a);
    }
    if (args.size() <= ivy::kMaxArguments) {
        QByteArray expected = input.toByteArray();
        if (!expected.isEmpty() && !expected.endsWith('\x03'))
            expected.append('\x03');
        Check(ivy::JoinArguments(views) == expected);
    }

    const qsizetype nul = input.indexOf('\0');
    if (nul < 0)
        return 0;
    const QByteArray pattern = input.first(nul).toByteArray();
    const QByteArrayView bytes = input.sliced(nul + 1);
    if (!ivy::IsSendableText(bytes))
        return 0;  // such a text is refused before any matching
    // As the sender does: text that is not UTF-8 is matched byte for byte, and so is a
    // pattern. The reference is Qt's PCRE2 (UTF-16) on the same characters.
    const ivy::MatchText message(bytes);
    const bool utf8 = message.Encoding() == ivy::TextEncoding::Utf8;
    const QString text = utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    const QString source =
        ivy::IsValidUtf8(pattern) ? QString::fromUtf8(pattern) : QString::fromLatin1(pattern);
    ivy::RemoteSubscriptions subscriptions;
    QString error;
    int offset = 0;
    const bool valid = subscriptions.Set(7, pattern, error, offset);
    Check(valid || !error.isEmpty());
    const int matches = subscriptions.Match(message, [&](int id, const QByteArray& payload) {
        Check(id == 7);
        const QList<QByteArray> groups = ivy::SplitArguments(payload);
        Check(groups.size() <= ivy::kMaxArguments);
        const QRegularExpressionMatch m = QRegularExpression(source).match(text);
        Check(m.hasMatch());
        Check(groups.size() == std::min(m.lastCapturedIndex(), ivy::kMaxArguments));
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const QString group = m.captured(static_cast<int>(i + 1));
            Check(groups[i] == (utf8 ? group.toUtf8() : group.toLatin1()));
            Check(bytes.contains(groups[i]));  // a group is always bytes of the message
        }
    });
    Check(valid || matches == 0);
    Check(matches <= 1);
    return 0;
}
