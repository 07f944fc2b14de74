/*
 * Measures what adapting a network to one writer gains for that writer and costs elsewhere.
 * RunWriterProtocol groups the strokes by writer, teaches a fresh copy of the starting network
 * some of them, and counts right answers before and after on the writer's remaining strokes, on
 * other writers and on synthetic strokes. Features are computed once and shared, since only the
 * network changes from writer to writer. The resulting records go to FormatWriterReport, which
 * condenses them by set through Summarize and CChange, or to FormatWriterLines, which prints a row
 * for each.
 */
#include "cli/writer_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "gesture/adaptation.h"
#include "gesture/gesture_model.h"
#include "gesture/real_stroke_training.h"
#include "gesture/stroke_synthesis.h"
#include "net/random_source.h"
#include "stroke/stroke_features.h"

namespace {

constexpr double kPercent = 100.0;
constexpr double kPercentile = 0.1;

// Strokes that fail this test take no part at all: they are neither taught nor tested, nor counted
// among the other writers. The comparison is exact, so "none" would pass as a writer.
bool HasWriter(const CLabelledStroke& s)
{
    return !s.subject.empty() && s.subject != "None" && s.subject != "unknown";
}

// The features of every stroke, nothing for one without a direction.
std::vector<std::optional<FloatVector>> AllFeatures(const std::vector<CLabelledStroke>& strokes)
{
    // Entry i belongs to strokes[i]. A stroke without a direction keeps an empty entry instead of
    // being removed, so one index serves both vectors.
    std::vector<std::optional<FloatVector>> features(strokes.size());
    for (size_t i = 0; i < strokes.size(); ++i) {
        CStrokeRecord stroke;
        stroke.m_points = strokes[i].points;
        stroke.m_nPoints = static_cast<int32_t>(stroke.m_points.size());
        if (stroke.NormalizeStroke())
            features[i] = stroke.m_features;
    }
    return features;
}

// Whether `net` names each stroke right (false without a direction).
std::vector<bool> NamedRight(const CNeuralNetwork& net, const std::vector<CLabelledStroke>& strokes,
                             const std::vector<std::optional<FloatVector>>& features,
                             const std::vector<size_t>& which)
{
    // right[j] answers for stroke which[j], not for stroke j: with which = {4, 9}, right[1] is
    // about stroke 9. Entries start false, so a stroke skipped for lack of a direction stays in
    // the total and counts as wrong.
    std::vector<bool> right(which.size());
    FloatVector input, outputs;
    for (size_t j = 0; j < which.size(); ++j) {
        const size_t i = which[j];
        if (!features[i])
            continue;
        input = *features[i];
        right[j] = RecognizeFeatures(net, input, outputs).id == strokes[i].expected;
    }
    return right;
}

// kProtocolSynthetic synthetic strokes of every gesture, drawn from the random source's
// start state (the source is put back as it was).
std::vector<CLabelledStroke> SyntheticStrokes()
{
    // Starting from the reset state gives the same strokes on every call, so runs with different k
    // are measured on the same set. Restoring the source afterwards keeps this from shifting the
    // caller's random sequence.
    const CRandomSource saved = RandomSource();
    RandomSource().Reset();
    std::vector<CLabelledStroke> strokes;
    for (GestureId id = 0; id < kGestureCount; ++id) {
        for (int i = 0; i < kProtocolSynthetic; ++i) {
            CLabelledStroke s;
            s.expected = id;
            s.points = SynthesizeStroke(id);
            strokes.push_back(std::move(s));
        }
    }
    RandomSource() = saved;
    return strokes;
}

size_t Count(const std::vector<bool>& v)
{
    return static_cast<size_t>(std::count(v.begin(), v.end(), true));
}

// The values pass straight into a C variadic call, so a std::string must be given as c_str(). The
// result holds at most 511 characters.
std::string Format(const char* format, auto... values)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

std::string Percent(double share) { return Format("%.2f%%", share * kPercent); }

}  // namespace

// Takes its argument by value because it sorts it. An empty list returns early, before the
// division and the element accesses that need at least one writer.
CWriterSummary Summarize(std::vector<double> accuracies)
{
    CWriterSummary s;
    s.writers = accuracies.size();
    if (accuracies.empty())
        return s;
    std::sort(accuracies.begin(), accuracies.end());
    double sum = 0.0;
    for (const double a : accuracies)
        sum += a;
    s.mean = sum / static_cast<double>(accuracies.size());
    // Nearest rank, counted from 1: 11 writers give ceil(1.1) = 2, the second lowest, and up to 10
    // writers give 1, the lowest. The max below keeps the unsigned subtraction from wrapping.
    const size_t rank = static_cast<size_t>(std::ceil(kPercentile * double(accuracies.size())));
    s.p10 = accuracies[std::max<size_t>(rank, 1) - 1];
    s.worst = accuracies.front();
    return s;
}

