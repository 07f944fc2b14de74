// plimo-cli train: the training run of the window's "Lancer aprrentissage" command, saved.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "gesture/prototype_pool.h"
#include "gesture/real_stroke_training.h"
#include "net/neural_network.h"
#include "net/replace_file.h"

namespace {

constexpr long kDefaultIterations = kMenuTraining.iterations;
constexpr long kMaxIterations = 65535;  // the training run's counter is 16-bit
constexpr int kProgressWidth = 40;

const char* const kHelp =
    "usage: plimo-cli train [--recipe menu|real-strokes] [--iterations N] [--out FILE]\n"
    "                       [--curve FILE.csv]\n"
    "\n"
    "Trains a fresh 32-32-29 network exactly as the window's training command does\n"
    "(random weights, N back-propagation steps on noisy prototype gestures, learning rate\n"
    "0.9, momentum 0.5) and saves its weights. The previous file is replaced only once the\n"
    "new one is completely written.\n"
    "\n"
    "  --recipe NAME     menu (default): the window's run described above;\n"
    "                    real-strokes: the same network trained on synthetic pen strokes\n"
    "                    drawn from the prototypes and resampled as real strokes are\n"
    "                    and on synthetic non-gestures (2000000 steps by default, decaying\n"
    "                    learning rate, then every clean prototype checked)\n"
    "  --iterations N    training steps, 0 ... 65535 (default 7000); with real-strokes\n"
    "                    1 ... 100000000\n"
    "  --out FILE        weight file to write (default test.dat)\n"
    "  --curve FILE.csv  also write the prototype error of every iteration (iteration,error);\n"
    "                    menu recipe only\n"
    "  --threads N       threads for the run (real-strokes: for synthesising the strokes),\n"
    "                    1 ... 64, or 0 (default): one per\n"
    "                    core this process may use (affinity mask and CPU quota), at most 8;\n"
    "                    never more than those cores. Default from $PLIMO_TRAIN_THREADS.\n"
    "                    The weights are the same bit for bit whatever the count.\n";

constexpr long kMaxThreadsAsked = 64;
constexpr const char* kThreadsVariable = "PLIMO_TRAIN_THREADS";

// Redraws one bar on standard error. It starts with a carriage return and ends without a newline,
// so each call overwrites the last and the caller must end the line after the run.
void ShowProgress(uint32_t done, uint32_t total)
{
    // 3500 of 7000 fills 20 of the 40 cells. The product is taken in 64 bits so that no 32-bit
    // count can wrap it, and a total of 0 gives an empty bar instead of a division by zero.
    const int filled = total ? static_cast<int>(uint64_t{done} * kProgressWidth / total) : 0;
    // The precision cuts the row of signs to the filled part and the width pads an empty string to
    // the rest, so kProgressWidth must not exceed the length of that literal.
    std::fprintf(stderr, "\r[%.*s%*s] %u/%u", filled,
                 "########################################", kProgressWidth - filled, "", done,
                 total);
}

// The CSV text of the prototype error of every iteration.
std::string CurveText(const std::vector<float>& errors)
{
    std::string text = "iteration,error\n";
    char row[64];
    for (size_t i = 0; i < errors.size(); ++i) {
        // Nine significant digits are enough to read the same float back from the text.
        std::snprintf(row, sizeof row, "%zu,%.9g\n", i, static_cast<double>(errors[i]));
        text += row;
    }
    return text;
}

constexpr long kMaxRealStrokeExamples = 100000000;

// Runs the real-strokes recipe. The weights are saved before the prototype check is judged, so
// exit status 1 means that the file was written but some clean prototype is not named as itself.
int RunRealStrokeTrain(const COptions& options)
{
    if (options.Has("curve"))
        throw CUsageError("--curve is for the menu recipe only");
    // The upper bound fits uint32_t, so the cast in the training call loses nothing.
    const long examples =
        options.GetNumber("iterations", kRealStrokeExamples, 1, kMaxRealStrokeExamples);
    const std::string out = options.Get("out", kDefaultWeightFile);
    CheckReplaceable(out);  // before a long run, not after it
    // Without a terminal no bar is drawn, which keeps carriage returns out of redirected output.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    auto progress = [&](uint32_t done, uint32_t total) {
        if (terminal)
            ShowProgress(done, total);
    };

