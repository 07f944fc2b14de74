// plimo-cli end to end: real files, real processes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/tests/cli_run.h"
#include "cli/tests/hand_set_networks.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"
#include "net/neural_network.h"

namespace fs = std::filesystem;

namespace {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir(); }
    void TearDown() override { fs::remove_all(m_dir); }

    void WriteBytes(const std::string& name, size_t count, char value = 0)
    {
        std::ofstream(m_dir / name, std::ios::binary) << std::string(count, value);
    }

    fs::path m_dir;
};

// A 17-point stroke whose 16 segments point along the gesture's prototype angles.
std::string PrototypeStroke(GestureId id)
{
    constexpr double kStep = 100.0;
    double x = 1000, y = 1000;
    std::ostringstream line;
    line << x << ',' << y;
    for (int i = 0; i < kSegmentCount; ++i) {
        const double radians = PrototypeAngle(id, i) * kDegreeToRadian;
        x += std::round(std::sin(radians) * kStep);
        y += std::round(std::cos(radians) * kStep);
        line << ' ' << x << ',' << y;
    }
    return line.str();
}

TEST_F(CliTest, ZeroNetworkNamesEveryStrokeUp)
{
    WriteBytes("test.dat", 8052);
    const CliResult r = RunCli(m_dir, "recognize", "0,0 16,0\n5,5 5,80 90,3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "up\nup\n");
}

TEST_F(CliTest, HandSetNetworkRejectsTapsAndKeepsLinesAligned)
{
    RightLeftNetwork().SaveWeights((m_dir / "rl.dat").string());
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunCli(m_dir, c.args, strokes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(CliTest, ReadsStrokesFromAFile)
{
    RightLeftNetwork().SaveWeights((m_dir / "test.dat").string());
    std::ofstream(m_dir / "strokes.txt") << "0,0 40,0\n";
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
    const Case cases[] = {
        {"malformed second line", "recognize", "0,0 1,1\n0,0 1;1\n", 1, {"<stdin>:2", "1;1"}},
        {"missing weight file", "recognize --weights none.dat", "0,0 1,1\n", 1,
         {"none.dat", "No such file"}},
        {"missing input file", "recognize nothere.txt", "", 1, {"nothere.txt", "No such file"}},
        {"unknown option", "recognize --wieghts x", "", 2, {"--wieghts"}},
        {"unknown command", "recognise", "", 2, {"recognise"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = RunCli(m_dir, c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        for (const std::string& mention : c.errorMentions)
            EXPECT_NE(r.err.find(mention), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, ShortWeightFileIsRefused)
{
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

TEST_F(CliTest, TrainThenRecognizeEveryPrototype)
{
    const CliResult train = RunCli(m_dir, "train --curve curve.csv");
    ASSERT_EQ(train.status, 0) << train.err;
    EXPECT_NE(train.out.find("final prototype error 0.0137322154"), std::string::npos)
        << train.out;
    EXPECT_EQ(fs::file_size(m_dir / "test.dat"), 8052u);

    std::ifstream curve(m_dir / "curve.csv");
    std::string header, first;
    std::getline(curve, header);
    std::getline(curve, first);
    EXPECT_EQ(header, "iteration,error");
    EXPECT_EQ(first, "0,0.508233488");
    size_t rows = 2;
    for (std::string row; std::getline(curve, row);)
        ++rows;
    EXPECT_EQ(rows, 7001u);

    std::string strokes, expected;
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
    for (const char* args : {"train --iterations 65536", "train --iterations -1",
                             "train --iterations many", "train --out"}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(m_dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
    }
    std::ifstream file(m_dir / "test.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(8052, 7));
}

TEST_F(CliTest, TrainZeroIterationsSavesTheRandomisedNetwork)
{
    const CliResult r = RunCli(m_dir, "train --iterations 0 --out zero.dat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(m_dir / "zero.dat"), 8052u);
    CNeuralNetwork net = MakeGestureNetwork();
    net.LoadWeights((m_dir / "zero.dat").string());
    for (float w : net.m_weights) {
        EXPECT_GE(w, -0.25f);
        EXPECT_LE(w, 0.25f);
    }
}

}  // namespace