// Returns one record for each writer who has strokes left to test. Both callbacks may be empty:
// without progress nothing is reported, and without adapt AdaptNetwork does the teaching.
std::vector<CWriterRun> RunWriterProtocol(const CNeuralNetwork& start,
                                          const std::vector<CLabelledStroke>& strokes, int k,
                                          const WriterProgress& progress,
                                          const WriterAdapter& adapt)
{
    if (k < 1)
        throw std::invalid_argument("k must be 1 or more");
    // Writers in order of first appearance, each with its strokes in reading order.
    std::vector<std::pair<std::string, std::string>> writers;
    // The key joins set and subject, so subject 1 of two sets is two writers. The map alone would
    // order writers by name, which is why the vector beside it keeps their first appearance.
    std::map<std::pair<std::string, std::string>, std::vector<size_t>> byWriter;
    std::vector<size_t> everyone;
    for (size_t i = 0; i < strokes.size(); ++i) {
        if (!HasWriter(strokes[i]))
            continue;
        const auto key = std::make_pair(strokes[i].dataset, strokes[i].subject);
        if (!byWriter.count(key))
            writers.push_back(key);
        byWriter[key].push_back(i);
        everyone.push_back(i);
    }
    const auto features = AllFeatures(strokes);
    const std::vector<CLabelledStroke> synthetic = SyntheticStrokes();
    const auto syntheticFeatures = AllFeatures(synthetic);
    std::vector<size_t> allSynthetic(synthetic.size());
    for (size_t i = 0; i < synthetic.size(); ++i)
        allSynthetic[i] = i;
    // The starting network answers the same for every writer, so its results are computed once,
    // ahead of the loop.
    const size_t syntheticStart =
        Count(NamedRight(start, synthetic, syntheticFeatures, allSynthetic));
    const std::vector<bool> startRight = NamedRight(start, strokes, features, everyone);
    // Moves the answers from positions in everyone to stroke numbers, which is what the loops
    // below hold. With everyone = {0, 2}, startRight[1] goes to entry 2; entry 1 stays false and
    // is not read, as test and others draw only on everyone.
    std::vector<bool> startRightOf(strokes.size());
    for (size_t j = 0; j < everyone.size(); ++j)
        startRightOf[everyone[j]] = startRight[j];

    std::vector<CWriterRun> runs;
    for (size_t w = 0; w < writers.size(); ++w) {
        const auto& [dataset, subject] = writers[w];
        std::vector<CTeachingStroke> teach;
        std::vector<size_t> test;
        std::map<GestureId, int> seen;
        for (const size_t i : byWriter[writers[w]]) {
            // The count is per gesture and compared before it is raised. With k = 1 and the
            // strokes right, left, right, right, left, the first two are taught and the other
            // three tested. A stroke without a direction uses up a place too.
            if (seen[strokes[i].expected]++ < k)
                teach.push_back({strokes[i].expected, strokes[i].points});
            else
                test.push_back(i);
        }
        // Called before the skip below, so the count advances over writers who yield no record as
        // well.
        if (progress)
            progress(w, writers.size());
        // With every stroke taught there is nothing to measure this writer by. Their strokes still
        // count among the others when someone else is adapted.
        if (test.empty())
            continue;

        CWriterRun run;
        run.dataset = dataset;
        run.subject = subject;
        run.taught = teach.size();
        run.tested = test.size();
        // Each writer starts from a new copy, so nothing learnt from one carries over to the next.
        CNeuralNetwork adapted = start;
        try {
            if (adapt)
                adapt(adapted, teach);
            else
                AdaptNetwork(adapted, teach);
        } catch (const std::invalid_argument&) {
            // nothing to teach (no stroke with a direction): the starting network stays
        }
        run.cleanAfter = CleanPrototypesCorrect(adapted);
        for (const size_t i : test)
            run.rightBefore += startRightOf[i];
        run.rightAfter = Count(NamedRight(adapted, strokes, features, test));

        std::vector<size_t> others;
        for (const size_t i : everyone)
            if (strokes[i].dataset != dataset || strokes[i].subject != subject)
                others.push_back(i);
        const std::vector<bool> othersRight = NamedRight(adapted, strokes, features, others);
        for (size_t j = 0; j < others.size(); ++j) {
            const size_t i = others[j];
            // The same-set counts are a part of the all-writers counts, not a separate share: a
            // stroke of the same set raises both, one of another set only the latter.
            const bool same = strokes[i].dataset == dataset;
            run.othersAll += 1;
            run.othersAllBefore += startRightOf[i];
            run.othersAllAfter += othersRight[j];
            run.othersSameSet += same;
            run.othersSameBefore += same && startRightOf[i];
            run.othersSameAfter += same && othersRight[j];
        }
        run.synthetic = synthetic.size();
        run.syntheticBefore = syntheticStart;
        run.syntheticAfter = Count(NamedRight(adapted, synthetic, syntheticFeatures, allSynthetic));
        runs.push_back(run);
    }
    // The closing call, with done equal to total, makes one call more than there are writers.
    if (progress)
        progress(writers.size(), writers.size());
    return runs;
}

namespace {

// Changes in accuracy over adapted writers, in points: their mean and the largest fall.
struct CChange {
    double sum = 0.0;
    // No change can exceed 100 points, so the first Add sets the true value. It is the lowest
    // signed change: if every writer gained, it is the smallest gain and prints with a plus.
    double lowest = kPercent;
    size_t runs = 0;

