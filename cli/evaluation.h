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

class CEvaluation {
public:
    // Column of the confusion matrix that counts rejected strokes.
    static constexpr int kRejectedColumn = kGestureCount;

    // Counts one stroke and the recogniser's answer for it (nothing when rejected).
    void Add(const CLabelledStroke& stroke, std::optional<GestureId> answer);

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
    // How often gesture `expected` was answered `column` (a gesture, or kRejectedColumn).
    size_t Cell(GestureId expected, int column) const { return m_confusion[expected][column]; }
    // The off-diagonal cells with a count, largest first (ties: by expected, then answer id,
    // rejection last); at most `limit` of them.
    std::vector<CConfusion> TopConfusions(size_t limit) const;

private:
    CTally m_overall;
    std::array<CTally, kGestureCount> m_byGesture{};
    std::map<std::string, CTally> m_byDataset, m_byPart, m_byInput;
    std::array<std::array<size_t, kGestureCount + 1>, kGestureCount> m_confusion{};
};

// What a report shows besides the counts.
struct CReportContext {
    std::string weights;           // the weight file used
    size_t excluded = 0;           // labelled lines left out on purpose
    std::vector<CDataProblem> problems;
    size_t confusionsShown = 10;   // how many confusions to list
    size_t maxPartsShown = 4;      // a dataset's parts are listed in the text when it has at most this many
    std::optional<double> strokesPerSecond;  // measured speed, when asked for
};

// "file:line", or "file" for a problem with the whole file.
std::string ProblemLocation(const CDataProblem& problem);

// The human-readable report.
std::string FormatTextReport(const CEvaluation& evaluation, const CReportContext& context);
// The same as one JSON document (accuracies as fractions in [0, 1]).
std::string FormatJsonReport(const CEvaluation& evaluation, const CReportContext& context);
