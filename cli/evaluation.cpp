/*
 * Turns pairs of labelled stroke and answer into counts, and the counts into a text or JSON
 * report. CEvaluation::Add raises every tally a stroke belongs to together with one cell of the
 * confusion matrix, so the groupings stay consistent with each other. The derived figures (macro
 * accuracy, writer spread, top confusions) are worked out from those counts on each call and not
 * stored, so strokes may be added at any time before a report. The two formatters read the
 * evaluation through its const methods and take the rest from a CReportContext.
 */
#include "cli/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gesture/gesture_model.h"

namespace {

constexpr double kPercent = 100.0;

// Builds one piece of text with snprintf, which cuts it at 511 characters; the JSON code therefore
// joins quoted strings with + outside this function. The values pass through C variable arguments,
// so strings must be given as c_str() and each type must match its conversion.
std::string Format(const char* format, auto... values)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

std::string AnswerName(const std::optional<GestureId>& answer)
{
    return answer ? GestureName(*answer) : "(rejected)";
}

// One line under a TableHead; both must keep the same column widths.
std::string TallyRow(const std::string& label, const CTally& t)
{
    return Format("  %-32s %7zu %7zu %8.2f%% %8zu\n", label.c_str(), t.correct, t.total,
                  t.Accuracy() * kPercent, t.rejected);
}

// The accuracy column is 9 wide here and "%8.2f%%" in TallyRow: eight for the number and one for
// the percent sign.
const char* const kTableHead = "  %-32s %7s %7s %9s %8s\n";

std::string TableHead(const char* title)
{
    return Format(kTableHead, title, "correct", "total", "accuracy", "rejected");
}

// A dataset's parts, keyed "dataset/part" in ByPart().
std::vector<std::pair<std::string, CTally>> PartsOf(const CEvaluation& e,
                                                    const std::string& dataset)
{
    std::vector<std::pair<std::string, CTally>> parts;
    // The slash belongs to the prefix so that dataset "a" matches "a/x" but not "ab/x".
    const std::string prefix = dataset + "/";
    for (const auto& [key, tally] : e.ByPart())
        if (key.compare(0, prefix.size(), prefix) == 0)
            parts.emplace_back(key.substr(prefix.size()), tally);
    return parts;
}

// JSON text of a string.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    // The bytes are taken as unsigned: with a signed char, those of a UTF-8 letter would be
    // negative, pass the `< 0x20` test and be written as control characters.
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += {'\\', static_cast<char>(c)};
        else if (c < 0x20)
            out += Format("\\u%04x", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string JsonNumber(double value)
{
    return Format("%.6f", value);
}

std::string JsonTally(const CTally& t)
{
    return Format("{\"correct\": %zu, \"total\": %zu, \"rejected\": %zu, \"accuracy\": %s}",
                  t.correct, t.total, t.rejected, JsonNumber(t.Accuracy()).c_str());
}

// `indent` is the indentation of the line the map starts on: members go two spaces deeper and the
// closing brace returns to it. An empty map gives "{}" on one line.
std::string JsonTallyMap(const std::map<std::string, CTally>& tallies, const char* indent)
{
    std::string out = "{";
    // Starts as a bare line break and gains its comma after the first member, so no comma leads or
    // trails.
    const char* separator = "\n";
    for (const auto& [key, tally] : tallies) {
        out += separator + std::string(indent) + "  " + Quote(key) + ": " + JsonTally(tally);
        separator = ",\n";
    }
    return out + (tallies.empty() ? "}" : "\n" + std::string(indent) + "}");
}

}  // namespace

// Both limits belong to the middle band: 39 gives 0, 40 and 150 give 1, 151 gives 2.
int SizeBand(int extent)
{
    return extent < kSmallStrokeLimit ? 0 : extent <= kLargeStrokeLimit ? 1 : 2;
}

// `band` must be 0, 1 or 2, as SizeBand returns; it indexes the array unchecked. JSON uses these
// names as keys.
const char* SizeBandName(int band)
{
    static const char* const names[kSizeBands] = {"under 40", "40-150", "over 150"};
    return names[band];
}

// Collects pointers to all tallies the stroke counts in, then raises them in one loop, so a new
// grouping needs just one more pointer. The first stroke of a dataset, input, part or writer
// creates its map entry.
void CEvaluation::Add(const CLabelledStroke& stroke, std::optional<GestureId> answer)
{
    const bool correct = answer && *answer == stroke.expected;
    const int extent = StrokeExtent(stroke.points.data(), stroke.points.size());
    // The pointers stay valid while further entries are created, because inserting into a std::map
    // does not move existing ones.
    std::vector<CTally*> tallies = {&m_overall, &m_byGesture[stroke.expected],
                                    &m_byDataset[stroke.dataset], &m_byInput[stroke.input],
                                    &m_bySize[SizeBand(extent)]};
    if (!stroke.part.empty())
        tallies.push_back(&m_byPart[stroke.dataset + "/" + stroke.part]);
    // The part stays in the key even when it is empty: dataset "d" with subject "7" gives "d//7".
    // The same subject number in two parts thus counts as two writers.
    if (!stroke.subject.empty())
        tallies.push_back(&m_byWriter[stroke.dataset + "/" + stroke.part + "/" + stroke.subject]);
    // The bools add 0 or 1. A rejected stroke raises `total` and `rejected` but not `correct`,
    // since `correct` requires an answer.
    for (CTally* t : tallies) {
        ++t->total;
        t->correct += correct;
        t->rejected += !answer;
    }
    // The row is the gesture drawn. The rejected column follows the last gesture, so a row adds up
    // to that gesture's total.
    ++m_confusion[stroke.expected][answer ? *answer : kRejectedColumn];
}

// Touches no other tally, so these strokes change neither the overall accuracy nor the matrix.
// Raising `correct` along with `rejected` makes Accuracy() the share rejected, which the text
// report prints.
void CEvaluation::AddNonGesture(const CLabelledStroke&, bool rejected)
{
    ++m_nonGestures.total;
    m_nonGestures.correct += rejected;
    m_nonGestures.rejected += rejected;
}

// Each writer counts once however many strokes they gave, provided they reach kMinWriterStrokes;
// with fewer, one stroke would swing the accuracy too far. With no such writer, all fields stay
// zero, so `writers` tells "none" apart from a true 0%.
CWriterSpread CEvaluation::WriterSpread(const std::string& dataset) const
{
    std::vector<double> accuracies;
    for (const auto& [key, tally] : m_byWriter)
        if (tally.total >= kMinWriterStrokes &&
            (dataset.empty() || key.compare(0, dataset.size() + 1, dataset + "/") == 0))
            accuracies.push_back(tally.Accuracy());
    CWriterSpread spread;
    spread.writers = accuracies.size();
    if (accuracies.empty())
        return spread;
    // Needed by both front() and rank(), which take positions in ascending order.
    std::sort(accuracies.begin(), accuracies.end());
    // nearest rank: the smallest value with at least p of the writers at or below it
    auto rank = [&](double p) {
        // With 25 writers, p = 0.1 gives ceil(2.5) = 3, the third lowest accuracy, and p = 0.5
        // gives ceil(12.5) = 13, the middle one. The result is always a real writer's accuracy,
        // never a mean of two. The max() keeps a rank of 0 from wrapping below index 0.
        const size_t r = static_cast<size_t>(std::ceil(p * static_cast<double>(accuracies.size())));
        return accuracies[std::max<size_t>(r, 1) - 1];
    };
    spread.worst = accuracies.front();
    spread.tenth = rank(0.1);
    spread.median = rank(0.5);
    return spread;
}

// Uses the same threshold as WriterSpread, so each dataset returned has at least one writer to
// report. Keys with the same dataset prefix are neighbours in the sorted map, so comparing with
// the last name added is enough to avoid repeats.
std::vector<std::string> CEvaluation::DatasetsWithWriters() const
{
    std::vector<std::string> datasets;
    for (const auto& [key, tally] : m_byWriter) {
        const std::string dataset = key.substr(0, key.find('/'));
        if (tally.total >= kMinWriterStrokes && (datasets.empty() || datasets.back() != dataset))
            datasets.push_back(dataset);
    }
    return datasets;
}

size_t CEvaluation::GesturesWithStrokes() const
{
    return std::count_if(m_byGesture.begin(), m_byGesture.end(),
                         [](const CTally& t) { return t.total > 0; });
}

// Weighs gestures equally whatever their stroke counts. With 90 of 100 correct for one gesture and
// 1 of 2 for another, it gives (0.9 + 0.5) / 2 = 70%, while the overall accuracy is 91 of 102,
// about 89.2%. Gestures without strokes are left out of both the sum and the divisor; counting
// them would pull the mean towards zero.
double CEvaluation::MacroAccuracy() const
{
    double sum = 0.0;
    for (const CTally& t : m_byGesture)
        if (t.total)
            sum += t.Accuracy();
    const size_t n = GesturesWithStrokes();
    return n ? sum / double(n) : 0.0;
}

std::vector<CConfusion> CEvaluation::TopConfusions(size_t limit) const
{
    std::vector<CConfusion> cells;
    for (GestureId e = 0; e < kGestureCount; ++e)
        for (int column = 0; column <= kRejectedColumn; ++column)
            if (column != e && m_confusion[e][column])
                cells.push_back({e,
                                 column == kRejectedColumn ? std::nullopt : std::optional(column),
                                 m_confusion[e][column]});
    // The cells were gathered by expected gesture and then by column; the stable sort keeps that
    // order among equal counts, so the same data always gives the same list.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const CConfusion& a, const CConfusion& b) { return a.count > b.count; });
    if (cells.size() > limit)
        cells.resize(limit);
    return cells;
}

std::string FormatTextReport(const CEvaluation& e, const CReportContext& context)
{
    const CTally& all = e.Overall();
    std::string out = Format("weights %s\n", context.weights.c_str());
    out += Format(
        "overall: %zu of %zu correct (%.2f%%), macro %.2f%% over %zu gestures, %zu rejected\n",
        all.correct, all.total, all.Accuracy() * kPercent, e.MacroAccuracy() * kPercent,
        e.GesturesWithStrokes(), all.rejected);
    out += Format("skipped: %zu malformed or unusable, %zu left out unlabelled\n",
                  context.problems.size(), context.excluded);
    if (context.strokesPerSecond)
        out += Format("speed: %.0f strokes/s (parse, normalise, classify; one core)\n",
                      *context.strokesPerSecond);
    const CTally& non = e.NonGestures();
    // With rejection on, the line appears even when there are no non-gestures, as the share of
    // labelled strokes rejected still matters. With it off, it appears only if the data had some.
    if (context.reject)
        out += Format("rejection on: %zu of %zu non-gesture strokes rejected (%.2f%%), %zu of "
                      "%zu labelled strokes rejected (%.2f%%)\n",
                      non.rejected, non.total, non.Accuracy() * kPercent, all.rejected,
                      all.total, all.total ? double(all.rejected) / double(all.total) * kPercent
                                           : 0.0);
    else if (non.total)
        out += Format("non-gesture strokes: %zu, named as gestures: %zu (rejection off)\n",
                      non.total, non.total - non.rejected);

    out += "\n" + TableHead("per dataset");
    for (const auto& [dataset, tally] : e.ByDataset()) {
        out += TallyRow(dataset, tally);
        const auto parts = PartsOf(e, dataset);
        // With the default limit of 4, a dataset with two, three or four parts gets a row for
        // each; one with a single part or with five gets its total alone.
        if (parts.size() > 1 && parts.size() <= context.maxPartsShown)
            for (const auto& [part, partTally] : parts)
                out += TallyRow("  " + part, partTally);
    }

    out += "\n" + TableHead("per input");
    for (const auto& [input, tally] : e.ByInput())
        out += TallyRow(input.empty() ? "(not given)" : input, tally);

    out += "\n" + TableHead("per size (larger side)");
    for (int band = 0; band < kSizeBands; ++band)
        out += TallyRow(SizeBandName(band), e.BySize(band));

    const std::vector<std::string> writerSets = e.DatasetsWithWriters();
    if (!writerSets.empty()) {
        out += Format("\n  %-32s %7s %9s %9s %9s\n",
                      Format("per writer (%zu+ strokes)", kMinWriterStrokes).c_str(), "writers",
                      "worst", "10th pct", "median");
        auto row = [&](const std::string& label, const CWriterSpread& w) {
            out += Format("  %-32s %7zu %8.2f%% %8.2f%% %8.2f%%\n", label.c_str(), w.writers,
                          w.worst * kPercent, w.tenth * kPercent, w.median * kPercent);
        };
        for (const std::string& dataset : writerSets)
            row(dataset, e.WriterSpread(dataset));
        // With one dataset this row would repeat the one above it. WriterSpread("") ranks the
        // writers of all datasets together; it does not average the rows.
        if (writerSets.size() > 1)
            row("all writers", e.WriterSpread(""));
    }

    out += "\n" + TableHead("per gesture");
    // Gestures that were not drawn have no row here, while JSON lists every gesture.
    for (GestureId id = 0; id < kGestureCount; ++id)
        if (e.Gesture(id).total)
            out += TallyRow(GestureName(id), e.Gesture(id));

    const std::vector<CConfusion> confusions = e.TopConfusions(context.confusionsShown);
    out += "\nmost frequent confusions (drawn -> named)\n";
    if (confusions.empty())
        out += "  none\n";
    for (const CConfusion& c : confusions) {
        const std::string pair =
            std::string(GestureName(c.expected)) + " -> " + AnswerName(c.answer);
        // The share is of the strokes drawn as the expected gesture, rejected ones included: 3 of
        // 60 prints 5.00%. The divisor cannot be zero, as a listed cell holds at least one of
        // those strokes.
        out += Format("  %-40s %7zu  %6.2f%% of %s\n", pair.c_str(), c.count,
                      double(c.count) / double(e.Gesture(c.expected).total) * kPercent,
                      GestureName(c.expected));
    }
    return out;
}

// Writes the document by hand, so each piece must bring its own comma. Text from the data or the
// command line goes through Quote().
std::string FormatJsonReport(const CEvaluation& e, const CReportContext& context)
{
    std::string out = "{\n";
    out += "  \"weights\": " + Quote(context.weights) + ",\n";
    out += "  \"overall\": " + JsonTally(e.Overall()) + ",\n";
    out += "  \"macro_accuracy\": " + JsonNumber(e.MacroAccuracy()) + ",\n";
    out += Format("  \"gestures_with_strokes\": %zu,\n", e.GesturesWithStrokes());
    out += Format("  \"malformed\": %zu,\n  \"excluded\": %zu,\n", context.problems.size(),
                  context.excluded);
    // The key is absent, not null, when no speed was measured.
    if (context.strokesPerSecond)
        out += "  \"strokes_per_second\": " + Format("%.1f", *context.strokesPerSecond) + ",\n";
    out += "  \"datasets\": " + JsonTallyMap(e.ByDataset(), "  ") + ",\n";
    out += "  \"parts\": " + JsonTallyMap(e.ByPart(), "  ") + ",\n";
    out += "  \"inputs\": " + JsonTallyMap(e.ByInput(), "  ") + ",\n";
    // Being a map, this lists the bands in the order of their names ("40-150", "over 150", "under
    // 40"), so readers should look them up by key.
    std::map<std::string, CTally> sizes;
    for (int band = 0; band < kSizeBands; ++band)
        sizes[SizeBandName(band)] = e.BySize(band);
    out += "  \"sizes\": " + JsonTallyMap(sizes, "  ") + ",\n";
    // Ends without a comma because each entry of the loop below begins with one.
    out += Format("  \"writers\": {\"min_strokes\": %zu", kMinWriterStrokes);
    std::vector<std::string> writerSets = e.DatasetsWithWriters();
    // The empty name asks WriterSpread for all writers and is written as "(all)". It is always
    // present, with zeros when no writer qualifies.
    writerSets.push_back("");
    for (const std::string& dataset : writerSets) {
        const CWriterSpread w = e.WriterSpread(dataset);
        out += ",\n    " + Quote(dataset.empty() ? "(all)" : dataset) +
               Format(": {\"writers\": %zu, \"worst\": %s, \"tenth\": %s, \"median\": %s}",
                      w.writers, JsonNumber(w.worst).c_str(), JsonNumber(w.tenth).c_str(),
                      JsonNumber(w.median).c_str());
    }
    out += "\n  },\n";
    out += Format("  \"reject\": %s,\n", context.reject ? "true" : "false");
    out += Format("  \"non_gestures\": {\"total\": %zu, \"rejected\": %zu},\n",
                  e.NonGestures().total, e.NonGestures().rejected);

    out += "  \"gestures\": [";
    // Gestures without strokes are kept, so a position in this array is the gesture's id, as it is
    // for the rows and columns of "confusion".
    for (GestureId id = 0; id < kGestureCount; ++id)
        out += std::string(id ? "," : "") + "\n    {\"name\": " + Quote(GestureName(id)) +
               ", \"counts\": " + JsonTally(e.Gesture(id)) + "}";
    out += "\n  ],\n";

    out += "  \"confusion_columns\": [";
    // Every name can be followed by a comma because "rejected" closes the list, in the same last
    // place as the rejected column in each row.
    for (GestureId id = 0; id < kGestureCount; ++id)
        out += Quote(GestureName(id)) + ", ";
    out += "\"rejected\"],\n  \"confusion\": [";
    for (GestureId id = 0; id < kGestureCount; ++id) {
        out += std::string(id ? "," : "") + "\n    [";
        for (int column = 0; column <= CEvaluation::kRejectedColumn; ++column)
            out += Format(column ? ", %zu" : "%zu", e.Cell(id, column));
        out += "]";
    }
    out += "\n  ],\n";

    out += "  \"top_confusions\": [";
    const std::vector<CConfusion> confusions = e.TopConfusions(context.confusionsShown);
    // A rejection has null as its answer, so it cannot be mistaken for a gesture's name.
    for (size_t i = 0; i < confusions.size(); ++i)
        out += std::string(i ? "," : "") + "\n    {\"expected\": " +
               Quote(GestureName(confusions[i].expected)) + ", \"answer\": " +
               (confusions[i].answer ? Quote(GestureName(*confusions[i].answer)) : "null") +
               Format(", \"count\": %zu}", confusions[i].count);
    out += confusions.empty() ? "],\n" : "\n  ],\n";

    out += "  \"problems\": [";
    for (size_t i = 0; i < context.problems.size(); ++i) {
        const CDataProblem& p = context.problems[i];
        out += std::string(i ? "," : "") + "\n    {\"file\": " + Quote(p.file) +
               Format(", \"line\": %zu, \"reason\": ", p.line) + Quote(p.reason) + "}";
    }
    out += context.problems.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

std::string ProblemLocation(const CDataProblem& p)
{
    return p.line ? p.file + ":" + std::to_string(p.line) : p.file;
}
