// A peer's subscriptions: which match, the arguments each carries, replacement, removal,
// invalid patterns and bounds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ivy/subscriptions.h"
#include "ivy/wire.h"

using namespace ivy;

namespace {

using Matches = QList<QPair<int, QByteArray>>;

Matches MatchAll(RemoteSubscriptions& s, QByteArrayView text)
{
    Matches found;
    s.Match(MatchText(text), [&](int id, const QByteArray& payload) {
        found.append({id, payload});
    });
    return found;
}

void Set(RemoteSubscriptions& s, int id, const QByteArray& pattern, bool valid = true)
{
    QString error;
    int offset = 0;
    EXPECT_EQ(s.Set(id, pattern, error, offset), valid) << pattern.left(80).constData();
}

struct PayloadCase {
    const char* pattern;
    QByteArray text;
    bool matches;
    QByteArray payload;
};

TEST(MatchPayload, GroupsOneToLastCaptured)
{
    const PayloadCase cases[] = {
        {"^opt(a)?(b)?", "opt", true, ""},
        {"^opt(a)?(b)?", "optb", true, "\x03" "b\x03"},
        {"^opt(a)?(b)?", "opta", true, "a\x03"},
        {"^(.*)", "PlimoGesture=up", true, "PlimoGesture=up\x03"},
        {"^(.*)", "", true, "\x03"},
        {"^PlimoGesture=(.*)", "PlimoGesture=left arrow", true, "left arrow\x03"},
        {"hello", "hello world", true, ""},           // unanchored search, no group
        {"PlimoGesture", "xx PlimoGesture=zz", true, ""},
        {"^two (\\w+) (\\w+)", "two a b", true, "a\x03" "b\x03"},
        {"^Plimo$", "PlimoGesture=x", false, ""},
        {"^plimo", "Plimo", false, ""},                // case-sensitive
        {"^caf(.)", "caf\xc3\xa9", true, "\xc3\xa9\x03"},  // UTF-8 round trip
        {"^caf\xc3\xa9 (.)", "caf\xc3\xa9 \xe2\x82\xac", true, "\xe2\x82\xac\x03"},
        // Bytes that are not UTF-8 are matched one Latin-1 character each and travel unchanged.
        {"^caf(.) (.)", "caf\xe9 \xff", true, "\xe9\x03\xff\x03"},
        {"^caf\xc3\xa9", "caf\xe9 \xff", true, ""},  // the pattern's é is the byte 0xe9
        {"^caf\xe9 (.)", "caf\xe9 \xff", true, "\xff\x03"},  // so is a Latin-1 pattern's
        {"^(\\xff)", "\xff\xfe", true, "\xff\x03"},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text.toStdString());
        RemoteSubscriptions s;
        Set(s, 1, c.pattern);
        const Matches found = MatchAll(s, c.text);
        ASSERT_EQ(found.size(), c.matches ? 1 : 0);
        if (c.matches) {
            EXPECT_EQ(found.first().second, c.payload);
        }
    }
}

TEST(MatchPayload, AtMost120Arguments)
{
    for (const int groups : {119, 120, 121, 130, 300}) {
        SCOPED_TRACE(groups);
        RemoteSubscriptions s;
        Set(s, 1, QByteArray("(x)").repeated(groups));
        const Matches found = MatchAll(s, QByteArray(groups, 'x'));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first().second,
                  QByteArray("x\x03").repeated(std::min(groups, kMaxArguments)));
    }
    // Groups past the 120th that took no part change nothing; unset ones inside are empty.
    RemoteSubscriptions s;
    Set(s, 1, QByteArray("(x)").repeated(119) + "(y)?(z)?(w)?");
    EXPECT_EQ(MatchAll(s, QByteArray(119, 'x') + "z"),
              (Matches{{1, QByteArray("x\x03").repeated(119) + "\x03"}}));
}

