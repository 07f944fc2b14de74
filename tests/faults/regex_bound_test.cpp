// A peer's regex that backtracks catastrophically: each match of it is cut off at a bounded
// number of backtracking steps, so sending a message cannot freeze the window; a peer cannot
// lift the bound with its own limit setting; ordinary patterns are unaffected.
#include <gtest/gtest.h>

#include "ivy/subscriptions.h"

namespace {

// Needs about 2^22 backtracking steps before its second branch matches: found without a
// bound (PCRE2's default allows 10,000,000 steps, some 5 ms), lost under ours.
const QString kCostly = QString(22, 'a') + "b";

TEST(RegexBound, CatastrophicPatternsAreCutOff)
{
    struct Case {
        const char* label;
        QByteArray pattern;
        QString text;
        QList<QByteArray> payloads;  // empty: no match
    };
    const Case cases[] = {
        {"nested quantifier", "^(?:(a+)+$|a*b)", kCostly, {}},
        {"peer raises the limit", "(*LIMIT_MATCH=10000000)^(?:(a+)+$|a*b)", kCostly, {}},
        {"peer raises it after other leading items",
         "(*UTF)(*UCP)(*LIMIT_MATCH=10000000)^(?:(a+)+$|a*b)", kCostly, {}},
        {"alternation of equals", "^(?:(a|a)+$|a*b)", kCostly, {}},
        {"ordinary pattern, same text", "^(a*)b", kCostly, {QString(22, 'a').toUtf8() + "\x03"}},
        {"ordinary pattern with a leading item", "(*UCP)^(\\w+)b", kCostly,
         {QString(22, 'a').toUtf8() + "\x03"}},
        {"same pattern, cheap text", "^(?:(a+)+$|a*b)", "aaaab", {""}},
        {"gesture text", "^PlimoGesture=(.*)", "PlimoGesture=left arrow", {"left arrow\x03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ivy::RemoteSubscriptions s;
        QString error;
        int offset = 0;
        ASSERT_TRUE(s.Set(3, c.pattern, error, offset)) << error.toStdString();
        QList<QByteArray> payloads;
        s.Match(c.text, [&](int id, const QByteArray& payload) {
            EXPECT_EQ(id, 3);
            payloads.append(payload);
        });
        EXPECT_EQ(payloads, c.payloads);
    }
}

TEST(RegexBound, ErrorOffsetsStayThePeers)
{
    const struct {
        QByteArray pattern;
        int offset;
    } cases[] = {{"^(b", 3}, {"(*UTF)^(b", 9}, {"ab)", 2}, {"(*LIMIT_MATCH=x)a", 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.constData());
        ivy::RemoteSubscriptions s;
        QString error;
        int offset = -1;
        EXPECT_FALSE(s.Set(1, c.pattern, error, offset));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(offset, c.offset);
    }
}

}  // namespace
