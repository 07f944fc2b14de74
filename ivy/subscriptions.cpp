#include "ivy/subscriptions.h"

#include "ivy/wire.h"

namespace ivy {

QByteArray MatchPayload(const QRegularExpressionMatch& match)
{
    QByteArray payload;
    const int last = std::min(match.lastCapturedIndex(), kMaxArguments);
    for (int i = 1; i <= last; ++i) {
        payload += match.captured(i).toUtf8();  // empty when the group took no part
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
    entry.regex.setPattern(QString::fromUtf8(pattern));
    entry.valid = entry.regex.isValid();
    if (entry.valid)
        entry.regex.optimize();
    m_patternBytes += pattern.size() - oldBytes;
    if (!entry.valid) {
        error = entry.regex.errorString();
        errorOffset = static_cast<int>(entry.regex.patternErrorOffset());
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
    const std::function<void(int id, const QByteArray& payload)>& onMatch) const
{
    int matches = 0;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!it->valid)
            continue;
        const QRegularExpressionMatch match = it->regex.match(text);
        if (!match.hasMatch())
            continue;
        ++matches;
        onMatch(it.key(), MatchPayload(match));
    }
    return matches;
}

}  // namespace ivy
