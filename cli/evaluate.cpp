// plimo-cli evaluate: how often the network names real labelled strokes correctly.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/commands.h"
#include "cli/evaluation.h"
#include "cli/modules.h"
#include "cli/options.h"
#include "cli/stroke_data.h"
#include "cli/terminal_text.h"
#include "cli/weights.h"
#include "gesture/gesture_model.h"
#include "net/replace_file.h"

namespace {

// The upper bound given for --speed; it limits how often a timed run can repeat the whole data
// set.
constexpr long kMaxSpeedPasses = 1000;

const char* const kHelp =
    "usage: plimo-cli evaluate [--weights FILE] [--json] [--plot FILE.png [--title TEXT]]\n"
    "                          [--speed PASSES] [--reject] PATH...\n"
    "\n"
    "Recognises every labelled stroke found in the PATHs and reports how many the network\n"
    "names correctly: overall (micro: share of all strokes; macro: mean over gestures), per\n"
    "dataset, per input (pen, finger), per stroke size (larger side of the bounding box:\n"
    "under 40, 40-150, over 150 units), per writer (worst, 10th percentile and median of\n"
    "the writers with 10 strokes or more, where a `subject` column names them), per gesture,\n"
    "the strokes rejected (fewer than two distinct points; they count as wrong) and the most\n"
    "frequent confusions. Rows whose note is `non-gesture` (strokes that are no gesture) are\n"
    "counted apart: how many were rejected.\n"
    "\n"
    "A PATH is a stroke table (.tsv with `expected` and `points` columns), an index of XML\n"
    "gesture logs (.tsv with `file` and `expected` columns), one such log, or a folder\n"
    "searched for them. Consecutive duplicate points are dropped, as the window does.\n"
    "A malformed file or line is reported on standard error with its name and line number,\n"
    "skipped and counted in the summary.\n"
    "\n"
    "  --weights FILE   weight file to recognise with (default test.dat)\n"
    "  --json           print the report as one JSON document instead of text\n"
    "  --plot FILE.png  also draw the confusion matrix as a PNG picture\n"
    "  --title TEXT     the picture's title (default: the weight file's name)\n"
    "  --speed PASSES   also time the whole path (parse from memory, normalise, classify)\n"
    "                   over every stroke PASSES times on one thread and report strokes/s\n"
    "  --reject         recognise with rejection on, as recognize --reject does, and report\n"
    "                   the share of non-gesture strokes and of labelled strokes rejected\n";

// The raw text of every file the strokes came from, so a timed pass parses from memory.
struct CSourceTexts {
    // Keyed by file because one table holds many strokes yet must be parsed just once a pass. The
    // dataset is kept beside the text since ParseStrokeTable needs both.
    std::map<std::string, std::pair<std::string, std::string>> tables;  // file -> dataset, text
    std::vector<std::string> logs;
};

// Opens in binary so the text has the file's own bytes. A file that can no longer be opened, say
// one removed since the strokes were read, ends in the exception rather than in an empty text that
// would lower the timed stroke count.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("'" + path + "': cannot read it again for timing");
    return std::move(text).str();
}

// Finds the files through the strokes already read, so a file that gave no labelled stroke is not
// loaded and costs no time in the measured passes.
CSourceTexts LoadSources(const CStrokeData& data)
{
    CSourceTexts sources;
    for (const CLabelledStroke& s : data.strokes) {
        if (s.line == 0)
            sources.logs.push_back(ReadFile(s.file));
        else if (!sources.tables.count(s.file))
            sources.tables[s.file] = {s.dataset, ReadFile(s.file)};
    }
    return sources;
}

