// plimo-cli end to end: real files, real processes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "cli/tests/cli_run.h"
#include "cli/tests/hand_set_networks.h"
#include "gesture/chart_surface.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "net/random_source.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a directory of its own and runs the commands in it, so the default weight file
// test.dat and any outputs named by a relative path never meet those of another test.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir(); }
    void TearDown() override { fs::remove_all(m_dir); }

    // With 0 this makes a network of zero weights; the tests that expect a file to be left alone
    // fill it with 7, so that a rewrite would show.
    void WriteBytes(const std::string& name, size_t count, char value = 0)
    {
        std::ofstream(m_dir / name, std::ios::binary) << std::string(count, value);
    }

    fs::path m_dir;
};

// A 17-point stroke whose 16 segments point along the gesture's prototype angles.
std::string PrototypeStroke(GestureId id)
{
    // Steps of 100 keep the angles true after rounding to whole coordinates: the end of a segment
    // moves by at most about 0.7, which turns it by less than half a degree.
    constexpr double kStep = 100.0;
    double x = 1000, y = 1000;
    std::ostringstream line;
    line << x << ',' << y;
    for (int i = 0; i < kSegmentCount; ++i) {
        // Angle 0 points along +y and 90 along +x, hence sine for x and cosine for y: 90 degrees
        // adds 100,0. Each step is rounded by itself, so positions stay whole and print without a
        // fraction, as the integer-only stroke format demands.
        const double radians = PrototypeAngle(id, i) * kDegreeToRadian;
        x += std::round(std::sin(radians) * kStep);
        y += std::round(std::cos(radians) * kStep);
        line << ' ' << x << ',' << y;
    }
    return line.str();
}

