// A peer's regex that backtracks catastrophically: each match of it is cut off at a bounded
// number of backtracking steps, so sending a message cannot freeze the window; a peer cannot
// lift the bound with its own limit setting; ordinary patterns are unaffected. Costly tries
// are counted per peer and per message, so the outcome is the same on any machine.
#include <gtest/gtest.h>

#include <QList>

#include "ivy/subscriptions.h"

namespace {

// Needs about 2^22 backtracking steps before its second branch matches: found without a
// bound (PCRE2's default allows 10,000,000 steps, some 5 ms), lost under ours.
const QByteArray kCostly = QByteArray(22, 'a') + "b";

TEST(RegexBound, CatastrophicPatternsAreCutOff)
{
    struct Case {
        const char* label;
        QByteArray pattern;
        QByteArray text;
        QList<QByteArray> payloads;  // empty: no match
    };
    const Case cases[] = {
        {"nested quantifier", "^(?:(a+)+$|a*b)", kCostly, {}},
        {"peer raises the limit", "(*LIMIT_MATCH=10000000)^(?:(a+)+$|a*b)", kCostly, {}},
        {"peer raises it after other leading items",
         "(*UTF)(*UCP)(*LIMIT_MATCH=10000000)^(?:(a+)+$|a*b)", kCostly, {}},
        {"alternation of equals", "^(?:(a|a)+$|a*b)", kCostly, {}},
        {"ordinary pattern, same text", "^(a*)b", kCostly, {QByteArray(22, 'a') + "\x03"}},
        {"ordinary pattern with a leading item", "(*UCP)^(\\w+)b", kCostly,
         {QByteArray(22, 'a') + "\x03"}},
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
        s.Match(ivy::MatchText(c.text), [&](int id, const QByteArray& payload) {
            EXPECT_EQ(id, 3);
            payloads.append(payload);
        });
        EXPECT_EQ(payloads, c.payloads);
    }
}

// A costly pattern that still matches within the full limit (some 25,000 steps).
const QByteArray kCostlyButFound = "^(?:(a+)+$|a*b)";
const QByteArray kTextFoundCostly = QByteArray(14, 'a') + "b";

TEST(RegexBound, CostlyTriesAreCountedPerPeerAndPerMessage)
{
    struct Case {
        const char* label;
        int costly;          // costly subscriptions the peer holds (ids 0 ..)
        int budgetLeft;      // costly tries the message has left
        int matches;         // matches found
        bool overBudget;     // the peer's remaining subscriptions were skipped
        int budgetAfter;
        int skippedAfter;
    };
    static_assert(ivy::kCostlyMatchesPerPeer == 2 && ivy::kCostlyMatchesPerMessage == 4);
    const Case cases[] = {
        {"one costly", 1, 4, 1 + 1, false, 3, 0},
        {"the peer's allowance", 2, 4, 2 + 1, false, 2, 0},
        {"one over the peer's allowance: the rest is skipped", 3, 4, 2, true, 2, 0},
        {"message budget spent", 2, 1, 1 + 1, false, 0, 1},
        {"message budget spent before", 2, 0, 1, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ivy::RemoteSubscriptions s;
        QString error;
        int offset = 0;
        for (int id = 0; id < c.costly; ++id)
            ASSERT_TRUE(s.Set(id, kCostlyButFound, error, offset));
        ASSERT_TRUE(s.Set(1000, "^(a)", error, offset));  // cheap, after the costly ones
        ivy::MessageBudget budget;
        budget.costlyLeft = c.budgetLeft;
        bool overBudget = false;
        QList<int> ids;
        const int matches = s.Match(ivy::MatchText(kTextFoundCostly),
                                    [&](int id, const QByteArray&) { ids.append(id); }, budget,
                                    &overBudget);
        EXPECT_EQ(matches, c.matches);
        EXPECT_EQ(ids.size(), c.matches);
        EXPECT_EQ(overBudget, c.overBudget);
        EXPECT_EQ(budget.costlyLeft, c.budgetAfter);
        EXPECT_EQ(budget.costlySkipped, c.skippedAfter);
    }
}

// Needs some 100 steps on the gesture text: over the quick limit, well within the cheap one.
const QByteArray kNeedsARetry = "^(.*)(.*)(.*)(.*)(u)p";
const QByteArray kGesture = "PlimoGesture=up";

TEST(RegexBound, CheapRetriesAreCountedPerPeerAndPerMessage)
{
    static_assert(ivy::kCheapRetriesPerPeer == 64 && ivy::kCheapRetriesPerMessage == 256);
    struct Case {
        const char* label;
        int retried;     // subscriptions needing a retry the peer holds (ids 0 ..)
        int budgetLeft;  // cheap retries the message has left
        int matches;
        bool overBudget;
        int budgetAfter;
        int skippedAfter;
    };
    const Case cases[] = {
        {"one", 1, 256, 1 + 1, false, 255, 0},
        {"the peer's allowance", 64, 256, 64 + 1, false, 192, 0},
        {"one over it: the rest is skipped", 65, 256, 64, true, 192, 0},
        {"message budget spent", 3, 1, 1 + 1, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ivy::RemoteSubscriptions s;
        QString error;
        int offset = 0;
        for (int id = 0; id < c.retried; ++id)
            ASSERT_TRUE(s.Set(id, kNeedsARetry, error, offset));
        ASSERT_TRUE(s.Set(1000, "^(P)", error, offset));  // quick, after the others
        ivy::MessageBudget budget;
        budget.cheapLeft = c.budgetLeft;
        bool overBudget = false;
        QList<QByteArray> payloads;
        const int matches = s.Match(ivy::MatchText(kGesture),
                                    [&](int, const QByteArray& p) { payloads.append(p); }, budget,
                                    &overBudget);
        EXPECT_EQ(matches, c.matches);
        EXPECT_EQ(overBudget, c.overBudget);
        EXPECT_EQ(budget.cheapLeft, c.budgetAfter);
        EXPECT_EQ(budget.costlySkipped, c.skippedAfter);
        if (c.retried > 0 && c.budgetLeft > 0) {
            // A retried match carries its groups as any other.
            EXPECT_EQ(payloads.first(), QByteArray("PlimoGesture=\x03\x03\x03\x03u\x03"));
        }
    }
}

TEST(RegexBound, ErrorOffsetsStayThePeers)
{
    const struct {
        QByteArray pattern;
        int offset;
    } cases[] = {{"^(b", 3},          {"(*UTF)^(b", 9},       {"ab)", 2},
                 {"(*LIMIT_MATCH=x)a", 14}, {"caf\xc3\xa9(", 6}, {"caf\xe9(", 5},
                 {"a\\Cb", 3}};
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
