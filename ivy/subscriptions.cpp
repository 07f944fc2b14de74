#define PCRE2_CODE_UNIT_WIDTH 8
#include "ivy/subscriptions.h"

#include <pcre2.h>

#include <QString>

#include "ivy/wire.h"

namespace ivy {

namespace {

// Compile options: UTF mode, as the text is UTF-8, no "\C", and a callout before every item
// of the pattern: the step counter (PCRE2's own match limit counts less than the work, and
// starts again at each start position of an unanchored search).
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;
// What a try returns when it has used its steps (PCRE2's own errors are all above -100).
constexpr int kOutOfSteps = -1000;
// Most memory, in KiB, one match may use for PCRE2's backtracking frames.
constexpr std::uint32_t kMatchHeapKiB = 4096;
constexpr std::size_t kErrorTextSize = 256;

// Steps of one try: items of the pattern entered, over every start position.
struct StepCount {
    std::uint32_t used = 0;
    std::uint32_t limit = 0;
};

// The callout: counts a step, and ends the try when its steps are used. A peer's own
// callouts ("(?C)") count as steps too; they never change the result.
int CountStep(pcre2_callout_block*, void* data)
{
    auto* count = static_cast<StepCount*>(data);
    return ++count->used > count->limit ? kOutOfSteps : 0;
}

// The match context, its step limit set for each try. PCRE2's own limit is set too (a
// pattern's "(*LIMIT_MATCH=n)" can only lower it, so a peer cannot lift ours).
pcre2_match_context* Context(std::uint32_t steps, StepCount& count)
{
    struct Context {
        Context() : context(pcre2_match_context_create(nullptr))
        {
            pcre2_set_heap_limit(context, kMatchHeapKiB);
        }
        ~Context() { pcre2_match_context_free(context); }
        pcre2_match_context* context;
    };
    static thread_local Context shared;
    pcre2_set_match_limit(shared.context, steps);
    count = StepCount{0, steps};
    pcre2_set_callout(shared.context, &CountStep, &count);
    return shared.context;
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
    return rc == kOutOfSteps || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_DEPTHLIMIT;
}

int RunMatch(const pcre2_code* code, const MatchText& text, std::uint32_t steps)
{
    const QByteArray& subject = text.Utf8();
    StepCount count;
    const auto run = [&](std::uint32_t options) {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.constData()),
                           static_cast<PCRE2_SIZE>(subject.size()), 0,
                           PCRE2_NO_UTF_CHECK | options, SharedMatchData(), Context(steps, count));
    };
    const int rc = run(0);
    // JIT code whose machine stack is too small: the interpreter, within the same limits.
    return rc == PCRE2_ERROR_JIT_STACKLIMIT ? run(PCRE2_NO_JIT) : rc;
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

std::uint32_t MatchText::CheapSteps() const
{
    const auto bytes = static_cast<std::uint64_t>(m_utf8.size());
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kCheapMatchSteps + kStepsPerByte * bytes, UINT32_MAX / 2));
}

