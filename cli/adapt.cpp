// plimo-cli adapt: fine-tune a network to one person's strokes, or measure how well that
// works per writer on labelled stroke sets.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/evaluation.h"
#include "cli/options.h"
#include "cli/stroke_data.h"
#include "cli/weights.h"
#include "cli/writer_protocol.h"
#include "gesture/adaptation.h"
#include "gesture/gesture_model.h"
#include "net/replace_file.h"

namespace {

// Upper limit for one k in ParseKs; it also keeps the narrowing from long to int there lossless.
constexpr int kMaxK = 1000;

const char* const kHelp =
    "usage: plimo-cli adapt [--weights IN] --strokes FILE --out OUT\n"
    "       plimo-cli adapt [--weights IN] --evaluate [--k LIST] PATH...\n"
    "\n"
    "Adapts a trained 32-32-29 network to one person's hand: a short fine-tuning run on\n"
    "that person's labelled strokes (three of each gesture is plenty), rehearsing\n"
    "synthetic strokes and the clean prototypes alongside so that the gestures not drawn\n"
    "are kept. The same strokes and the same weights give the same file, bit for bit.\n"
    "OUT is replaced only once the new weights are completely written (OUT may be IN).\n"
    "\n"
    "  --weights IN    weight file to start from (default test.dat)\n"
    "  --strokes FILE  the person's strokes: a stroke table (tab-separated, with a header\n"
    "                  naming at least the columns `expected` (a gesture name) and `points`\n"
    "                  (\"x,y x,y ...\")), or a folder of them; lines with an empty\n"
    "                  `expected` are left out; any malformed line stops the run\n"
    "  --out OUT       weight file to write\n"
    "\n"
    "  --evaluate      instead of adapting, measure per writer on the labelled stroke sets\n"
    "                  in the PATHs (strokes with a `subject` column): for each writer and\n"
    "                  each k, adapt to the first k strokes of each gesture the writer drew\n"
    "                  and test on the writer's other strokes; also the clean prototypes, the\n"
    "                  other writers' strokes and synthetic strokes of all 29 gestures after\n"
    "                  adapting. Prints Markdown tables.\n"
    "  --k LIST        with --evaluate: comma-separated values of k (default 1,3,5)\n"
    "  --writers       with --evaluate: also one line per writer and k\n";

// Splits `text` at commas and keeps order and duplicates, so "1,3,5" gives {1, 3, 5} and "3,3"
// measures k = 3 twice. A single trailing comma adds no item, while "1,,3" has an empty one and is
// refused.
std::vector<int> ParseKs(const std::string& text)
{
    std::vector<int> ks;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const long k = std::strtol(item.c_str(), &end, 10);
        // "5x" fails because strtol stops at the x. Text without digits converts to 0 and falls
        // below the lower bound, and a number too large for long saturates and exceeds kMaxK.
        if (item.empty() || *end != '\0' || k < 1 || k > kMaxK)
            throw CUsageError("--k needs whole numbers 1 ... " + std::to_string(kMaxK) +
                              " separated by commas, not \"" + text + "\"");
        ks.push_back(static_cast<int>(k));
    }
    // Reached only for an empty `text`; a lone comma already fails above as an empty item.
    if (ks.empty())
        throw CUsageError("--k needs at least one value");
    return ks;
}

// Reads labelled strokes from `paths`; problems are printed and, when `strict`, fatal.
CStrokeData ReadStrokes(const std::vector<std::string>& paths, bool strict)
{
    CStrokeData data;
    for (const std::string& path : paths) {
        // A missing path is fatal whether or not `strict` is set, unlike a malformed line.
        if (!std::filesystem::exists(path))
            throw std::runtime_error("'" + path + "': no such file or folder");
        ReadStrokeData(path, data);
    }
    // The exception below carries only the number of problems, so the details have to be printed
    // before it is thrown.
    for (const CDataProblem& p : data.problems)
        std::fprintf(stderr, "%s: %s\n", ProblemLocation(p).c_str(), p.reason.c_str());
    if (strict && !data.problems.empty())
        throw std::runtime_error(std::to_string(data.problems.size()) +
                                 " problem(s) in the strokes; nothing written");
    // Applies in both modes: input whose lines were all left out or malformed gives nothing to
    // adapt to or measure.
    if (data.strokes.empty())
        throw std::runtime_error("no labelled strokes found");
    return data;
}