TEST(MatchText, EncodingAsPcre2SeesIt)
{
    const struct {
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"", true}, {"plain", true}, {"caf\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true},
        {"caf\xe9", false}, {"\xc0\x80", false} /* overlong */,
        {"\xed\xa0\x80", false} /* surrogate */, {"\xf4\x90\x80\x80", false} /* > U+10FFFF */,
        {"\xc3", false} /* cut */,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const MatchText text(c.bytes);
        EXPECT_EQ(text.Encoding(), c.utf8 ? TextEncoding::Utf8 : TextEncoding::Latin1);
        EXPECT_EQ(text.Bytes(0, text.Utf8().size()), c.bytes);
    }
}

TEST(RemoteSubscriptions, OneMatchPerSubscriptionInIdOrder)
{
    RemoteSubscriptions s;
    Set(s, 5, "^(.*)");
    Set(s, 2, "^Plimo");
    Set(s, 9, "nothing here");
    EXPECT_EQ(MatchAll(s, "PlimoGesture=up"),
              (Matches{{2, ""}, {5, "PlimoGesture=up\x03"}}));
}

TEST(RemoteSubscriptions, ReplaceRemoveAndInvalid)
{
    RemoteSubscriptions s;
    Set(s, 1, "^a");
    Set(s, 1, "^b");  // a known id replaces
    EXPECT_EQ(MatchAll(s, "a"), Matches{});
    EXPECT_EQ(MatchAll(s, "b"), (Matches{{1, ""}}));
    EXPECT_EQ(s.Count(), 1);

    QString error;
    int offset = -1;
    EXPECT_FALSE(s.Set(1, "^(b", error, offset));  // an invalid one replaces too, and never matches
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(MatchAll(s, "b"), Matches{});
    Set(s, 2, "^b");
    EXPECT_TRUE(s.Remove(2));
    EXPECT_FALSE(s.Remove(2));
    EXPECT_EQ(MatchAll(s, "b"), Matches{});
}

TEST(RemoteSubscriptions, BoundsOnCountAndSize)
{
    RemoteSubscriptions s;
    for (int id = 0; id < kMaxSubscriptionsPerPeer; ++id)
        Set(s, id, "^x");
    Set(s, kMaxSubscriptionsPerPeer, "^y", false);
    Set(s, 0, "^z");  // replacing stays allowed at the bound
    EXPECT_EQ(s.Count(), kMaxSubscriptionsPerPeer);

    // Patterns this long do not compile ("too large"), but are held, and count, all the same.
    RemoteSubscriptions big;
    const QByteArray oneMiB(1 << 20, 'a');
    QString error;
    int offset = 0;
    for (int id = 0; id < 4; ++id)
        big.Set(id, oneMiB, error, offset);
    EXPECT_EQ(big.Count(), 4);
    EXPECT_FALSE(big.Set(4, "b", error, offset));
    EXPECT_TRUE(error.contains("too long")) << error.toStdString();
    EXPECT_EQ(big.Count(), 4);
    EXPECT_TRUE(big.Remove(3));
    Set(big, 4, "b");
}

}  // namespace