TEST_F(CliTest, ZeroNetworkNamesEveryStrokeUp)
{
    // recognize is run without --weights here and so reads test.dat from the working directory.
    WriteBytes("test.dat", 8052);
    const CliResult r = RunCli(m_dir, "recognize", "0,0 16,0\n5,5 5,80 90,3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "up\nup\n");
}

TEST_F(CliTest, HandSetNetworkRejectsTapsAndKeepsLinesAligned)
{
    RightLeftNetwork().SaveWeights((m_dir / "rl.dat").string());
    // Six lines in, six lines out. The tap 7,7, the repeated 3,3 (one point once duplicates are
    // dropped) and the blank line have no direction and print an empty line, so answer n still
    // belongs to stroke n.
    const CliResult r = RunCli(m_dir, "recognize --weights rl.dat",
                               "0,0 40,0\n7,7\n0,0 -40,0\n3,3 3,3 3,3\n\n0,0 30,1 60,0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "right\n\nleft\n\n\nright\n");
}

// --reject: a stroke the network is not confident about, or one too small to carry a
// direction, prints an empty line; without it every stroke with a direction is named.
TEST_F(CliTest, RejectPrintsAnEmptyLineForStrokesItDoesNotKnow)
{
    RightOnlyNetwork().SaveWeights((m_dir / "r.dat").string());
    const std::string strokes = "0,0 40,0\n40,0 0,0\n0,0 0,40\n0,0 2,1\n5,5\n";
    const struct {
        const char* args;
        const char* out;
    } cases[] = {
        {"recognize --weights r.dat", "right\nright\nright\nright\n\n"},
        {"recognize --weights r.dat --reject", "right\n\nright\n\n\n"},
    };
    // The strokes point right, left and down, then come a tiny one and a tap. The tap is empty in
    // both runs because it has no direction; --reject also empties the left stroke, which the
    // network is unsure of, and 0,0 2,1, which is too small. The downward stroke keeps its name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunCli(m_dir, c.args, strokes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // with --json, the rejected stroke's object says so
    const CliResult json = RunCli(m_dir, "recognize --weights r.dat --json --reject", strokes);
    EXPECT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    std::string line;
    // The flags of the first four strokes, in input order; the tap's line is not read.
    for (const bool rejected : {false, true, false, true}) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_NE(line.find(rejected ? "\"rejected\":true" : "\"rejected\":false"),
                  std::string::npos) << line;
    }
}

TEST_F(CliTest, ReadsStrokesFromAFile)
{
    RightLeftNetwork().SaveWeights((m_dir / "test.dat").string());
    std::ofstream(m_dir / "strokes.txt") << "0,0 40,0\n";
    // RunCli supplies an empty standard input here, so the answer can only come from strokes.txt.
    const CliResult r = RunCli(m_dir, "recognize strokes.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "right\n");
}

TEST_F(CliTest, BadInputFailsWithoutPrintingAnyResult)
{
    WriteBytes("test.dat", 8052);
    struct Case {
        const char* label;
        const char* args;
        const char* input;
        int status;
        std::vector<std::string> errorMentions;
    };
    // Status 2 means that the command line itself was refused, 1 that a command it understood
    // could not do its work. Errors in the data name the source and line, and the bad point as it
    // was written.
    const Case cases[] = {
        {"missing weight file", "recognize --weights none.dat", "0,0 1,1\n", 1,
         {"none.dat", "No such file"}},
        {"missing input file", "recognize nothere.txt", "", 1, {"nothere.txt", "No such file"}},
        {"unknown option", "recognize --wieghts x", "", 2, {"--wieghts"}},
        {"unknown command", "recognise", "", 2, {"recognise"}},
        {"two signs", "recognize", "0,0 +-5,1\n", 1, {"<stdin>:1", "point 2", "+-5,1"}},
        {"terminal escapes echoed from the data", "recognize", "0,0 \x1b]0;owned\x07\n", 1,
         {"<stdin>:1", "\\x1b]0;owned\\x07"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = RunCli(m_dir, c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        for (const std::string& mention : c.errorMentions)
            EXPECT_NE(r.err.find(mention), std::string::npos) << r.err;
        // Checked for every case, though only the last one feeds control characters in: the
        // message may quote the data, but only in escaped form.
        EXPECT_EQ(r.err.find_first_of("\x1b\x07\r"), std::string::npos) << "raw control characters";
    }
}

// Line ends of every kind: each line is one stroke and gets one answer line.
TEST_F(CliTest, EveryKindOfLineEndEndsAStroke)
{
    WriteBytes("test.dat", 8052);
    // Five strokes: the first ends at a lone CR, the second at CR LF, which counts once, and 7,7
    // at a CR. The next CR ends an empty line, and the end of the input closes the last stroke.
    // The tap and the empty line give the two blank answers.
    const CliResult r = RunCli(m_dir, "recognize", "0,0 0,50\r0,0 50,0\r\n7,7\r\r0,0 9,9");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "up\nup\n\n\nup\n");
}

// A malformed line gets one error line naming the source, line and point, and no output
// line; the lines after it are still named, and the run ends with status 1.
TEST_F(CliTest, MalformedLinesAreReportedAndTheRunGoesOn)
{
    RightLeftNetwork().SaveWeights((m_dir / "test.dat").string());
    // The second line has a letter O where a zero belongs.
    std::ofstream(m_dir / "strokes.txt") << "0,0 40,0\n0,0 4O,0\n0,0 -40,0\n";
    struct Case {
        const char* label;
        const char* args;
        const char* input;
        const char* out;
        std::vector<std::string> errors;  // what each error line starts with, in order
    };
    const Case cases[] = {
        {"second of three", "recognize", "0,0 40,0\n0,0 1;1\n0,0 -40,0\n", "right\nleft\n",
         {"plimo-cli recognize: <stdin>:2: "}},
        {"first and last, a tap between", "recognize", "x\n0,0 40,0\n7,7\n0,0 1,\n",
         "right\n\n", {"plimo-cli recognize: <stdin>:1: ", "plimo-cli recognize: <stdin>:4: "}},
        {"last line unterminated", "recognize", "0,0 -40,0\n1,2,3", "left\n",
         {"plimo-cli recognize: <stdin>:2: "}},
        {"from a file", "recognize strokes.txt", "", "right\nleft\n",
         {"plimo-cli recognize: strokes.txt:2: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = RunCli(m_dir, c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        std::istringstream err(r.err);
        std::vector<std::string> lines;
        for (std::string line; std::getline(err, line);)
            lines.push_back(line);
        // An ASSERT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(lines.size(), c.errors.size()) << r.err;
        // rfind with position 0 can match only at the very start, so this asks whether the line
        // begins with the expected text.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.errors[i], 0), 0u) << lines[i];
    }
}

// plimo-cli links no Qt: train and recognize load none of it, evaluate and adapt only Qt Core
// (for the XML logs), and only --plot loads the GUI library. The dynamic loader lists what it
// loads.
TEST_F(CliTest, CommandsLoadOnlyTheLibrariesTheyUse)
{
    RightLeftNetwork().SaveWeights((m_dir / "test.dat").string());
    std::ofstream(m_dir / "strokes.tsv") << "expected\tpoints\nright\t0,0 40,0\n";
    struct Case {
        const char* args;
        const char* input;
        std::vector<std::string> loaded, notLoaded;
    };
    const Case cases[] = {
        {"train --iterations 10 --out t.dat", "", {}, {"libQt6"}},
        {"recognize", "0,0 40,0\n", {}, {"libQt6"}},
        {"evaluate strokes.tsv", "", {"libQt6Core"}, {"libQt6Gui", "libQt6Network"}},
        {"evaluate --plot m.png strokes.tsv", "", {"libQt6Gui"}, {}},
        {"adapt --help", "", {"libQt6Core"}, {"libQt6Gui", "libQt6Network"}},
        {"listen --help", "", {"libQt6Network"}, {"libQt6Gui"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The log folder is made anew and removed for each case, so that libraries loaded by an
        // earlier command are not counted against a later one. The loader is told through the
        // environment, which the shell and plimo-cli inherit, to write its report to files there;
        // standard error then holds only the command's own messages.
        const fs::path log = m_dir / "ld";
        fs::create_directory(log);
        ::setenv("LD_DEBUG", "files", 1);
        ::setenv("LD_DEBUG_OUTPUT", (log / "ld").c_str(), 1);
        const CliResult r = RunCli(m_dir, c.args, c.input);
        ::unsetenv("LD_DEBUG");
        ::unsetenv("LD_DEBUG_OUTPUT");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string loads;  // every process's log: the shell's and plimo-cli's
        for (const fs::directory_entry& e : fs::directory_iterator(log)) {
            std::ifstream in(e.path());
            loads.append(std::istreambuf_iterator<char>(in), {});
        }
        // Without this check an empty log would satisfy every "not loaded" expectation below and
        // prove nothing.
        ASSERT_NE(loads.find("file=libstdc++"), std::string::npos);  // the log is there
        for (const std::string& lib : c.loaded)
            EXPECT_NE(loads.find("file=" + lib), std::string::npos) << lib;
        for (const std::string& lib : c.notLoaded)
            EXPECT_EQ(loads.find("file=" + lib), std::string::npos) << lib;
        fs::remove_all(log);
    }
}

TEST_F(CliTest, ShortWeightFileIsRefused)
{
    // The empty file and the file one byte short of 8052, the nearest size that must still be
    // refused.
    for (size_t size : {size_t{0}, size_t{8051}}) {
        SCOPED_TRACE(size);
        WriteBytes("test.dat", size);
        const CliResult r = RunCli(m_dir, "recognize", "0,0 16,0\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("test.dat"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("too short"), std::string::npos) << r.err;
    }
}

// The window's training run, made by the library in this process (its figures are pinned in
// gesture/tests/training_test.cpp): what plimo-cli train must report and write.
struct LibraryRun {
    std::string errorLine;  // "final prototype error ..." as the command prints it
    std::string firstRow;   // the curve's row of iteration 0
    std::string weights;    // the weight file's bytes
};

// Trains on the first call only; later calls return the same record, so the cost is paid once per
// process.
const LibraryRun& MenuRun()
{
    static const LibraryRun run = [] {
        // Must come before the network is made: tests in this process share the random source and
        // may have drawn from it, while the command starts with a fresh one. Weights equal to the
        // last byte need the same sequence of numbers.
        RandomSource().Reset();
        CNeuralNetwork net = MakeGestureNetwork();
        CNoChart chart;
        std::vector<float> errors;
        // The callback collects one error per report; at(0) below throws if none came.
        net.Train(chart, kMenuTraining.iterations, kMenuTraining.rate, kMenuTraining.momentum,
                  [&](uint16_t, float error) { errors.push_back(error); });
        char text[64];
        LibraryRun r;
        std::snprintf(text, sizeof text, "final prototype error %.10f",
                      static_cast<double>(net.PrototypeError()));
        r.errorLine = text;
        // Nine significant digits are enough to tell any two floats apart, so equal text means
        // equal errors.
        std::snprintf(text, sizeof text, "0,%.9g", static_cast<double>(errors.at(0)));
        r.firstRow = text;
        r.weights = EncodeWeights(net.m_weights);
        return r;
    }();
    return run;
}

TEST_F(CliTest, TrainThenRecognizeEveryPrototype)
{
    // Without --iterations or --out the command does the same run as MenuRun and writes test.dat,
    // which is compared byte for byte below.
    const CliResult train = RunCli(m_dir, "train --curve curve.csv");
    ASSERT_EQ(train.status, 0) << train.err;
    EXPECT_NE(train.out.find(MenuRun().errorLine + "\n"), std::string::npos) << train.out;
    EXPECT_EQ(fs::file_size(m_dir / "test.dat"), 8052u);
    std::ifstream file(m_dir / "test.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), MenuRun().weights);

    std::ifstream curve(m_dir / "curve.csv");
    std::string header, first;
    std::getline(curve, header);
    std::getline(curve, first);
    EXPECT_EQ(header, "iteration,error");
    EXPECT_EQ(first, MenuRun().firstRow);
    // Starts at 2 for the header and the first row, which are already read; 7001 lines are thus
    // the header and 7000 iterations.
    size_t rows = 2;
    for (std::string row; std::getline(curve, row);)
        ++rows;
    EXPECT_EQ(rows, 7001u);

    std::string strokes, expected;
    // All the prototypes go through one run, a line each, so the expected output is simply the
    // names in the order of their ids.
    for (GestureId id = 0; id < kGestureCount; ++id) {
        strokes += PrototypeStroke(id) + "\n";
        expected += std::string(GestureName(id)) + "\n";
    }
    const CliResult r = RunCli(m_dir, "recognize", strokes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, TrainRefusesTooManyIterationsAndKeepsTheOldFile)
{
    WriteBytes("test.dat", 8052, 7);
    // 65536 is the first count that no longer fits 16 bits, the width of the number that Train
    // passes to its callback. The others are a negative count, a word, an option without its value
    // and thread counts outside the accepted range. Each must be refused before test.dat is
    // touched.
    for (const char* args : {"train --iterations 65536", "train --iterations -1",
                             "train --iterations many", "train --out", "train --threads 65",
                             "train --threads -1"}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(m_dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
    }
    std::ifstream file(m_dir / "test.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(8052, 7));
}

// The thread count, from --threads or $PLIMO_TRAIN_THREADS, changes no bit of the weights;
// a malformed count in the variable is refused like a bad option.
TEST_F(CliTest, TrainThreadsGiveTheSameWeights)
{
    auto weights = [&](const std::string& file) {
        std::ifstream in(m_dir / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The single-threaded file is the reference; three and four threads must reproduce it exactly.
    ASSERT_EQ(RunCli(m_dir, "train --iterations 500 --threads 1 --out one.dat").status, 0);
    ASSERT_EQ(RunCli(m_dir, "train --iterations 500 --threads 3 --out three.dat").status, 0);
    ::setenv("PLIMO_TRAIN_THREADS", "4", 1);
    const CliResult fromVariable = RunCli(m_dir, "train --iterations 500 --out four.dat");
    ::setenv("PLIMO_TRAIN_THREADS", "4x", 1);
    const CliResult bad = RunCli(m_dir, "train --iterations 500 --out bad.dat");
    ::unsetenv("PLIMO_TRAIN_THREADS");
    ASSERT_EQ(fromVariable.status, 0) << fromVariable.err;
    EXPECT_EQ(weights("three.dat"), weights("one.dat"));
    EXPECT_EQ(weights("four.dat"), weights("one.dat"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("PLIMO_TRAIN_THREADS"), std::string::npos) << bad.err;
    // The refusal comes before any output file is created.
    EXPECT_FALSE(fs::exists(m_dir / "bad.dat"));
}

TEST_F(CliTest, TrainZeroIterationsSavesTheRandomisedNetwork)
{
    const CliResult r = RunCli(m_dir, "train --iterations 0 --out zero.dat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(m_dir / "zero.dat"), 8052u);
    // Serves only to read the file: its own weights are replaced by LoadWeights, and the loop then
    // checks that the saved starting weights lie within -0.25 to 0.25.
    CNeuralNetwork net = MakeGestureNetwork();
    net.LoadWeights((m_dir / "zero.dat").string());
    for (float w : net.m_weights) {
        EXPECT_GE(w, -0.25f);
        EXPECT_LE(w, 0.25f);
    }
}

// Weight files that recognize and evaluate refuse like a short one, and a longer one that
// they read as usual but say, once, that its extra bytes were ignored.
TEST_F(CliTest, CorruptSpecialAndLongWeightFiles)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
        const char* args;
        int status;
        const char* out;
        std::vector<std::string> mentions;
    };
    // Makes a file of zero weights except one, given by its bit pattern and stored low byte first.
    // Weight 17 starts at byte 68, so 0x7fc00000 puts 00 00 c0 7f into bytes 68 to 71; weight 2012
    // is the last and fills bytes 8048 to 8051.
    auto withBits = [](size_t index, uint32_t bits) {
        return [=](const fs::path& file) {
            std::string bytes(8052, '\0');
            for (int b = 0; b < 4; ++b)
                bytes[index * 4 + b] = static_cast<char>(bits >> (8 * b));
            std::ofstream(file, std::ios::binary) << bytes;
        };
    };
    const Case cases[] = {
        {"nan", withBits(17, 0x7fc00000u), "recognize", 1, "",
         {"test.dat", "weight 17 of 2013", "NaN"}},
        {"infinity, evaluate", withBits(2012, 0xff800000u), "evaluate strokes.tsv", 1, "",
         {"test.dat", "weight 2012 of 2013", "-infinity"}},
        {"fifo (a blocking open would hang here)",
         [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "recognize", 1,
         "", {"test.dat", "is a FIFO, not a regular file"}},
        {"12 bytes too long",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << std::string(8052 + 12, '\0');
         },
         "recognize", 0, "up\n",
         {"'test.dat': 12 bytes after the 8052 bytes of the 2013 weights were ignored"}},
    };
    // Input for the evaluate case; the recognize cases take their stroke from standard input.
    std::ofstream(m_dir / "strokes.tsv") << "expected\tpoints\nup\t0,50 0,0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The old file has to go first: mkfifo fails on an existing name, and opening the FIFO of
        // the previous case for writing would block, as nobody reads it.
        fs::remove(m_dir / "test.dat");
        c.make(m_dir / "test.dat");
        const CliResult r = RunCli(m_dir, c.args, "0,0 0,16\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.out);
        }
        for (const std::string& mention : c.mentions) {
            // Each mention must occur exactly once, so the second search starts one character past
            // the first hit. If there was no hit, npos + 1 wraps to 0, the search again finds
            // nothing, and only the first expectation fails.
            const size_t at = r.err.find(mention);
            EXPECT_NE(at, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(mention, at + 1), std::string::npos) << "said twice: " << r.err;
        }
    }
}

// Output that cannot be written fails the command, with a message, even when the work is done.
TEST_F(CliTest, OutputErrorsFail)
{
    WriteBytes("test.dat", 8052);
    std::ofstream(m_dir / "strokes.tsv") << "expected\tpoints\nup\t0,50 0,0\n";
    // The redirection works because RunCli hands its arguments to a shell. Writes to /dev/full
    // fail for want of space, even for the short text of --help.
    for (const char* args :
         {"recognize > /dev/full", "train --iterations 10 --out t.dat > /dev/full",
          "evaluate strokes.tsv > /dev/full", "recognize --help > /dev/full"}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(m_dir, args, "0,0 0,16\n0,0 16,0\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write the standard output"), std::string::npos) << r.err;
    }
}

// train checks all its outputs before training and replaces none unless all are written.
TEST_F(CliTest, TrainChecksEveryOutputBeforeReplacingAny)
{
    struct Case {
        const char* label;
        const char* args;
        std::vector<std::string> mentions;
    };
    // The folder and the FIFO are made once and serve all the cases, so each case must leave them
    // as they were.
    fs::create_directory(m_dir / "folder");
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    const Case cases[] = {
        {"curve in a missing folder", "train --curve nodir/curve.csv",
         {"nodir/curve.csv", "No such file"}},
        {"curve onto a folder", "train --curve folder", {"'folder'", "is a directory"}},
        {"curve onto a FIFO", "train --curve fifo", {"'fifo'", "is a FIFO"}},
        {"weights onto a FIFO", "train --out fifo", {"'fifo'", "is a FIFO"}},
        {"weights onto a device", "train --out /dev/null --curve c.csv",
         {"'/dev/null'", "is a character device"}},
        {"real-strokes weights onto a FIFO", "train --recipe real-strokes --out fifo",
         {"'fifo'", "is a FIFO"}},
    };
    const std::string previous(8052, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written again for each case, so that damage done by one would not be blamed on the next.
        WriteBytes("test.dat", 8052, 7);
        const CliResult r = RunCli(m_dir, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        // A finished training reports on standard output, so silence there shows that the refusal
        // came first.
        EXPECT_EQ(r.out, "") << "trained before checking";
        for (const std::string& mention : c.mentions)
            EXPECT_NE(r.err.find(mention), std::string::npos) << r.err;
        std::ifstream file(m_dir / "test.dat", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), previous);
        // Only the device case names c.csv: its curve path is usable, but must not appear when the
        // weights are refused.
        EXPECT_FALSE(fs::exists(m_dir / "c.csv"));
        EXPECT_TRUE(fs::is_fifo(m_dir / "fifo"));
        // An output put in place by renaming would leave a regular file here instead of the
        // device.
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// train --out through a link replaces the link's target, keeping its mode; the link stays.
TEST_F(CliTest, TrainWritesThroughALinkAndKeepsTheMode)
{
    fs::create_directory(m_dir / "keep");
    WriteBytes("keep/weights.dat", 8052, 7);
    // Read and write for the owner alone is narrower than what a new file gets under the usual
    // umask, so a mode that was not carried over would show.
    fs::permissions(m_dir / "keep" / "weights.dat", fs::perms::owner_read | fs::perms::owner_write);
    // A relative link target is resolved from the folder that holds the link, here m_dir.
    fs::create_symlink("keep/weights.dat", m_dir / "test.dat");
    // No --out is given, so the weights go to the default test.dat, which is the link.
    const CliResult r = RunCli(m_dir, "train --iterations 5 --curve curve.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(m_dir / "test.dat"));
    EXPECT_EQ(fs::status(m_dir / "keep" / "weights.dat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    CNeuralNetwork net(3, 32, 32, kGestureCount);
    net.LoadWeights((m_dir / "keep" / "weights.dat").string());
    EXPECT_NE(net.m_weights, FloatVector(2013, 0.0f));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "curve.csv"));
}

}  // namespace
