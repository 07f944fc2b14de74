// plimo-cli train --recipe: the default run stays the window's, the real-strokes recipe
// trains the same network into the same file format, reproducibly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/tests/cli_run.h"

namespace fs = std::filesystem;

namespace {

// The "final prototype error ..." line of train's output, or "".
std::string FinalErrorLine(const std::string& out)
{
    const size_t at = out.find("final prototype error ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

class TrainRecipeTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir(); }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path m_dir;
};

TEST_F(TrainRecipeTest, MenuRecipeIsTheDefaultRunByteForByte)
{
    const CliResult byDefault = RunCli(m_dir, "train --out default.dat");
    const CliResult menu = RunCli(m_dir, "train --recipe menu --out menu.dat");
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    ASSERT_EQ(menu.status, 0) << menu.err;
    EXPECT_EQ(Read("default.dat").size(), 8052u);
    EXPECT_EQ(Read("default.dat"), Read("menu.dat"));
    EXPECT_NE(menu.out.find("trained 7000 iterations"), std::string::npos) << menu.out;
    // The same final error as the default run (which cli_test.cpp holds to the library's).
    EXPECT_NE(FinalErrorLine(menu.out), "") << menu.out;
    EXPECT_EQ(FinalErrorLine(menu.out), FinalErrorLine(byDefault.out));
}

TEST_F(TrainRecipeTest, RealStrokesWritesTheSameFormatReproducibly)
{
    const CliResult first =
        RunCli(m_dir, "train --recipe real-strokes --iterations 2000 --out a.dat");
    const CliResult second =
        RunCli(m_dir, "train --recipe=real-strokes --iterations=2000 --out b.dat");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Read("a.dat").size(), 8052u);
    EXPECT_EQ(Read("a.dat"), Read("b.dat"));
    EXPECT_NE(first.out.find("trained 2000 examples (recipe real-strokes)"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("clean prototypes named as themselves: 29 of 29"),
              std::string::npos)
        << first.out;

    // the file is a network the recogniser loads and uses
    const CliResult named = RunCli(m_dir, "recognize --weights a.dat", "0,0 0,50 0,100 0,150\n");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "down\n");
}

TEST_F(TrainRecipeTest, RefusesBadRecipeOptionsAndKeepsTheOldFile)
{
    std::ofstream(m_dir / "test.dat") << "old";
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"train --recipe fancy", "unknown recipe \"fancy\""},
        {"train --recipe", "--recipe needs a value"},
        {"train --recipe real-strokes --curve c.csv", "--curve is for the menu recipe only"},
        {"train --recipe real-strokes --iterations 0", "--iterations must be between 1"},
        {"train --recipe real-strokes --iterations 100000001", "--iterations must be between"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunCli(m_dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Read("test.dat"), "old");
    }
}

// A run whose worker threads cannot all start (the user's process limit reached) goes on
// with those that did, or on one thread, and writes the same weights as a one-thread run, in
// either recipe (it aborted before). As root the run becomes another user (root's own limit
// is not enforced) allowed `nproc` tasks, the process's own thread among them: with 1 no
// helper starts, with 2 one of a 3-thread run's two helpers does. The leak check, which
// needs a thread of its own, is left out there. That user runs a copy of the program in the
// test's folder, since the build tree may lie where only root may go.
TEST_F(TrainRecipeTest, ThreadsThatCannotStartLeaveTheRunToThoseThatDid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a user with a process limit";
    fs::permissions(m_dir, fs::perms::all, fs::perm_options::add);
    fs::copy_file(PLIMO_CLI_PATH, m_dir / "plimo-cli");
    std::ofstream(m_dir / "run-copy") << "#!/bin/sh\nshift\nexec ./plimo-cli \"$@\"\n";
    for (const char* file : {"plimo-cli", "run-copy"})
        fs::permissions(m_dir / file, fs::perms::all & ~fs::perms::group_write &
                                          ~fs::perms::others_write);
    for (const char* run : {"train", "train --recipe real-strokes --iterations 5000"}) {
        SCOPED_TRACE(run);
        const CliResult alone = RunCli(m_dir, std::string(run) + " --threads 1 --out one.dat");
        ASSERT_EQ(alone.status, 0) << alone.err;
        for (const int nproc : {1, 2}) {
            SCOPED_TRACE(nproc);
            const std::string prefix =
                "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" setpriv --reuid=65534 "
                "--regid=65534 --clear-groups prlimit --nproc=" + std::to_string(nproc) +
                " ./run-copy";
            fs::remove(m_dir / "limited.dat");
            const CliResult r =
                RunCli(m_dir, std::string(run) + " --threads 3 --out limited.dat", "", prefix);
            if (r.status == 126 || r.status == 127 || r.err.find("setpriv") != std::string::npos ||
                r.err.find("prlimit") != std::string::npos)
                GTEST_SKIP() << "cannot run as another user: " << r.err;
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
            EXPECT_TRUE(Read("limited.dat") == Read("one.dat"))
                << "not the weights of a one-thread run";
            // It says how many threads ran, not how many were asked for.
            EXPECT_NE(r.out.find(" on " + std::to_string(nproc) + " thread(s)\n"),
                      std::string::npos)
                << r.out;
        }
    }
}

}  // namespace