    CNeuralNetwork net = MakeGestureNetwork();
    const auto start = std::chrono::steady_clock::now();
    const CRealStrokeResult result =
        TrainRealStrokes(net, static_cast<uint32_t>(examples), progress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (terminal)
        std::fputc('\n', stderr);

    net.SaveWeights(out);
    std::printf("trained %ld examples (recipe real-strokes) in %.3f s on %u thread(s)\n", examples,
                seconds, LastRunThreads());
    std::printf("clean prototypes named as themselves: %d of %d (%d extra passes)\n",
                result.cleanCorrect, kGestureCount, result.cleanPasses);
    std::printf("final prototype error %.10f\n", static_cast<double>(net.PrototypeError()));
    std::printf("saved %s\n", out.c_str());
    if (result.cleanCorrect < kGestureCount) {
        std::fprintf(stderr, "plimo-cli train: %d clean prototypes are not named as themselves\n",
                     kGestureCount - result.cleanCorrect);
        return 1;
    }
    return 0;
}

// --threads, else $PLIMO_TRAIN_THREADS, else 0 (automatic).
unsigned ThreadsAsked(const COptions& options)
{
    // The option wins outright: with --threads given the variable is not read, so a bad value
    // there cannot stop the run.
    if (options.Has("threads"))
        return static_cast<unsigned>(options.GetNumber("threads", 0, 0, kMaxThreadsAsked));
    const char* value = std::getenv(kThreadsVariable);
    if (!value || !*value)
        return 0;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would otherwise be taken for this one.
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    // The test for a tail refuses "4x". The test for a leading digit refuses what strtol itself
    // would accept, such as " 4" or "+4".
    if (errno != 0 || *end != '\0' || n < 0 || n > kMaxThreadsAsked || !std::isdigit(*value))
        throw CUsageError(std::string(kThreadsVariable) + "=\"" + value +
                          "\" is not a thread count (0 ... 64)");
    return static_cast<unsigned>(n);
}

}  // namespace

// Checks options and output paths first and trains afterwards, so a usage error costs no training
// time and leaves existing files as they were.
int RunTrain(const CommandArgs& args)
{
    const COptions options(args, {"iterations", "out", "curve", "recipe", "threads"}, {"help"});
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!options.Positionals().empty())
        throw CUsageError("unexpected argument \"" + options.Positionals().front() + "\"");
    const std::string recipe = options.Get("recipe", "menu");
    // Set ahead of the choice of recipe because both recipes use it; a bad thread count is
    // therefore reported before an unknown recipe.
    SetTrainingThreads(ThreadsAsked(options));
    if (recipe == "real-strokes")
        return RunRealStrokeTrain(options);
    if (recipe != "menu")
        throw CUsageError("unknown recipe \"" + recipe + "\" (menu or real-strokes)");
    // The range given here is left wide so that 65536 reaches the next test, whose message
    // explains the limit.
    const long iterations = options.GetNumber("iterations", kDefaultIterations, 0, LONG_MAX);
    if (iterations > kMaxIterations)
        throw CUsageError("--iterations " + std::to_string(iterations) +
                          " is too many: the training counter is 16-bit, at most 65535");
    const std::string out = options.Get("out", kDefaultWeightFile);
    const std::string curvePath = options.Get("curve", "");
    // Every output is checked before training and written in full before any is replaced.
    CheckReplaceable(out);
    if (!curvePath.empty())
        CheckReplaceable(curvePath);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const uint32_t total = static_cast<uint32_t>(iterations);
    // Limits the bar to about 200 redraws: 7000 iterations give 36, so it moves at 0, 36, 72 and
    // so on. The added 1 keeps the divisor of the remainder above zero for totals under 200.
    const uint32_t every = total / 200 + 1;
    std::vector<float> curve;
    curve.reserve(curvePath.empty() ? 0 : total);
    auto observe = [&](uint16_t it, float error) {
        if (!curvePath.empty())
            curve.push_back(error);
        // The iteration number counts from 0, so the last one is total - 1; it is drawn whatever
        // its remainder, which lets the bar end full.
        if (terminal && (it % every == 0 || it + 1u == total))
            ShowProgress(it + 1u, total);
    };

    CNeuralNetwork net = MakeGestureNetwork();
    CNoChart chart;
    const auto start = std::chrono::steady_clock::now();
    net.Train(chart, total, kMenuTraining.rate, kMenuTraining.momentum, observe);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (terminal)
        std::fputc('\n', stderr);

    // Both replacements are built before either is committed, so an exception while building the
    // curve's leaves this function with the old weight file still in place.
    CFileReplacement weights(out, EncodeWeights(net.m_weights));
    // Stays empty without --curve, and then there is nothing to commit.
    std::optional<CFileReplacement> curveFile;
    if (!curvePath.empty())
        curveFile.emplace(curvePath, CurveText(curve));
    weights.Commit();
    if (curveFile)
        curveFile->Commit();
    std::printf("trained %ld iterations in %.3f s on %u thread(s)\n", iterations, seconds,
                LastRunThreads());
    std::printf("final prototype error %.10f\n", static_cast<double>(net.PrototypeError()));
    std::printf("saved %s\n", out.c_str());
    return 0;
}