bool RemoteSubscriptions::Set(int id, const QByteArray& pattern, QString& error,
                              int& errorOffset)
{
    BusRegexes none;
    const BusRegexes& bus = m_bus ? *m_bus : none;
    const auto old = m_entries.find(id);
    const bool replacing = old != m_entries.end();
    const qsizetype oldBytes = replacing ? old->second.pattern.size() : 0;
    const qsizetype oldCompiled = replacing ? old->second.compiledBytes : 0;
    errorOffset = 0;
    if (!replacing && (Count() >= kMaxSubscriptionsPerPeer ||
                       (m_bus && bus.subscriptions >= kMaxSubscriptionsPerBus))) {
        error = QStringLiteral("too many subscriptions (at most %1, %2 on the bus)")
                    .arg(kMaxSubscriptionsPerPeer).arg(kMaxSubscriptionsPerBus);
        return false;
    }
    if (m_patternBytes - oldBytes + pattern.size() > kMaxPatternBytesPerPeer ||
        (m_bus && bus.patternBytes - oldBytes + pattern.size() > kMaxPatternBytesPerBus)) {
        Remove(id);
        error = QStringLiteral("subscriptions too long (at most %1 bytes in all, %2 on the bus)")
                    .arg(kMaxPatternBytesPerPeer).arg(kMaxPatternBytesPerBus);
        return false;
    }
    // Room the compiled pattern may take, for this peer and for the bus.
    qsizetype room = kMaxCompiledBytesPerPeer - (m_compiledBytes - oldCompiled);
    if (m_bus)
        room = std::min(room, kMaxCompiledBytesPerBus - (bus.compiledBytes - oldCompiled));
    if (room < kCompileRoom) {
        Remove(id);
        error = QStringLiteral("compiled subscriptions too large (at most %1 bytes, %2 on the bus)")
                    .arg(kMaxCompiledBytesPerPeer).arg(kMaxCompiledBytesPerBus);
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
    if (entry.code) {
        std::size_t size = 0;
        pcre2_pattern_info(entry.code.get(), PCRE2_INFO_SIZE, &size);
        entry.compiledBytes = static_cast<qsizetype>(size);
        if (entry.compiledBytes > room) {
            Remove(id);
            error = QStringLiteral("compiled subscriptions too large (at most %1 bytes, %2 on "
                                   "the bus)")
                        .arg(kMaxCompiledBytesPerPeer).arg(kMaxCompiledBytesPerBus);
            return false;
        }
    } else {
        error = ErrorText(code);
        // The offset in the peer's own bytes.
        const qsizetype at = std::min<qsizetype>(static_cast<qsizetype>(offset), source.size());
        errorOffset = static_cast<int>(utf8 ? at : QString::fromUtf8(source.first(at)).size());
    }
    const bool valid = entry.code != nullptr;
    Remove(id);
    Account(1, pattern.size(), entry.compiledBytes, 0);
    m_entries.emplace(id, std::move(entry));
    return valid;
}

bool RemoteSubscriptions::Remove(int id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    Account(-1, -it->second.pattern.size(), -it->second.compiledBytes, -it->second.jitBytes);
    m_entries.erase(it);
    return true;
}

qsizetype RemoteSubscriptions::Clear()
{
    const qsizetype freed = m_compiledBytes + m_jitBytes;
    if (m_entries.empty())
        return 0;
    Account(-Count(), -m_patternBytes, -m_compiledBytes, -m_jitBytes);
    m_entries.clear();
    return freed;
}

void RemoteSubscriptions::Account(int subscriptions, qsizetype patternBytes,
                                  qsizetype compiledBytes, qsizetype jitBytes)
{
    m_patternBytes += patternBytes;
    m_compiledBytes += compiledBytes;
    m_jitBytes += jitBytes;
    if (m_bus) {
        m_bus->subscriptions += subscriptions;
        m_bus->patternBytes += patternBytes;
        m_bus->compiledBytes += compiledBytes;
        m_bus->jitBytes += jitBytes;
    }
}

// JIT-compiles a hot entry when the bounds allow; JIT code that does not fit is dropped
// again (a copy of the pattern carries none).
void RemoteSubscriptions::Jit(Entry& entry, MessageBudget& budget)
{
    entry.jitTried = true;
    --budget.jitLeft;
    qsizetype room = kMaxJitBytesPerPeer - m_jitBytes;
    if (m_bus)
        room = std::min(room, kMaxJitBytesPerBus - m_bus->jitBytes);
    if (room <= 0 || pcre2_jit_compile(entry.code.get(), PCRE2_JIT_COMPLETE) != 0)
        return;
    std::size_t size = 0;
    pcre2_pattern_info(entry.code.get(), PCRE2_INFO_JITSIZE, &size);
    if (static_cast<qsizetype>(size) > room) {
        entry.code.reset(pcre2_code_copy(entry.code.get()));
        return;
    }
    entry.jitBytes = static_cast<qsizetype>(size);
    Account(0, 0, 0, entry.jitBytes);
}

int RemoteSubscriptions::Match(const MatchText& text, const OnMatch& onMatch,
                               MessageBudget& budget, bool* overBudget)
{
    int matches = 0;
    int cheap = 0;
    int costly = 0;
    bool over = false;
    const pcre2_code* code = nullptr;  // the subscription being tried
    // A retry within `steps` of a try that hit its limit, counted against the peer's
    // `allowance` (`used` so far) and the message's `left`; false when none is made.
    const auto retry = [&](int& rc, int& used, int allowance, int& left, std::uint32_t steps) {
        if (used == allowance) {
            over = true;
            return false;
        }
        ++used;
        if (left == 0) {
            ++budget.costlySkipped;
            return false;
        }
        --left;
        rc = RunMatch(code, text, steps);
        return true;
    };
    for (auto& [id, entry] : m_entries) {
        if (!entry.code)
            continue;
        code = entry.code.get();
        int rc = RunMatch(code, text, kQuickMatchSteps);
        if (HitLimit(rc) &&
            retry(rc, cheap, kCheapRetriesPerPeer, budget.cheapLeft, text.CheapSteps()) &&
            HitLimit(rc))
            retry(rc, costly, kCostlyMatchesPerPeer, budget.costlyLeft, text.CostlySteps());
        if (over)
            break;
        if (rc < 0)
            continue;  // no match, or no answer within the bounds
        ++matches;
        const QByteArray payload = Payload(text, rc);
        if (++entry.matches >= kJitAfterMatches && !entry.jitTried && budget.jitLeft > 0)
            Jit(entry, budget);
        onMatch(id, payload);
    }
    if (overBudget)
        *overBudget = over;
    return matches;
}

int RemoteSubscriptions::Match(const MatchText& text, const OnMatch& onMatch)
{
    MessageBudget budget;
    return Match(text, onMatch, budget);
}

}  // namespace ivy
