// A peer's subscriptions as this agent holds them, and sender-side matching: for a message,
// which of them match and which arguments each match carries.
//
// Peers' patterns are compiled with PCRE2 (UTF mode, otherwise PCRE2's defaults: the dialect
// the C library speaks) and matched by unanchored search. Every bound on matching is counted
// in PCRE2's own steps (its match limit), never in elapsed time, so whether a subscription
// matches never depends on how fast or how loaded the machine is.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct pcre2_real_code_8;

namespace ivy {

// Bounds on what one peer may make us hold.
inline constexpr int kMaxSubscriptionsPerPeer = 10000;
inline constexpr qsizetype kMaxPatternBytesPerPeer = 4 << 20;

// Matching work, in PCRE2 match-limit steps (for an unanchored pattern, the count restarts
// at each start position). Every subscription is first tried within kCheapMatchSteps, which
// ordinary patterns on ordinary messages never need (a backtrack over one character is one
// step). One that reaches it is costly: it is tried again within kMaxMatchSteps, but only
// kCostlyMatchesPerPeer times per peer and kCostlyMatchesPerMessage times per sent message
// across all peers.
inline constexpr std::uint32_t kCheapMatchSteps = 1000;
inline constexpr std::uint32_t kMaxMatchSteps = 100000;
inline constexpr int kCostlyMatchesPerPeer = 4;
inline constexpr int kCostlyMatchesPerMessage = 16;

// How a message's bytes became the text that was matched, and so how captured groups turn
// back into bytes. Text that is not valid UTF-8 is matched byte for byte (each byte one
// Latin-1 character), as a C peer's PCRE would, so its bytes travel unchanged.
enum class TextEncoding { Utf8, Latin1 };

// True when `bytes` is UTF-8 as PCRE2 defines it (no overlong forms, no surrogates, at most
// U+10FFFF).
bool IsValidUtf8(QByteArrayView bytes);

// A message prepared once for matching against every peer's subscriptions.
class MatchText {
public:
    explicit MatchText(QByteArrayView bytes);
    TextEncoding Encoding() const { return m_encoding; }
    // The text the patterns see, as UTF-8.
    const QByteArray& Utf8() const { return m_utf8; }
    // The message's own bytes for the range [begin, end) of Utf8().
    QByteArray Bytes(std::size_t begin, std::size_t end) const;

private:
    QByteArray m_utf8;
    TextEncoding m_encoding;
};

// What matching one sent message may still spend, across every peer.
struct MessageBudget {
    int costlyLeft = kCostlyMatchesPerMessage;
    int costlySkipped = 0;  // costly tries skipped because the message's budget was spent
};

struct RegexDeleter {
    void operator()(pcre2_real_code_8* code) const;
};

class RemoteSubscriptions {
public:
    using OnMatch = std::function<void(int id, const QByteArray& payload)>;

    // Adds or replaces subscription `id`. A pattern that is not valid UTF-8 is read byte for
    // byte (Latin-1). Returns false, with `error` and `errorOffset` (in bytes of the pattern)
    // set, when the pattern does not compile or a bound is reached; an invalid pattern is
    // still stored under `id` (replacing what was there) and never matches. "\C" is refused:
    // in UTF mode it could split a character.
    bool Set(int id, const QByteArray& pattern, QString& error, int& errorOffset);
    // Removes subscription `id`; false if there was none.
    bool Remove(int id);
    int Count() const { return static_cast<int>(m_entries.size()); }

    // Calls `onMatch(id, payload)` for every valid subscription matching `text`, in id order;
    // returns the number of matches. The payload holds groups 1 .. the highest that took part
    // (a group that took no part being empty), at most kMaxArguments, each followed by ETX.
    // Costly tries are charged to `budget`; when this peer needs more than
    // kCostlyMatchesPerPeer of them, its remaining subscriptions are skipped and
    // `*overBudget` is set.
    int Match(const MatchText& text, const OnMatch& onMatch, MessageBudget& budget,
              bool* overBudget = nullptr) const;
    // The same with a budget of its own.
    int Match(const MatchText& text, const OnMatch& onMatch) const;

private:
    struct Entry {
        QByteArray pattern;
        std::unique_ptr<pcre2_real_code_8, RegexDeleter> code;  // null: invalid
    };
    std::map<int, Entry> m_entries;
    qsizetype m_patternBytes = 0;
};

}  // namespace ivy