// Parses, normalises and classifies every stroke of `sources` `passes` times; returns the
// strokes recognised per second of wall time on this one thread.
double MeasureSpeed(const CNeuralNetwork& net, const CSourceTexts& sources, long passes,
                    size_t expectedStrokes)
{
    // Counted while timing and compared with expectedStrokes afterwards, so that a speed is never
    // reported for a different amount of work.
    size_t strokes = 0;
    size_t checksum = 0;  // keeps the answers alive
    const auto start = std::chrono::steady_clock::now();
    for (long pass = 0; pass < passes; ++pass) {
        for (const auto& [file, table] : sources.tables) {
            // A new object for each table and pass, so the loop below sees the strokes of this
            // table alone.
            CStrokeData data;
            ParseStrokeTable(table.second, file, table.first, data);
            // Walks `strokes` and not `nonGestures`, which matches expectedStrokes: the caller
            // passes the number of labelled strokes.
            for (const CLabelledStroke& s : data.strokes) {
                // A rejected stroke adds kGestureCount, one more than the highest gesture id, so
                // its answer enters the sum as well.
                checksum += RecognizePoints(net, s.points).Gesture().value_or(kGestureCount);
                ++strokes;
            }
        }
        PointVector points;
        std::string error;
        size_t line = 0;
        for (const std::string& log : sources.logs) {
            // A log that does not parse is not counted, which makes the comparison after the loops
            // throw.
            if (ParseGestureLog(log, points, error, line)) {
                checksum += RecognizePoints(net, points).Gesture().value_or(kGestureCount);
                ++strokes;
            }
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // With 200 labelled strokes and 50 passes, exactly 10000 must have been recognised; any other
    // count means the texts no longer give what the first reading gave.
    if (strokes != expectedStrokes * static_cast<size_t>(passes))
        throw std::runtime_error("timed passes read " + std::to_string(strokes) +
                                 " strokes instead of " +
                                 std::to_string(expectedStrokes * static_cast<size_t>(passes)));
    // Goes to standard error so that standard output holds nothing but the report, which --json
    // promises to be one document.
    std::fprintf(stderr, "timed %zu strokes in %.3f s (checksum %zu)\n", strokes, seconds.count(),
                 checksum);
    return double(strokes) / seconds.count();
}

}  // namespace

// Cheap checks of the arguments come first, then the weights, then the data, so a mistyped option
// or path fails before the slow work. Failures leave as exceptions; the return value covers just
// help, success and a failed flush.
int RunEvaluate(const CommandArgs& args)
{
    // The first list names the options that take a value, the second the plain flags.
    const COptions options(args, {"weights", "plot", "title", "speed"}, {"json", "help", "reject"});
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.Positionals().empty())
        throw CUsageError("name at least one file or folder of labelled strokes");
    if (options.Has("title") && !options.Has("plot"))
        throw CUsageError("--title is for --plot");
    // Zero, the default, means that no timing was asked for; `if (passes)` below relies on it.
    const long passes = options.GetNumber("speed", 0, 1, kMaxSpeedPasses);
    for (const std::string& path : options.Positionals())
        if (!std::filesystem::exists(path))
            throw std::runtime_error("'" + path + "': no such file or folder");

    if (options.Has("plot"))
        CheckReplaceable(options.Get("plot", ""));  // before the report is printed
    const std::string weights = options.Get("weights", kDefaultWeightFile);
    CNeuralNetwork net = MakeGestureNetwork();
    LoadWeightFile(net, weights, "evaluate");

    CStrokeData data;
    for (const std::string& path : options.Positionals())
        ReadStrokeData(path, data);
    // Printed before the test for an empty result, so that someone whose files were all malformed
    // sees the reasons and not just "no labelled strokes found".
    for (const CDataProblem& p : data.problems)
        std::fprintf(stderr, "%s: %s\n", EscapeControls(ProblemLocation(p)).c_str(),
                     EscapeControls(p.reason).c_str());
    if (data.strokes.empty() && data.nonGestures.empty())
        throw std::runtime_error("no labelled strokes found");

    const bool reject = options.Has("reject");
    CEvaluation evaluation;
    // Both loops use the same `reject` setting, so the two rejection shares in the report belong
    // to one configuration.
    for (const CLabelledStroke& stroke : data.strokes)
        evaluation.Add(stroke, RecognizePoints(net, stroke.points, reject).Gesture());
    // Getting no gesture is the right answer here, hence the negation: `true` is passed for a
    // rejected stroke.
    for (const CLabelledStroke& stroke : data.nonGestures)
        evaluation.AddNonGesture(stroke, !RecognizePoints(net, stroke.points, reject).Gesture());

    CReportContext context;
    context.weights = weights;
    context.excluded = data.excluded;
    context.problems = data.problems;
    context.reject = reject;
    // LoadSources finishes before MeasureSpeed is entered, so reading from disk stays outside the
    // measured time.
    if (passes)
        context.strokesPerSecond =
            MeasureSpeed(net, LoadSources(data), passes, data.strokes.size());

    // Names in the text come from the data: escaped for the terminal. JSON escapes its own.
    const std::string report = options.Has("json")
                                   ? FormatJsonReport(evaluation, context)
                                   : EscapeControls(FormatTextReport(evaluation, context), "\n");
    std::fputs(report.c_str(), stdout);
    if (options.Has("plot")) {
        const std::string title =
            options.Get("title", "Confusion matrix, " +
                                     std::filesystem::path(weights).filename().string());
        // The drawing function is fetched by name from the "plot" module, and only on this path.
        // It runs after the report is written, so a failure while drawing does not cost the user
        // the numbers.
        CliModuleFunction<decltype(PlimoCliSavePlot)>("plot", "PlimoCliSavePlot")(
            evaluation, title, options.Get("plot", ""));
    }
    // Flushing here lets a failed write of buffered output show in the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
