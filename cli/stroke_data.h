// Reading labelled stroke sets: real strokes, each tagged with the gesture it was drawn as,
// for measuring the recogniser (plimo-cli evaluate, and any development evaluation that
// wants the same strokes read the same way).
//
// Two formats are read:
//  - stroke tables: tab-separated text with a header line naming the columns; `points` (the
//    stroke as "x,y x,y ...") and `expected` (a gesture name, or empty for a stroke left out)
//    are required, `sample`, `subject` and `input` (pen / finger) are used when present. A
//    row with an empty `expected` whose `note` is `non-gesture` is a stroke that is no
//    gesture at all (a letter, a digit): it is kept apart, for measuring rejection.
//  - gesture logs: one XML file per stroke (<Gesture ...><Point X= Y= .../>...</Gesture>),
//    labelled by an index table beside them with the columns `file` (path relative to the
//    index) and `expected`, and optionally `subject`. Files the index does not list are not
//    read; a log named directly is labelled from the nearest index above it.
//
// A folder is searched recursively; every .tsv in it whose header has a `points` column is a
// stroke table and every one with `file` and `expected` columns is an index; other .tsv
// files (such as mapping notes) are ignored. Files are read in sorted path order, so the
// result does not depend on the file system.
//
// Points come in window coordinates (x right, y down); consecutive duplicate points are
// dropped as the view drops a move to the same position, so `points` can go straight to
// RecognizePoints. Nothing is normalised or rejected here: a stroke with fewer than two
// distinct points is still yielded.
//
// Problems never stop reading: a malformed line, a malformed or missing log, or a label that
// names no gesture is recorded with its file and line and that item is skipped.
//
// Use:
//   CStrokeData data;
//   ReadStrokeData("../shared/data/strokes", data);   // or a single file; call again to add
//   for (const CLabelledStroke& s : data.strokes) ... RecognizePoints(net, s.points) ...
//   for (const CDataProblem& p : data.problems) ... p.file, p.line, p.reason ...
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gesture/gestures.h"
#include "net/vectors.h"

// One real stroke and the gesture it was drawn as.
struct CLabelledStroke {
    std::string dataset;   // name of the folder holding the table or index, e.g. "SIGN"
    std::string sample;    // the sample's id: the table's `sample`, or the log's `file` entry
    std::string part;      // first folder of the sample id (e.g. a session group); for gesture
                           // logs the folder two above the file (the subject folder)
    std::string subject;   // the `subject` column, or empty
    std::string input;     // the `input` column ("pen", "finger"), or empty when not given
    GestureId expected = 0;  // the gesture it was drawn as
    PointVector points;    // free of consecutive duplicates
    std::string file;      // where it was read: a table, or the gesture log itself
    size_t line = 0;       // line in `file` (a table's data line; 0 for a log file)
};

// Something that could not be read; the item is skipped.
struct CDataProblem {
    std::string file;
    size_t line = 0;  // 1-based; 0 when the problem concerns the whole file
    std::string reason;
};

// What was read, in reading order.
struct CStrokeData {
    std::vector<CLabelledStroke> strokes;
    std::vector<CDataProblem> problems;
    size_t excluded = 0;  // labelled lines whose `expected` is empty: left out on purpose
    // The excluded rows marked as no gesture at all (expected is -1), in reading order.
    std::vector<CLabelledStroke> nonGestures;
};

// Reads a stroke table, an index (with the logs it lists), a gesture log, or a folder of
// them, appending to `data`. A path that does not exist or cannot be read is a problem.
void ReadStrokeData(const std::filesystem::path& path, CStrokeData& data);

// Parses the text of a stroke table read from `file`; `dataset` names its strokes.
void ParseStrokeTable(std::string_view text, const std::string& file, const std::string& dataset,
                      CStrokeData& data);

// Parses the text of one gesture log into `points` (consecutive duplicates dropped). On
// malformed input returns false with the reason and the 1-based line in `error`/`errorLine`.
bool ParseGestureLog(std::string_view text, PointVector& points, std::string& error,
                     size_t& errorLine);

// ParseGestureLog always through the XML reader: what the fast scan of plain logs is held to.
bool ParseGestureLogReference(std::string_view text, PointVector& points, std::string& error,
                              size_t& errorLine);
