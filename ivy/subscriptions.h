// A peer's subscriptions as this agent holds them, and sender-side matching: for a message,
// which of them match and which arguments each match carries.
//
// Peers' patterns are compiled with PCRE2 (UTF mode, otherwise PCRE2's defaults: the dialect
// the C library speaks) and matched by unanchored search. Every bound on matching is counted
// in steps, never in elapsed time, so whether a subscription matches never depends on how
// fast or how loaded the machine is.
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

// Bounds on what one peer, and all peers of a bus together, may make us hold. Compiled
// sizes are PCRE2's own (PCRE2_INFO_SIZE). A pattern is compiled only while the peer and the
// bus have kCompileRoom left, so a peer at its bound costs no compiling at all.
inline constexpr int kMaxSubscriptionsPerPeer = 10000;
inline constexpr qsizetype kMaxPatternBytesPerPeer = 4 << 20;
inline constexpr qsizetype kMaxCompiledBytesPerPeer = 4 << 20;
inline constexpr int kMaxSubscriptionsPerBus = 20000;
inline constexpr qsizetype kMaxPatternBytesPerBus = 16 << 20;
inline constexpr qsizetype kMaxCompiledBytesPerBus = 32 << 20;
inline constexpr qsizetype kCompileRoom = 64 << 10;
// Only hot subscriptions are JIT-compiled: after kJitAfterMatches matches, at most one per
// sent message, within kMaxJitBytesPerPeer and kMaxJitBytesPerBus of JIT code.
inline constexpr int kJitAfterMatches = 16;
inline constexpr qsizetype kMaxJitBytesPerPeer = 1 << 20;
inline constexpr qsizetype kMaxJitBytesPerBus = 4 << 20;

// Matching work, in steps: items of the pattern entered (a callout before each), over every
// start position of the search, so that a step is a bounded amount of work; in three tiers. Every
// subscription is first tried within kQuickMatchSteps, which most patterns never need. One that
// reaches it is tried again within the cheap limit, kCheapMatchSteps plus kStepsPerByte for each
// byte of the message, which ordinary patterns never need either (an unanchored search takes a few
// steps a byte); such retries are counted: kCheapRetriesPerPeer per peer, kCheapRetriesPerMessage
// per sent message across all peers. One that reaches the cheap limit is costly: it is tried again
// within kMaxMatchSteps more, kCostlyMatchesPerPeer times per peer and
// kCostlyMatchesPerMessage times per message (some 3 ms each here). A peer needing more retries of
// either kind in one message has the rest of its subscriptions skipped; a retry the message has no
// budget left for is skipped alone.
inline constexpr std::uint32_t kQuickMatchSteps = 32;
inline constexpr std::uint32_t kCheapMatchSteps = 1000;
inline constexpr std::uint32_t kStepsPerByte = 8;
inline constexpr std::uint32_t kMaxMatchSteps = 50000;
inline constexpr int kCheapRetriesPerPeer = 64;
inline constexpr int kCheapRetriesPerMessage = 256;
inline constexpr int kCostlyMatchesPerPeer = 2;
inline constexpr int kCostlyMatchesPerMessage = 4;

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
    // Step limits of a cheap and of a costly try on this text.
    std::uint32_t CheapSteps() const;
    std::uint32_t CostlySteps() const { return CheapSteps() + kMaxMatchSteps; }

private:
    QByteArray m_utf8;
    TextEncoding m_encoding;
};

// What matching one sent message may still spend, across every peer.
struct MessageBudget {
    int cheapLeft = kCheapRetriesPerMessage;
    int costlyLeft = kCostlyMatchesPerMessage;
    int costlySkipped = 0;  // retries skipped because the message's budget was spent
    int jitLeft = 1;        // JIT compilations
};

// What the subscriptions of every peer of one bus hold together.
struct BusRegexes {
    int subscriptions = 0;
    qsizetype patternBytes = 0;
    qsizetype compiledBytes = 0;
    qsizetype jitBytes = 0;
};

struct RegexDeleter {
    void operator()(pcre2_real_code_8* code) const;
};

class RemoteSubscriptions {
public:
    using OnMatch = std::function<void(int id, const QByteArray& payload)>;

    // `bus`: the holdings of the whole bus, which this peer's count towards (null: none).
    explicit RemoteSubscriptions(BusRegexes* bus = nullptr) : m_bus(bus) {}
    ~RemoteSubscriptions() { Clear(); }
    RemoteSubscriptions(const RemoteSubscriptions&) = delete;
    RemoteSubscriptions& operator=(const RemoteSubscriptions&) = delete;

    // Adds or replaces subscription `id`. A pattern that is not valid UTF-8 is read byte for
    // byte (Latin-1). Returns false, with `error` and `errorOffset` (in bytes of the pattern)
    // set, when the pattern does not compile or a bound is reached; an invalid pattern is
    // still stored under `id` (replacing what was there) and never matches. "\C" is refused:
    // in UTF mode it could split a character.
    bool Set(int id, const QByteArray& pattern, QString& error, int& errorOffset);
    // Removes subscription `id`; false if there was none.
    bool Remove(int id);
    // Removes every subscription; returns the bytes (compiled and JIT) given back.
    qsizetype Clear();
    // Clear(), and stops counting towards the bus (which may then go first).
    qsizetype Release()
    {
        const qsizetype freed = Clear();
        m_bus = nullptr;
        return freed;
    }
    int Count() const { return static_cast<int>(m_entries.size()); }
    qsizetype CompiledBytes() const { return m_compiledBytes; }
    qsizetype JitBytes() const { return m_jitBytes; }

    // Calls `onMatch(id, payload)` for every valid subscription matching `text`, in id order;
    // returns the number of matches. The payload holds groups 1 .. the highest that took part
    // (a group that took no part being empty), at most kMaxArguments, each followed by ETX.
    // Retries (cheap and costly, see above) are charged to `budget`; when this peer needs
    // more than its allowance of either, its remaining subscriptions are skipped and
    // `*overBudget` is set.
    // A subscription that has matched kJitAfterMatches times is JIT-compiled, charged to
    // budget.jitLeft and the JIT bounds.
    int Match(const MatchText& text, const OnMatch& onMatch, MessageBudget& budget,
              bool* overBudget = nullptr);
    // The same with a budget of its own.
    int Match(const MatchText& text, const OnMatch& onMatch);

private:
    struct Entry {
        QByteArray pattern;
        std::unique_ptr<pcre2_real_code_8, RegexDeleter> code;  // null: invalid
        qsizetype compiledBytes = 0;
        qsizetype jitBytes = 0;
        int matches = 0;
        bool jitTried = false;
    };
    // Changes this peer's and the bus's holdings by the given amounts.
    void Account(int subscriptions, qsizetype patternBytes, qsizetype compiledBytes,
                 qsizetype jitBytes);
    void Jit(Entry& entry, MessageBudget& budget);

    BusRegexes* m_bus;
    std::map<int, Entry> m_entries;
    qsizetype m_patternBytes = 0;
    qsizetype m_compiledBytes = 0;
    qsizetype m_jitBytes = 0;
};

}  // namespace ivy
