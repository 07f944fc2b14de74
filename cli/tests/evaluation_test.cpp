// Counting answers and writing the reports.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/evaluation.h"

namespace {

// Builds a stroke without points or subject, which is enough for the counting tests. The tests on
// size and on writers fill in those two fields themselves before calling Add.
CLabelledStroke Stroke(const char* dataset, const char* part, const char* input,
                       const char* gesture)
{
    CLabelledStroke s;
    s.dataset = dataset;
    s.part = part;
    s.input = input;
    s.expected = FindGesture(gesture);
    return s;
}

// Gives the network's answer in the optional form that Add takes. A rejected stroke is passed as
// std::nullopt in its place.
std::optional<GestureId> Named(const char* gesture)
{
    return FindGesture(gesture);
}

// down: 3 strokes, 1 right; up: 2 strokes, one named down, one rejected; M: 1, named W.
CEvaluation SmallEvaluation()
{
    CEvaluation e;
    e.Add(Stroke("A", "p1", "pen", "down"), Named("down"));
    e.Add(Stroke("A", "p1", "pen", "down"), Named("up"));
    e.Add(Stroke("A", "p2", "pen", "down"), Named("up"));
    e.Add(Stroke("B", "", "finger", "up"), Named("down"));
    e.Add(Stroke("B", "", "finger", "up"), std::nullopt);
    // With neither part nor input, this stroke is missing from ByPart but still gets an entry in
    // ByInput, under the empty key.
    e.Add(Stroke("B", "", "", "M"), Named("W"));
    return e;
}

TEST(Evaluation, CountsEveryGrouping)
{
    // The rows below hold references to tallies, so the evaluation is a named local that outlives
    // the loop reading them.
    const CEvaluation e = SmallEvaluation();
    const struct {
        const char* label;
        const CTally& tally;
        size_t correct, total, rejected;
    } rows[] = {
        {"overall", e.Overall(), 1, 6, 1},
        {"down", e.Gesture(FindGesture("down")), 1, 3, 0},
        {"up", e.Gesture(FindGesture("up")), 0, 2, 1},
        {"M", e.Gesture(FindGesture("M")), 0, 1, 0},
        {"dataset A", e.ByDataset().at("A"), 1, 3, 0},
        {"dataset B", e.ByDataset().at("B"), 0, 3, 1},
        {"part A/p1", e.ByPart().at("A/p1"), 1, 2, 0},
        {"input pen", e.ByInput().at("pen"), 1, 3, 0},
        {"input not given", e.ByInput().at(""), 0, 1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(r.tally.correct, r.correct);
        EXPECT_EQ(r.tally.total, r.total);
        // A rejected stroke still counts in the total and is never correct: "up" has 2 strokes, 0
        // correct and 1 rejected, so the other one was misnamed.
        EXPECT_EQ(r.tally.rejected, r.rejected);
    }
    EXPECT_EQ(e.ByPart().size(), 2u);  // strokes without a part are in no part
    EXPECT_EQ(e.GesturesWithStrokes(), 3u);
    // The mean of the per-gesture accuracies, taken over gestures that have strokes: down 1/3, up
    // 0 and M 0 give 1/9. Dividing by all gestures, or using the overall 1/6, would fail here.
    EXPECT_DOUBLE_EQ(e.MacroAccuracy(), (1.0 / 3.0) / 3.0);
    // Rejections have a column of their own in the confusion table, next to those of the gestures.
    EXPECT_EQ(e.Cell(FindGesture("up"), CEvaluation::kRejectedColumn), 1u);
    // With no strokes there is nothing to average, and the result must be 0 rather than the NaN of
    // 0/0.
    EXPECT_EQ(CEvaluation().MacroAccuracy(), 0.0);
}

// Five of the six strokes are wrong, but the two "down" named "up" share an entry, so four are
// listed. The correct "down" is not a confusion. Equal counts are ordered by the expected gesture,
// then by the answer, with rejection after a named answer.
TEST(Evaluation, ConfusionsLargestFirstThenByIds)
{
    const CEvaluation e = SmallEvaluation();
    const std::vector<CConfusion> top = e.TopConfusions(10);
    // up -> down and up -> rejected tie with M -> W at 1; down -> up leads with 2.
    const struct {
        const char* expected;
        std::optional<GestureId> answer;
        size_t count;
    } rows[] = {{"down", Named("up"), 2},
                {"up", Named("down"), 1},
                {"up", std::nullopt, 1},
                {"M", Named("W"), 1}};
    // Stops the test on a wrong size, since the loop runs over top and would read past the four
    // rows if it were longer.
    ASSERT_EQ(top.size(), 4u);
    for (size_t i = 0; i < top.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(top[i].expected, FindGesture(rows[i].expected));
        EXPECT_EQ(top[i].answer, rows[i].answer);
        EXPECT_EQ(top[i].count, rows[i].count);
    }
    // The argument caps the list, so asking for 1 drops the three tied entries.
    EXPECT_EQ(e.TopConfusions(1).size(), 1u);
}

// Size bands by the larger side of the bounding box: under 40, 40 ... 150, over 150.
TEST(Evaluation, CountsStrokesBySize)
{
    // The rows sit on both sides of each limit and let either side be the larger one: 10 by 150 is
    // still band 1, 151 by 2 is band 2. A stroke that does not move at all falls in band 0.
    const struct {
        int width, height, band;
    } rows[] = {{39, 0, 0}, {0, 39, 0}, {40, 3, 1}, {10, 150, 1}, {151, 2, 2}, {0, 0, 0}};
    CEvaluation e;
    std::array<size_t, kSizeBands> expected{};
    for (const auto& r : rows) {
        CLabelledStroke s = Stroke("A", "", "pen", "down");
        // Two opposite corners are enough to fix the bounding box. They start at 5,5 and not at
        // the origin, so taking the largest coordinate for the size would fail: a width of 39
        // would read as 44 and land in band 1.
        s.points = {{5, 5}, {5 + r.width, 5 + r.height}};
        e.Add(s, Named("down"));
        ++expected[r.band];
    }
    for (int band = 0; band < kSizeBands; ++band) {
        SCOPED_TRACE(SizeBandName(band));
        EXPECT_EQ(e.BySize(band).total, expected[band]);
    }
}

// Writers are subjects within a dataset's part; only writers with 10 strokes or more count;
// the 10th percentile and the median are nearest ranks.
TEST(Evaluation, WriterSpreadOverWritersWithEnoughStrokes)
{
    CEvaluation e;
    // Adds one writer whose first strokes are answered correctly and the rest named "up", so the
    // accuracy is correct / strokes: 10 strokes with 5 correct give 0.5.
    auto addWriter = [&](const char* dataset, const char* part, const std::string& subject,
                         size_t strokes, size_t correct) {
        for (size_t i = 0; i < strokes; ++i) {
            CLabelledStroke s = Stroke(dataset, part, "pen", "down");
            s.subject = subject;
            e.Add(s, Named(i < correct ? "down" : "up"));
        }
    };
    // A: 12 writers of 10 strokes, 0 ... 11 of them... capped at 10 correct
    for (size_t w = 0; w < 12; ++w)
        addWriter("A", "p", "w" + std::to_string(w), 10, std::min<size_t>(w, 10));
    // If this writer counted, a second 0.0 would enter the sorted list, and the 10th percentile,
    // still at rank 2, would drop from 0.1 to 0.0.
    addWriter("A", "p", "few", 9, 0);  // too few strokes: left out
    // B: the same subject id in two parts is two writers
    addWriter("B", "one", "7", 10, 10);
    addWriter("B", "two", "7", 10, 5);

    const CWriterSpread a = e.WriterSpread("A");
    // Sorted, the accuracies of A are 0.0, 0.1 and so on up to 0.9, then 1.0 twice, as the writers
    // with 10 and 11 are both capped at 10 correct.
    EXPECT_EQ(a.writers, 12u);
    EXPECT_DOUBLE_EQ(a.worst, 0.0);
    EXPECT_DOUBLE_EQ(a.tenth, 0.1);   // rank ceil(1.2) = 2
    EXPECT_DOUBLE_EQ(a.median, 0.5);  // rank 6
    const CWriterSpread b = e.WriterSpread("B");
    EXPECT_EQ(b.writers, 2u);
    EXPECT_DOUBLE_EQ(b.worst, 0.5);
    // Nearest rank takes a value that is in the list: of 0.5 and 1.0 it picks rank 1, which is
    // 0.5, and not the mean 0.75.
    EXPECT_DOUBLE_EQ(b.median, 0.5);
    // An empty dataset name asks for the writers of all datasets together: 12 of A and 2 of B.
    EXPECT_EQ(e.WriterSpread("").writers, 14u);
    EXPECT_EQ(e.DatasetsWithWriters(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(CEvaluation().WriterSpread("").writers, 0u);
}

TEST(Evaluation, JsonReportParsesAndCarriesTheNumbers)
{
    CReportContext context;
    // The quote and the backslash would break the JSON text if they were written unescaped.
    context.weights = "we\"ird\\name.dat";
    context.excluded = 7;
    context.problems = {{"a\tb.tsv", 3, "bad \"x\"\n"}};
    context.strokesPerSecond = 1234.5;
    const std::string text = FormatJsonReport(SmallEvaluation(), context);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // An assertion, because lookups in a document that failed to parse would only add misleading
    // failures. The whole text is printed to show where it broke.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << text;
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["weights"].toString().toStdString(), context.weights);
    EXPECT_EQ(root["overall"]["correct"].toInt(), 1);
    EXPECT_EQ(root["overall"]["total"].toInt(), 6);
    EXPECT_EQ(root["overall"]["rejected"].toInt(), 1);
    // The report gives the number of problems here and lists them one by one under "problems".
    EXPECT_EQ(root["malformed"].toInt(), 1);
    EXPECT_EQ(root["excluded"].toInt(), 7);
    EXPECT_EQ(root["strokes_per_second"].toDouble(), 1234.5);
    EXPECT_EQ(root["datasets"]["B"]["total"].toInt(), 3);
    EXPECT_EQ(root["inputs"][""]["total"].toInt(), 1);
    EXPECT_EQ(root["gestures"].toArray().size(), kGestureCount);
    EXPECT_EQ(root["confusion_columns"].toArray().size(), kGestureCount + 1);
    // Rows and columns of the confusion table are both indexed by gesture id. The extra last
    // column, at kGestureCount, holds the rejections.
    const QJsonArray upRow = root["confusion"][FindGesture("up")].toArray();
    EXPECT_EQ(upRow[FindGesture("down")].toInt(), 1);
    EXPECT_EQ(upRow[kGestureCount].toInt(), 1);
    // Entry 2 is "up" rejected, after down to up and up to down; a rejection has no answer to
    // name, so it is written as null.
    EXPECT_TRUE(root["top_confusions"][2]["answer"].isNull());
    EXPECT_EQ(root["problems"][0]["file"].toString().toStdString(), "a\tb.tsv");
    EXPECT_EQ(root["problems"][0]["reason"].toString().toStdString(), "bad \"x\"\n");
}

}  // namespace
