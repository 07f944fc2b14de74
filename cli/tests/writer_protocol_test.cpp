// The per-writer protocol: which strokes each writer is adapted to and tested on, what is
// counted, and the summary figures.
#include <gtest/gtest.h>

#include <map>

#include "cli/tests/hand_set_networks.h"
#include "cli/writer_protocol.h"
#include "gesture/gestures.h"

namespace {

CLabelledStroke Stroke(const std::string& dataset, const std::string& subject, const char* gesture,
                       PointVector points)
{
    CLabelledStroke s;
    s.dataset = dataset;
    s.subject = subject;
    s.expected = FindGesture(gesture);
    s.points = std::move(points);
    return s;
}

// Going right and going left, told apart by the hand-set network; the height y marks the
// stroke.
PointVector Right(int y) { return {{0, y}, {320, y}}; }
PointVector Left(int y) { return {{320, y}, {0, y}}; }

TEST(WriterProtocol, TeachesTheFirstKOfEachGestureAndTestsTheRest)
{
    const std::vector<CLabelledStroke> strokes = {
        Stroke("A", "1", "right", Right(11)), Stroke("A", "1", "left", Left(12)),
        Stroke("A", "1", "right", Right(13)), Stroke("A", "1", "right", Right(14)),
        Stroke("A", "1", "left", Left(15)),
        // writer 2 of set A draws "left" going right: named wrong by the network
        Stroke("A", "2", "left", Right(21)), Stroke("A", "2", "left", Right(22)),
        // the same subject in another set is another writer; no writer, no part
        Stroke("B", "1", "right", Right(31)), Stroke("B", "1", "right", Right(32)),
        Stroke("B", "None", "right", Right(41)), Stroke("B", "", "right", Right(42)),
        Stroke("B", "1", "right", {{7, 7}}),  // a tap: taught to nobody, wrong when tested
    };
    const CNeuralNetwork start = RightLeftNetwork();

    std::map<std::string, std::vector<int>> taught;  // writer -> marks of the strokes taught
    std::string current;
    auto adapt = [&](CNeuralNetwork& net, const std::vector<CTeachingStroke>& teach) {
        for (const CTeachingStroke& t : teach)
            taught[current].push_back(t.points.front().y);
        // the stand-in "adaptation" turns every answer into "left"
        net.m_weights.assign(net.m_weights.size(), 0.0f);
        net.m_weights[33 * 32 + 5 * 33] = 10.0f;
    };
    size_t calls = 0;
    const std::vector<std::string> writers = {"A/1", "A/2", "B/1"};
    auto progress = [&](size_t done, size_t total) {
        EXPECT_EQ(total, 3u);
        current = done < writers.size() ? writers[done] : "";
        ++calls;
    };

    const std::vector<CWriterRun> runs = RunWriterProtocol(start, strokes, 1, progress, adapt);
    EXPECT_EQ(calls, 4u);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(taught["A/1"], (std::vector<int>{11, 12}));
    EXPECT_EQ(taught["A/2"], (std::vector<int>{21}));
    EXPECT_EQ(taught["B/1"], (std::vector<int>{31}));

    const struct {
        const char* label;
        size_t taught, tested, before, after, othersSame, othersAll;
    } expected[] = {
        // A/1 tests right 13, 14 and left 15: all right before; after, only the left
        {"A/1", 2, 3, 3, 1, 2, 5},
        // A/2 tests its second "left" drawn going right: wrong before, right after
        {"A/2", 1, 1, 0, 1, 5, 8},
        // B/1 tests right 32 and the tap
        {"B/1", 1, 2, 1, 0, 0, 7},
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        const CWriterRun& r = runs[i];
        EXPECT_EQ(r.dataset + "/" + r.subject, expected[i].label);
        EXPECT_EQ(r.taught, expected[i].taught);
        EXPECT_EQ(r.tested, expected[i].tested);
        EXPECT_EQ(r.rightBefore, expected[i].before);
        EXPECT_EQ(r.rightAfter, expected[i].after);
        EXPECT_EQ(r.othersSameSet, expected[i].othersSame);
        EXPECT_EQ(r.othersAll, expected[i].othersAll);
    }
    // other writers of A/1: writer 2's two "left" going right, wrong before, right after
    EXPECT_EQ(runs[0].othersSameBefore, 0u);
    EXPECT_EQ(runs[0].othersSameAfter, 2u);
    // the network after the stand-in names no clean prototype but "left" right, and of the
    // synthetic strokes of every gesture only the left ones
    EXPECT_EQ(runs[0].cleanAfter, 1);
    EXPECT_EQ(runs[0].synthetic, size_t{kGestureCount} * kProtocolSynthetic);
    EXPECT_EQ(runs[0].syntheticAfter, size_t{kProtocolSynthetic});

    // k = 2: writer A/2 has nothing left to test; B/1 is tested on the tap alone
    const std::vector<CWriterRun> two = RunWriterProtocol(start, strokes, 2, {}, adapt);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].subject, "1");
    EXPECT_EQ(two[0].tested, 1u);  // right 14
    EXPECT_EQ(two[1].dataset, "B");
    EXPECT_EQ(two[1].tested, 1u);  // the tap
}

TEST(WriterProtocol, SummaryIsMeanTenthPercentileByNearestRankAndWorst)
{
    const struct {
        const char* label;
        std::vector<double> accuracies;
        double mean, p10, worst;
    } cases[] = {
        {"one writer", {0.5}, 0.5, 0.5, 0.5},
        {"ten writers: the lowest", {1, 1, 1, 1, 1, 1, 1, 1, 1, 0.9}, 0.99, 0.9, 0.9},
        {"eleven writers: the second lowest",
         {0.2, 1, 1, 1, 1, 1, 1, 1, 1, 0.8, 1},
         10.0 / 11.0,
         0.8,
         0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CWriterSummary s = Summarize(c.accuracies);
        EXPECT_EQ(s.writers, c.accuracies.size());
        EXPECT_DOUBLE_EQ(s.mean, c.mean);
        EXPECT_EQ(s.p10, c.p10);
        EXPECT_EQ(s.worst, c.worst);
    }
    EXPECT_EQ(Summarize({}).writers, 0u);
}

}  // namespace
