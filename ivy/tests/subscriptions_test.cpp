// A peer's subscriptions: which match, the arguments each carries, replacement, removal,
// invalid patterns and bounds.
#include <gtest/gtest.h>

#include "ivy/subscriptions.h"
#include "ivy/wire.h"

using namespace ivy;

namespace {

using Matches = QList<QPair<int, QByteArray>>;

Matches MatchAll(const RemoteSubscriptions& s, const char* text)
{
    Matches found;
    s.Match(QString::fromUtf8(text), [&](int id, const QByteArray& payload) {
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
    const char* text;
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
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        const QRegularExpression re(QString::fromUtf8(c.pattern));
        ASSERT_TRUE(re.isValid());
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(c.text));
        ASSERT_EQ(m.hasMatch(), c.matches);
        if (c.matches) {
            EXPECT_EQ(MatchPayload(m), c.payload);
        }
    }
}

TEST(MatchPayload, BytesThatAreNotUtf8TravelUnchanged)
{
    const QByteArray latin1("caf\xe9 \xff");
    const QRegularExpressionMatch m =
        QRegularExpression("^caf(.) (.)").match(QString::fromLatin1(latin1));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(MatchPayload(m, TextEncoding::Latin1), QByteArray("\xe9\x03\xff\x03"));
}

TEST(MatchPayload, AtMost120Arguments)
{
    const QString pattern = QString("(x)").repeated(130);
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(QString(130, 'x'));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(SplitArguments(MatchPayload(m)).size(), kMaxArguments);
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