    // One writer's: `total` strokes, `before` and `after` of them named right.
    void Add(size_t total, size_t before, size_t after)
    {
        // Both counts become double before the subtraction, since size_t would wrap when accuracy
        // falls: 6 then 4 right of 8 gives -25. A total of 0 counts as no change but still enters
        // the mean as a run.
        const double change =
            total ? (double(after) - double(before)) / double(total) * kPercent : 0.0;
        sum += change;
        lowest = std::min(lowest, change);
        ++runs;
    }
    // "mean | largest fall" table cells.
    std::string Cells() const
    {
        return runs ? Format("%+.2f | %+.2f", sum / double(runs), lowest) : "– | –";
    }
};

// Holds pointers into the vector given to Groups, so that vector must outlive the group and must
// not be resized meanwhile.
struct CGroup {
    std::string label;
    std::vector<const CWriterRun*> runs;
};

std::vector<CGroup> Groups(const std::vector<CWriterRun>& runs)
{
    std::vector<CGroup> groups;
    for (const CWriterRun& r : runs) {
        // A linear search keeps the sets in order of first appearance.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const CGroup& g) { return g.label == r.dataset; });
        if (it == groups.end())
            it = groups.insert(groups.end(), {r.dataset, {}});
        it->runs.push_back(&r);
    }
    // With a single set this group would only repeat the one above it.
    if (groups.size() > 1) {
        CGroup all{"all writers", {}};
        for (const CWriterRun& r : runs)
            all.runs.push_back(&r);
        groups.push_back(all);
    }
    return groups;
}

}  // namespace

// runs[i] holds the records for ks[i], so runs needs at least as many entries as ks.
std::string FormatWriterReport(const std::vector<int>& ks,
                               const std::vector<std::vector<CWriterRun>>& runs)
{
    std::string out =
        "| set | k | writers | strokes tested | mean before | mean after | 10th percentile "
        "before | 10th percentile after | worst before | worst after |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < ks.size(); ++i) {
        for (const CGroup& g : Groups(runs[i])) {
            std::vector<double> before, after;
            size_t tested = 0;
            for (const CWriterRun* r : g.runs) {
                // Each writer enters with one accuracy, so the mean is over writers, not strokes:
                // a writer tested on 2 strokes weighs as much as one tested on 200.
                before.push_back(r->Before());
                after.push_back(r->After());
                tested += r->tested;
            }
            // Before and after are sorted separately, so the percentile or worst figures of a row
            // may come from two different writers.
            const CWriterSummary b = Summarize(before), a = Summarize(after);
            out += Format("| %s | %d | %zu | %zu | %s | %s | %s | %s | %s | %s |\n",
                          g.label.c_str(), ks[i], b.writers, tested, Percent(b.mean).c_str(),
                          Percent(a.mean).c_str(), Percent(b.p10).c_str(), Percent(a.p10).c_str(),
                          Percent(b.worst).c_str(), Percent(a.worst).c_str());
        }
    }
    out +=
        "\n| set | k | writers adapted | clean prototypes 29 of 29 after | other writers of "
        "the set: mean change | largest fall | all other writers: mean change | largest fall | "
        "synthetic strokes, 29 gestures: mean change | largest fall |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < ks.size(); ++i) {
        for (const CGroup& g : Groups(runs[i])) {
            size_t clean = 0;
            CChange same, all, synthetic;
            for (const CWriterRun* r : g.runs) {
                // Adds 1 only when every prototype is still named right; 28 of 29 adds nothing.
                clean += r->cleanAfter == kGestureCount;
                same.Add(r->othersSameSet, r->othersSameBefore, r->othersSameAfter);
                all.Add(r->othersAll, r->othersAllBefore, r->othersAllAfter);
                synthetic.Add(r->synthetic, r->syntheticBefore, r->syntheticAfter);
            }
            // Each Cells() text fills two columns, so seven conversions make up the ten columns of
            // the header.
            out += Format("| %s | %d | %zu | %zu | %s | %s | %s |\n", g.label.c_str(), ks[i],
                          g.runs.size(), clean, same.Cells().c_str(), all.Cells().c_str(),
                          synthetic.Cells().c_str());
        }
    }
    return out;
}

// As in the report, ks and runs go by the same index. Rows come k by k, so a writer appears once
// for each k that left strokes to test.
std::string FormatWriterLines(const std::vector<int>& ks,
                              const std::vector<std::vector<CWriterRun>>& runs)
{
    std::string out =
        "| set | writer | k | taught | tested | before | after | clean prototypes |\n"
        "|---|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < ks.size(); ++i)
        for (const CWriterRun& r : runs[i])
            out += Format("| %s | %s | %d | %zu | %zu | %s | %s | %d |\n", r.dataset.c_str(),
                          r.subject.c_str(), ks[i], r.taught, r.tested, Percent(r.Before()).c_str(),
                          Percent(r.After()).c_str(), r.cleanAfter);
    return out;
}
