#define PCRE2_CODE_UNIT_WIDTH 8
#include "ivy/subscriptions.h"

#include <pcre2.h>

#include <QString>

#include "ivy/wire.h"

namespace ivy {

namespace {

// Compile options: UTF mode, as the text is UTF-8, and no "\C".
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
// Most memory, in KiB, one match may use for PCRE2's backtracking frames.
constexpr std::uint32_t kMatchHeapKiB = 4096;
constexpr std::size_t kErrorTextSize = 256;

// One match context per step limit. A pattern's own "(*LIMIT_MATCH=n)" can only lower the
// caller's limit, so a peer cannot lift ours.
pcre2_match_context* Context(std::uint32_t steps)
{
    struct Contexts {
        Contexts()
        {
            cheap = pcre2_match_context_create(nullptr);
            full = pcre2_match_context_create(nullptr);
            pcre2_set_match_limit(cheap, kCheapMatchSteps);
            pcre2_set_match_limit(full, kMaxMatchSteps);
            pcre2_set_heap_limit(cheap, kMatchHeapKiB);
            pcre2_set_heap_limit(full, kMatchHeapKiB);
        }
        ~Contexts()
        {
            pcre2_match_context_free(cheap);
            pcre2_match_context_free(full);
        }
        pcre2_match_context* cheap;
        pcre2_match_context* full;
    };
    static const Contexts contexts;
    return steps == kCheapMatchSteps ? contexts.cheap : contexts.full;
}

// Room for group 0 and kMaxArguments groups; a pattern with more groups fills what fits.
pcre2_match_data* SharedMatchData()
{
    struct Data {
        Data() : data(pcre2_match_data_create(kMaxArguments + 1, nullptr)) {}
        ~Data() { pcre2_match_data_free(data); }
        pcre2_match_data* data;
    };
    static thread_local Data shared;
    return shared.data;
}

// A limit (steps, heap or depth) stopped the match before it found an answer.
bool HitLimit(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_DEPTHLIMIT;
}

int RunMatch(const pcre2_code* code, const MatchText& text, std::uint32_t steps)
{
    const QByteArray& subject = text.Utf8();
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.constData()),
                       static_cast<PCRE2_SIZE>(subject.size()), 0, PCRE2_NO_UTF_CHECK,
                       SharedMatchData(), Context(steps));
}

// Groups 1 .. the highest that took part, from a successful match's return value `rc`
// (0: more groups took part than the match data holds).
QByteArray Payload(const MatchText& text, int rc)
{
    const int last = rc == 0 ? kMaxArguments : std::min(rc - 1, kMaxArguments);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(SharedMatchData());
    QByteArray payload;
    for (int i = 1; i <= last; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        if (begin != PCRE2_UNSET && end >= begin)
            payload += text.Bytes(begin, end);
        payload += kArgEnd;
    }
    return payload;
}

QString ErrorText(int code)
{
    PCRE2_UCHAR buffer[kErrorTextSize];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf8(reinterpret_cast<const char*>(buffer));
}

}  // namespace

void RegexDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

bool IsValidUtf8(QByteArrayView bytes)
{
    // PCRE2's own check, so that what it is given as UTF-8 always passes it: an empty pattern
    // matches any valid text at once and fails with a UTF error on invalid text.
    struct Empty {
        Empty()
        {
            int error = 0;
            PCRE2_SIZE offset = 0;
            code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(""), 0, PCRE2_UTF, &error, &offset,
                                 nullptr);
            data = pcre2_match_data_create(1, nullptr);
        }
        ~Empty()
        {
            pcre2_match_data_free(data);
            pcre2_code_free(code);
        }
        pcre2_code* code;
        pcre2_match_data* data;
    };
    static thread_local Empty empty;
    return pcre2_match(empty.code, reinterpret_cast<PCRE2_SPTR>(bytes.data()),
                       static_cast<PCRE2_SIZE>(bytes.size()), 0, 0, empty.data, nullptr) >= 0;
}

MatchText::MatchText(QByteArrayView bytes)
    : m_encoding(IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Latin1)
{
    m_utf8 = m_encoding == TextEncoding::Utf8 ? bytes.toByteArray()
                                              : QString::fromLatin1(bytes).toUtf8();
}

QByteArray MatchText::Bytes(std::size_t begin, std::size_t end) const
{
    const QByteArrayView utf8 = QByteArrayView(m_utf8).sliced(static_cast<qsizetype>(begin),
                                                              static_cast<qsizetype>(end - begin));
    return m_encoding == TextEncoding::Utf8 ? utf8.toByteArray()
                                            : QString::fromUtf8(utf8).toLatin1();
}

bool RemoteSubscriptions::Set(int id, const QByteArray& pattern, QString& error,
                              int& errorOffset)
{
    const auto old = m_entries.find(id);
    const qsizetype oldBytes = old == m_entries.end() ? 0 : old->second.pattern.size();
    if (old == m_entries.end() && Count() >= kMaxSubscriptionsPerPeer) {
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
    const bool utf8 = IsValidUtf8(pattern);
    const QByteArray source = utf8 ? pattern : QString::fromLatin1(pattern).toUtf8();
    int code = 0;
    PCRE2_SIZE offset = 0;
    Entry entry;
    entry.pattern = pattern;
    entry.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.constData()),
                                   static_cast<PCRE2_SIZE>(source.size()), kCompileOptions,
                                   &code, &offset, nullptr));
    if (!entry.code) {
        error = ErrorText(code);
        // The offset in the peer's own bytes.
        const qsizetype at = std::min<qsizetype>(static_cast<qsizetype>(offset), source.size());
        errorOffset = static_cast<int>(utf8 ? at : QString::fromUtf8(source.first(at)).size());
    }
    const bool valid = entry.code != nullptr;
    m_patternBytes += pattern.size() - oldBytes;
    m_entries.insert_or_assign(id, std::move(entry));
    return valid;
}

bool RemoteSubscriptions::Remove(int id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    m_patternBytes -= it->second.pattern.size();
    m_entries.erase(it);
    return true;
}

int RemoteSubscriptions::Match(const MatchText& text, const OnMatch& onMatch,
                               MessageBudget& budget, bool* overBudget) const
{
    int matches = 0;
    int costly = 0;
    if (overBudget)
        *overBudget = false;
    for (const auto& [id, entry] : m_entries) {
        if (!entry.code)
            continue;
        int rc = RunMatch(entry.code.get(), text, kCheapMatchSteps);
        if (HitLimit(rc)) {
            if (costly == kCostlyMatchesPerPeer) {
                if (overBudget)
                    *overBudget = true;
                break;
            }
            if (budget.costlyLeft == 0) {
                ++budget.costlySkipped;
                continue;
            }
            ++costly;
            --budget.costlyLeft;
            rc = RunMatch(entry.code.get(), text, kMaxMatchSteps);
        }
        if (rc < 0)
            continue;  // no match, or no answer within the bounds
        ++matches;
        onMatch(id, Payload(text, rc));
    }
    return matches;
}

int RemoteSubscriptions::Match(const MatchText& text, const OnMatch& onMatch) const
{
    MessageBudget budget;
    return Match(text, onMatch, budget);
}

}  // namespace ivy