// Runs the writer protocol once per k, so that runs[i] belongs to ks[i]; both formatters take the
// two lists side by side and depend on that order. Progress goes to stderr, which leaves stdout
// with the report alone when it is redirected.
int RunEvaluation(const CNeuralNetwork& net, const COptions& options, const std::vector<int>& ks)
{
    const CStrokeData data = ReadStrokes(options.Positionals(), false);
    // The carriage returns of the progress line only make sense on a terminal, so a redirected
    // stderr gets none of them.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::vector<std::vector<CWriterRun>> runs;
    for (const int k : ks) {
        runs.push_back(RunWriterProtocol(net, data.strokes, k, [&](size_t done, size_t total) {
            if (terminal)
                std::fprintf(stderr, "\rk = %d: writer %zu of %zu", k, done, total);
        }));
        // Ends the line that the callback kept overwriting, so the next k or a later message
        // starts on a fresh one.
        if (terminal)
            std::fputc('\n', stderr);
    }
    std::fputs(FormatWriterReport(ks, runs).c_str(), stdout);
    if (options.Has("writers"))
        std::fputs(("\n" + FormatWriterLines(ks, runs)).c_str(), stdout);
    // Flushing here turns a failed write of buffered output, such as on a full disk, into exit
    // status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Throws CUsageError at the first rule broken; RunAdapt calls it before any weights are loaded.
void CheckAdaptationUsage(const COptions& options)
{
    if (!options.Positionals().empty())
        throw CUsageError("unexpected argument \"" + options.Positionals().front() + "\"");
    if (!options.Has("strokes"))
        throw CUsageError("name the person's strokes with --strokes FILE");
    if (!options.Has("out"))
        throw CUsageError("name the weight file to write with --out OUT");
    // The option parser accepts both names in either mode, so they are refused here instead of
    // being silently ignored. When both are given, only --k is named.
    if (options.Has("k") || options.Has("writers"))
        throw CUsageError(std::string(options.Has("k") ? "--k" : "--writers") +
                          " is for --evaluate");
}

// Adapts `net` in place and writes it out last: each check that can refuse the run comes before
// SaveWeights, so a refused run leaves OUT as it was. OUT may be the input file because its
// weights are already in memory.
int RunAdaptation(CNeuralNetwork& net, const COptions& options)
{
    const std::string out = options.Get("out", "");
    CheckReplaceable(out);  // before the work, not after it
    const CStrokeData data = ReadStrokes({options.Get("strokes", "")}, true);
    std::vector<CTeachingStroke> strokes;
    for (const CLabelledStroke& s : data.strokes)
        strokes.push_back({s.expected, s.points});

    // The steady clock is unaffected by changes to the system time. The interval covers the
    // training alone, not reading strokes or saving.
    const auto start = std::chrono::steady_clock::now();
    const CAdaptationResult result = AdaptNetwork(net, strokes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Demands that each clean prototype still be named as itself. With 29 gestures and
    // cleanCorrect at 27, the message reports 2 and OUT is not written.
    if (result.cleanCorrect < kGestureCount)
        throw std::runtime_error("the adapted network names " +
                                 std::to_string(kGestureCount - result.cleanCorrect) +
                                 " clean prototypes as other gestures; nothing written");
    net.SaveWeights(out);

    std::printf("adapted to %zu strokes in %.3f s (%u steps)\n", result.strokes, seconds,
                result.steps);
    // `skipped` comes from the adaptation, which could not use these strokes; `excluded` below was
    // counted earlier, while the lines were read.
    if (result.skipped)
        std::printf("left out %zu strokes with fewer than two distinct points\n", result.skipped);
    if (data.excluded)
        std::printf("left out %zu lines without a gesture\n", data.excluded);
    std::printf("these strokes named right: %zu of %zu before, %zu of %zu after\n",
                result.namedBefore, result.strokes, result.namedAfter, result.strokes);
    std::printf("clean prototypes named as themselves: %d of %d (%d extra passes)\n",
                result.cleanCorrect, kGestureCount, result.cleanPasses);
    std::printf("saved %s\n", out.c_str());
    // The weights are already saved at this point, so status 1 here means that the summary could
    // not be printed, not that OUT is missing.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Settles all usage questions first, then loads the weights, then hands over to one of the two
// modes. A new option has to be added to the lists below and, if it suits one mode only, to the
// checks that refuse it in the other.
int RunAdapt(const CommandArgs& args)
{
    // The first list holds options that take a value, the second plain switches.
    const COptions options(args, {"weights", "strokes", "out", "k"},
                           {"evaluate", "writers", "help"});
    // Handled before the combination checks, so --help works beside options that would otherwise
    // be refused.
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const bool evaluate = options.Has("evaluate");
    if (evaluate && (options.Has("strokes") || options.Has("out")))
        throw CUsageError("--evaluate measures and writes nothing: drop --strokes and --out");
    if (evaluate && options.Positionals().empty())
        throw CUsageError("--evaluate needs at least one file or folder of labelled strokes");
    if (!evaluate)
        CheckAdaptationUsage(options);
    // Parsed before the weight file is opened, so a bad list fails at once. When adapting, the
    // list stays empty and unused.
    const std::vector<int> ks = evaluate ? ParseKs(options.Get("k", "1,3,5")) : std::vector<int>{};
    CNeuralNetwork net = MakeGestureNetwork();
    LoadWeightFile(net, options.Get("weights", kDefaultWeightFile), "adapt");
    // RunEvaluation takes the network as const, while RunAdaptation changes it.
    return evaluate ? RunEvaluation(net, options, ks) : RunAdaptation(net, options);
}
