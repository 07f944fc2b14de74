// Counting how well the recogniser names labelled strokes, and the reports of plimo-cli
// evaluate (text and JSON). Pure: strokes and answers in, numbers and text out.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/stroke_data.h"
#include "gesture/gestures.h"

// Strokes counted in one group. A rejected stroke counts in `total` and is never correct.
struct CTally {
    size_t total = 0;
    size_t correct = 0;
    size_t rejected = 0;
    double Accuracy() const { return total ? double(correct) / double(total) : 0.0; }
};

// One cell of the confusion matrix off its diagonal.
struct CConfusion {
    GestureId expected = 0;
    std::optional<GestureId> answer;  // nothing: rejected
    size_t count = 0;
};

// Stroke sizes: the larger side of a stroke's bounding box, in the data's own units (about
// pixels for most sets), in three bands: under 40, 40 ... 150, over 150.
constexpr int kSizeBands = 3;
constexpr int kSmallStrokeLimit = 40;   // smaller strokes are in band 0
constexpr int kLargeStrokeLimit = 150;  // larger strokes are in band 2
int SizeBand(int extent);
const char* SizeBandName(int band);  // "under 40", "40-150", "over 150"

// How a set's writers fare: accuracies of the writers with at least kMinWriterStrokes
// strokes, the worst, the 10th percentile and the median (nearest rank).
constexpr size_t kMinWriterStrokes = 10;
struct CWriterSpread {
    size_t writers = 0;  // writers counted
    double worst = 0.0;
    double tenth = 0.0;
    double median = 0.0;
};

class CEvaluation {
public:
    // Column of the confusion matrix that counts rejected strokes.
    static constexpr int kRejectedColumn = kGestureCount;

    // Counts one stroke and the recogniser's answer for it (nothing when rejected).
    void Add(const CLabelledStroke& stroke, std::optional<GestureId> answer);
    // Counts one stroke that is no gesture and whether it was rejected.
    void AddNonGesture(const CLabelledStroke& stroke, bool rejected);

    const CTally& Overall() const { return m_overall; }
    // Mean of the per-gesture accuracies over the gestures that have strokes.
    double MacroAccuracy() const;
    size_t GesturesWithStrokes() const;
    const CTally& Gesture(GestureId id) const { return m_byGesture[id]; }
    const std::map<std::string, CTally>& ByDataset() const { return m_byDataset; }
    // Keyed by "dataset/part" (see CLabelledStroke::part; strokes without a part are left out).
    const std::map<std::string, CTally>& ByPart() const { return m_byPart; }
    // Keyed by the stroke's input ("pen", "finger", "" when not given).
    const std::map<std::string, CTally>& ByInput() const { return m_byInput; }
    // By size band (see SizeBand).
    const CTally& BySize(int band) const { return m_bySize[band]; }
    // Keyed by "dataset/part/subject" (a writer within a dataset's part: some sets restart
    // their subject numbers in each part); strokes without a subject are left out.
    const std::map<std::string, CTally>& ByWriter() const { return m_byWriter; }
    // The writers of `dataset` (all datasets when empty).
    CWriterSpread WriterSpread(const std::string& dataset) const;
    // Datasets with writers counted in WriterSpread, in name order.
    std::vector<std::string> DatasetsWithWriters() const;
    // Strokes that are no gesture: `total`, and `rejected` (which is also `correct`).
    const CTally& NonGestures() const { return m_nonGestures; }
    // How often gesture `expected` was answered `column` (a gesture, or kRejectedColumn).
    size_t Cell(GestureId expected, int column) const { return m_confusion[expected][column]; }
    // The off-diagonal cells with a count, largest first (ties: by expected, then answer id,
    // rejection last); at most `limit` of them.
    std::vector<CConfusion> TopConfusions(size_t limit) const;

private:
    CTally m_overall;
    std::array<CTally, kGestureCount> m_byGesture{};
    std::map<std::string, CTally> m_byDataset, m_byPart, m_byInput, m_byWriter;
    std::array<CTally, kSizeBands> m_bySize{};
    CTally m_nonGestures;
    std::array<std::array<size_t, kGestureCount + 1>, kGestureCount> m_confusion{};
};

// What a report shows besides the counts.
struct CReportContext {
    std::string weights;           // the weight file used
    size_t excluded = 0;           // labelled lines left out on purpose
    std::vector<CDataProblem> problems;
    size_t confusionsShown = 10;   // how many confusions to list
    // a dataset's parts are listed in the text when it has at most this many
    size_t maxPartsShown = 4;
    std::optional<double> strokesPerSecond;  // measured speed, when asked for
    bool reject = false;           // the recogniser was asked to reject ("I don't know")
};

// "file:line", or "file" for a problem with the whole file.
std::string ProblemLocation(const CDataProblem& problem);

// The human-readable report.
std::string FormatTextReport(const CEvaluation& evaluation, const CReportContext& context);
// The same as one JSON document (accuracies as fractions in [0, 1]).
std::string FormatJsonReport(const CEvaluation& evaluation, const CReportContext& context);
