// plimo-cli adapt end to end: adapting a weight file to a person's stroke table, its errors
// (the old file is never touched by a failed run), and the per-writer measurement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/tests/cli_run.h"

namespace fs = std::filesystem;

namespace {

// A person who draws "right arrow" from the bottom left (right along the bottom, then back
// up to the top left) and "down" and "right" as usual; a second writer draws the usual
// shapes. Writer 1 draws each gesture four times, so k = 3 leaves one of each to test.
const char* const kStrokes =
    "sample\tsubject\texpected\tpoints\n"
    "p/1\t1\tright arrow\t0,110 100,107 200,105 110,52 20,0\n"
    "p/2\t1\tright arrow\t0,117 105,112 209,108 115,55 24,0\n"
    "p/3\t1\tright arrow\t0,124 108,118 218,111 120,60 28,0\n"
    "p/4\t1\tright arrow\t0,131 110,123 227,117 125,62 32,0\n"
    "p/5\t1\tdown\t0,0 1,50 2,100 2,150\n"
    "p/6\t1\tdown\t3,0 2,60 1,120\n"
    "p/7\t1\tdown\t0,0 0,40 1,80\n"
    "p/8\t1\tdown\t5,0 5,90\n"
    "p/9\t1\tright\t0,0 60,1 120,2\n"
    "p/10\t1\tright\t0,3 70,2 140,0\n"
    "p/11\t1\tright\t0,0 80,0\n"
    "p/12\t1\tright\t0,2 50,1 100,0\n"
    "q/1\t2\tright\t0,0 90,3\n"
    "q/2\t2\tdown\t0,0 2,90\n"
    "q/3\t2\tright\t0,0 40,1 80,1\n"
    "q/4\t2\tdown\t0,0 0,70\n"
    "x/1\tNone\tright\t0,0 90,0\n";

// The start network: a short recipe run (with 20000 steps, once the input layer learnt at a
// quarter of the rate, the adapted network still named the person's arrow right-left; 25000
// to 100000 steps and the full run name it).
class AdaptCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = MakeTempDir();
        const CliResult r =
            RunCli(s_dir, "train --recipe real-strokes --iterations 40000 --out start.dat");
        ASSERT_EQ(r.status, 0) << r.err;
        fs::create_directory(s_dir / "writers");
        std::ofstream(s_dir / "writers" / "person.tsv") << kStrokes;
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static std::string Read(const std::string& name)
    {
        std::ifstream in(s_dir / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    static fs::path s_dir;
};

fs::path AdaptCliTest::s_dir;

TEST_F(AdaptCliTest, AdaptsReproduciblyIntoTheSameFileFormat)
{
    const CliResult first =
        RunCli(s_dir, "adapt --weights start.dat --strokes writers/person.tsv --out a.dat");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("adapted to 17 strokes"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("after"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("clean prototypes named as themselves: 29 of 29"), std::string::npos)
        << first.out;
    EXPECT_EQ(Read("a.dat").size(), 8052u);
    EXPECT_NE(Read("a.dat"), Read("start.dat"));

    // again, in place: the file is replaced by the same bytes
    fs::copy_file(s_dir / "start.dat", s_dir / "b.dat", fs::copy_options::overwrite_existing);
    const CliResult inPlace =
        RunCli(s_dir, "adapt --weights b.dat --strokes=writers/person.tsv --out b.dat");
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(Read("b.dat"), Read("a.dat"));

    // the person's arrow, drawn once more, is named with the adapted file
    const char* const arrow = "0,120 106,115 214,110 118,57 26,0\n";
    const CliResult named = RunCli(s_dir, "recognize --weights a.dat", arrow);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "right arrow\n");
}

TEST_F(AdaptCliTest, RefusesBadInputAndLeavesTheOldFileAlone)
{
    std::ofstream(s_dir / "bad-line.tsv") << "expected\tpoints\nright\t0,0 x,1\n";
    std::ofstream(s_dir / "bad-name.tsv") << "expected\tpoints\nsquiggle\t0,0 9,0\n";
    std::ofstream(s_dir / "taps.tsv") << "expected\tpoints\nright\t4,4\nleft\t5,5 5,5\n";
    std::ofstream(s_dir / "none.tsv") << "expected\tpoints\n\t0,0 9,0\n";
    const struct {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"adapt --weights start.dat --out old.dat", 2, "--strokes FILE"},
        {"adapt --weights start.dat --strokes writers/person.tsv", 2, "--out OUT"},
        {"adapt --weights start.dat --strokes writers/person.tsv --out old.dat extra", 2,
         "unexpected argument"},
        {"adapt --weights start.dat --strokes writers/person.tsv --out old.dat --k 3", 2,
         "--k is for --evaluate"},
        {"adapt --weights start.dat --evaluate --out old.dat writers/person.tsv", 2,
         "writes nothing"},
        {"adapt --weights start.dat --evaluate", 2, "at least one file"},
        {"adapt --weights start.dat --evaluate --k 0 writers/person.tsv", 2,
         "--k needs whole numbers"},
        {"adapt --weights start.dat --evaluate --k 3,x writers/person.tsv", 2,
         "--k needs whole numbers"},
        {"adapt --weights missing.dat --strokes writers/person.tsv --out old.dat", 1,
         "missing.dat"},
        {"adapt --weights start.dat --strokes nowhere.tsv --out old.dat", 1, "nowhere.tsv"},
        {"adapt --weights start.dat --strokes bad-line.tsv --out old.dat", 1, "nothing written"},
        {"adapt --weights start.dat --strokes bad-name.tsv --out old.dat", 1, "nothing written"},
        {"adapt --weights start.dat --strokes taps.tsv --out old.dat", 1, "two distinct points"},
        {"adapt --weights start.dat --strokes none.tsv --out old.dat", 1, "no labelled strokes"},
        {"adapt --weights start.dat --strokes writers/person.tsv --out writers", 1, "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::ofstream(s_dir / "old.dat") << "old";
        const CliResult r = RunCli(s_dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Read("old.dat"), "old");
    }
}

TEST_F(AdaptCliTest, EvaluatesPerWriter)
{
    const CliResult r =
        RunCli(s_dir, "adapt --weights start.dat --evaluate --k 1,3 --writers writers/person.tsv");
    ASSERT_EQ(r.status, 0) << r.err;
    // k = 1: both writers have strokes left to test (writer 1: 9, writer 2: 2); k = 3: only
    // writer 1 (3 left); the stroke without a writer takes no part.
    EXPECT_NE(r.out.find("| writers | 1 | 2 | 11 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| writers | 3 | 1 | 3 |"), std::string::npos) << r.out;
    // one line per writer and k: taught, tested
    EXPECT_NE(r.out.find("| writers | 1 | 1 | 3 | 9 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| writers | 2 | 1 | 2 | 2 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| writers | 1 | 3 | 9 | 3 |"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("None"), std::string::npos) << r.out;
}

}  // namespace