namespace {

// 414 bytes that PCRE2 compiles to about 58 KB (each bounded repeat copies its group).
const QByteArray kBulky = QByteArray("((?:a{1,3}){1,3}){1,30}").repeated(18);

TEST(RemoteSubscriptions, CompiledSizeIsBoundedPerPeerAndPerBus)
{
    BusRegexes bus;
    RemoteSubscriptions first(&bus);
    QString error;
    int offset = 0;
    int held = 0;
    for (int id = 0; id < 1000; ++id)
        held += first.Set(id, kBulky, error, offset) ? 1 : 0;
    EXPECT_TRUE(error.contains("compiled subscriptions too large")) << error.toStdString();
    EXPECT_LE(first.CompiledBytes(), kMaxCompiledBytesPerPeer);
    EXPECT_GT(first.CompiledBytes(), kMaxCompiledBytesPerPeer - 2 * kCompileRoom);
    EXPECT_EQ(first.Count(), held);  // what was refused is not held
    EXPECT_EQ(bus.compiledBytes, first.CompiledBytes());
    EXPECT_EQ(bus.subscriptions, held);
    // Small patterns are refused as well once the room is gone, without being compiled.
    EXPECT_FALSE(first.Set(5000, "^x", error, offset));

    // Peers together stop at the bus's bound.
    std::vector<std::unique_ptr<RemoteSubscriptions>> others;
    for (int p = 0; p < 2 * kMaxCompiledBytesPerBus / kMaxCompiledBytesPerPeer; ++p) {
        others.push_back(std::make_unique<RemoteSubscriptions>(&bus));
        for (int id = 0; id < 1000; ++id)
            others.back()->Set(id, kBulky, error, offset);
    }
    EXPECT_LE(bus.compiledBytes, kMaxCompiledBytesPerBus);
    EXPECT_GT(bus.compiledBytes, kMaxCompiledBytesPerBus - 2 * kCompileRoom);
    EXPECT_EQ(others.back()->Count(), 0);

    // A peer that leaves gives its share back, and another can take it.
    const qsizetype share = first.CompiledBytes();
    EXPECT_EQ(first.Release(), share);
    EXPECT_EQ(first.Count(), 0);
    EXPECT_TRUE(others.back()->Set(0, kBulky, error, offset)) << error.toStdString();
    others.clear();
    EXPECT_EQ(bus.subscriptions, 0);
    EXPECT_EQ(bus.compiledBytes, 0);
    EXPECT_EQ(bus.patternBytes, 0);
}

TEST(RemoteSubscriptions, CountsOnTheBus)
{
    BusRegexes bus;
    RemoteSubscriptions a(&bus);
    RemoteSubscriptions b(&bus);
    QString error;
    int offset = 0;
    for (int id = 0; id < kMaxSubscriptionsPerPeer; ++id) {
        ASSERT_TRUE(a.Set(id, "^a", error, offset));
        ASSERT_TRUE(b.Set(id, "^b", error, offset));
    }
    RemoteSubscriptions c(&bus);
    EXPECT_FALSE(c.Set(0, "^c", error, offset));
    EXPECT_TRUE(error.contains("too many")) << error.toStdString();
    EXPECT_TRUE(a.Set(0, "^replaced", error, offset));  // replacing stays allowed
    EXPECT_TRUE(b.Remove(0));
    EXPECT_TRUE(c.Set(0, "^c", error, offset));
    EXPECT_EQ(bus.subscriptions, kMaxSubscriptionsPerBus);
}

TEST(RemoteSubscriptions, OnlyHotSubscriptionsAreJitCompiled)
{
    BusRegexes bus;
    RemoteSubscriptions s(&bus);
    Set(s, 1, "^hot (.*)");
    Set(s, 2, "^cold (.*)");
    Set(s, 3, "^warm (.*)");
    for (int i = 0; i < kJitAfterMatches - 1; ++i) {
        EXPECT_EQ(MatchAll(s, "hot x"), (Matches{{1, "x\x03"}}));
        EXPECT_EQ(MatchAll(s, "warm x"), (Matches{{3, "x\x03"}}));
    }
    EXPECT_EQ(s.JitBytes(), 0);
    // One JIT compilation per message: the two that turn hot in one message take two.
    MessageBudget budget;
    EXPECT_EQ(s.Match(MatchText("hot x"), [](int, const QByteArray&) {}, budget), 1);
    const qsizetype oneJit = s.JitBytes();
    EXPECT_EQ(budget.jitLeft, 0);
    EXPECT_EQ(s.Match(MatchText("warm x"), [](int, const QByteArray&) {}, budget), 1);
    EXPECT_EQ(s.JitBytes(), oneJit);  // no budget left in this message
    EXPECT_EQ(MatchAll(s, "warm y"), (Matches{{3, "y\x03"}}));
    EXPECT_GT(s.JitBytes(), oneJit);
    EXPECT_EQ(bus.jitBytes, s.JitBytes());
    // JIT code matches as the interpreter did.
    EXPECT_EQ(MatchAll(s, "hot z"), (Matches{{1, "z\x03"}}));
    EXPECT_EQ(MatchAll(s, "cold z"), (Matches{{2, "z\x03"}}));
    s.Clear();
    EXPECT_EQ(bus.jitBytes, 0);
}

}  // namespace
