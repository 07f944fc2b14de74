#include "ivy/subscriptions.h"

#include <QElapsedTimer>

#include "ivy/wire.h"

namespace ivy {

namespace {

// Most backtracking steps one match of a peer's regex may take. PCRE2's own default,
// 10,000,000, lets one catastrophic pattern cost some 20 ms per message (and a peer may hold
// thousands); at this bound it costs about 0.2 ms, and ordinary patterns need far fewer steps.
constexpr int kMaxMatchSteps = 100000;

// The leading option items of a pattern ("(*UTF)", "(*LIMIT_MATCH=n)", ...). Our limit goes
// after them: when a pattern sets the same limit twice the last setting counts, so a peer's
// own "(*LIMIT_MATCH=n)" cannot lift ours.
const QRegularExpression& LeadingOptions()
{
    static const QRegularExpression options(QStringLiteral(
        "^(?:\\(\\*(?:LIMIT_(?:MATCH|DEPTH|HEAP|RECURSION)=\\d+|UTF|UCP|NO_AUTO_POSSESS|"
        "NO_DOTSTAR_ANCHOR|NO_JIT|NO_START_OPT|NOTEMPTY(?:_ATSTART)?|CR|LF|CRLF|ANYCRLF|ANY|NUL|"
        "BSR_ANYCRLF|BSR_UNICODE)\\))*"));
    return options;
}

// `pattern` with our match limit inserted; `at` and `length` say where and how long.
QString BoundedPattern(const QString& pattern, qsizetype& at, qsizetype& length)
{
    const QString limit = QStringLiteral("(*LIMIT_MATCH=%1)").arg(kMaxMatchSteps);
    at = LeadingOptions().match(pattern).capturedLength(0);
    length = limit.size();
    return pattern.left(at) + limit + pattern.mid(at);
}

}  // namespace

QByteArray MatchPayload(const QRegularExpressionMatch& match, TextEncoding encoding)
{
    QByteArray payload;
    const int last = std::min(match.lastCapturedIndex(), kMaxArguments);
    for (int i = 1; i <= last; ++i) {
        const QString group = match.captured(i);  // empty when the group took no part
        payload += encoding == TextEncoding::Utf8 ? group.toUtf8() : group.toLatin1();
        payload += kArgEnd;
    }
    return payload;
}

bool RemoteSubscriptions::Set(int id, const QByteArray& pattern, QString& error,
                              int& errorOffset)
{
    const auto old = m_entries.constFind(id);
    const qsizetype oldBytes = old == m_entries.cend() ? 0 : old->pattern.size();
    if (old == m_entries.cend() && m_entries.size() >= kMaxSubscriptionsPerPeer) {
        error = QStringLiteral("too many subscriptions (at most %1)").arg(kMaxSubscriptionsPerPeer);
        errorOffset = 0;
        return false;
    }
    if (m_patternBytes - oldBytes + pattern.size() > kMaxPatternBytesPerPeer) {
        Remove(id);
        error = QStringLiteral("subscriptions too long (at most %1 bytes in all)")
                    .arg(kMaxPatternBytesPerPeer);
        errorOffset = 0;
        return false;
    }
    Entry entry;
    entry.pattern = pattern;
    qsizetype limitAt = 0;
    qsizetype limitLength = 0;
    entry.regex.setPattern(BoundedPattern(QString::fromUtf8(pattern), limitAt, limitLength));
    entry.valid = entry.regex.isValid();
    if (entry.valid)
        entry.regex.optimize();
    m_patternBytes += pattern.size() - oldBytes;
    if (!entry.valid) {
        error = entry.regex.errorString();
        qsizetype offset = entry.regex.patternErrorOffset();
        if (offset >= limitAt + limitLength)
            offset -= limitLength;  // report it in the peer's own pattern
        errorOffset = static_cast<int>(offset);
    }
    const bool valid = entry.valid;
    m_entries.insert(id, std::move(entry));
    return valid;
}

bool RemoteSubscriptions::Remove(int id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    m_patternBytes -= it->pattern.size();
    m_entries.erase(it);
    return true;
}

int RemoteSubscriptions::Match(
    const QString& text,
    const std::function<void(int id, const QByteArray& payload)>& onMatch,
    TextEncoding encoding, qint64 budgetMs, bool* overBudget) const
{
    int matches = 0;
    QElapsedTimer clock;
    clock.start();
    if (overBudget)
        *overBudget = false;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (budgetMs > 0 && clock.elapsed() > budgetMs) {
            if (overBudget)
                *overBudget = true;
            break;
        }
        if (!it->valid)
            continue;
        const QRegularExpressionMatch match = it->regex.match(text);
        if (!match.hasMatch())
            continue;
        ++matches;
        onMatch(it.key(), MatchPayload(match, encoding));
    }
    return matches;
}

}  // namespace ivy
