// A peer's subscriptions as this agent holds them, and sender-side matching: for a text, which
// of them match and which arguments each match carries.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QRegularExpression>
#include <QString>

#include <functional>

namespace ivy {

// Bounds on what one peer may make us hold.
inline constexpr int kMaxSubscriptionsPerPeer = 10000;
inline constexpr qsizetype kMaxPatternBytesPerPeer = 4 << 20;

// How a message's bytes became the text that was matched, and so how captured groups turn
// back into bytes. Text that is not valid UTF-8 is matched byte for byte (Latin-1), as a C
// peer's PCRE would, so its bytes travel unchanged.
enum class TextEncoding { Utf8, Latin1 };

// The Msg payload for one match: groups 1 .. lastCapturedIndex, a group that took no part
// being empty, each followed by ETX; at most kMaxArguments groups.
QByteArray MatchPayload(const QRegularExpressionMatch& match,
                        TextEncoding encoding = TextEncoding::Utf8);

class RemoteSubscriptions {
public:
    // Adds or replaces subscription `id`. Returns false, with `error` and `errorOffset` set,
    // when the pattern does not compile or a bound is reached; an invalid pattern is still
    // stored under `id` (replacing what was there) and never matches.
    bool Set(int id, const QByteArray& pattern, QString& error, int& errorOffset);
    // Removes subscription `id`; false if there was none.
    bool Remove(int id);
    int Count() const { return static_cast<int>(m_entries.size()); }

    // Calls `onMatch(id, payload)` for every valid subscription matching `text` (unanchored
    // search), in id order; returns the number of matches. When matching has taken more than
    // `budgetMs` milliseconds (0: no budget) the remaining subscriptions are skipped and
    // `*overBudget` is set.
    int Match(const QString& text,
              const std::function<void(int id, const QByteArray& payload)>& onMatch,
              TextEncoding encoding = TextEncoding::Utf8, qint64 budgetMs = 0,
              bool* overBudget = nullptr) const;

private:
    struct Entry {
        QByteArray pattern;
        QRegularExpression regex;
        bool valid = false;
    };
    QMap<int, Entry> m_entries;
    qsizetype m_patternBytes = 0;
};

}  // namespace ivy
