// plimo-cli evaluate end to end: fixture sets of both formats with a hand-set network whose
// answers are known, and the real stroke sets when they are present.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/cli_run.h"
#include "cli/tests/hand_set_networks.h"
#include "gesture/gestures.h"
#include "net/neural_network.h"

namespace fs = std::filesystem;

namespace {

std::string Log(const std::string& points, int count)
{
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
           "<Gesture Name=\"g01\" Subject=\"1\" Speed=\"fast\" Number=\"1\" NumPts=\"" +
           std::to_string(count) + "\">\r\n" + points + "</Gesture>\r\n";
}

const char* const kRightward = "  <Point X=\"0\" Y=\"0\" />\r\n  <Point X=\"30\" Y=\"2\" />\r\n";

class EvaluateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = MakeTempDir();
        RightLeftNetwork().SaveWeights((m_dir / "rl.dat").string());
        // Made-up strokes. Pen: right, right (with duplicates), left: all named right.
        // Finger: a rightward stroke drawn as "left" (named right), a tap (rejected), then a
        // malformed line, an unknown label, a left-out line and a short line.
        Write("sets/tablet/strokes.tsv",
              "sample\tsubject\tinput\texpected\tnote\tpoints\n"
              "a/1\t1\tpen\tright\t\t0,0 40,0\n"
              "a/2\t1\tpen\tright\t\t0,0 0,0 40,3 40,3\n"
              "a/3\t1\tpen\tleft\t\t40,0 0,0\n"
              "b/4\t2\tfinger\tleft\t\t0,0 40,0\n"
              "b/5\t2\tfinger\tright\t\t7,7 7,7\n"
              "b/6\t2\tfinger\tright\t\t0,0 x,1\n"
              "b/7\t2\tfinger\tsquiggle\t\t0,0 40,0\n"
              "b/8\t2\tfinger\t\tdrawn across\t0,0 40,0\n"
              "b/9\t2\tfinger\tright\n"
              "c/1\t3\tpen\t\tnon-gesture\t40,0 0,0\n"
              "c/2\t3\tpen\t\tnon-gesture\t0,0 40,0\n");
        // Logs: one right named right, one drawn as "left" going right, one missing, one
        // cut short; one unlisted (never read).
        Write("sets/logs/index.tsv",
              "file\tsubject\texpected\n"
              "s01/fast/r1.xml\t1\tright\n"
              "s01/fast/l1.xml\t1\tleft\n"
              "s01/fast/gone.xml\t1\tright\n"
              "s01/slow/cut.xml\t1\tright\n");
        Write("sets/logs/s01/fast/r1.xml", Log(kRightward, 2));
        Write("sets/logs/s01/fast/l1.xml", Log(kRightward, 2));
        const std::string cut = Log(kRightward, 2);
        Write("sets/logs/s01/slow/cut.xml", cut.substr(0, cut.find("Y=\"2\"")));
        Write("sets/logs/s01/slow/extra.xml", "junk");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void Write(const std::string& name, const std::string& text)
    {
        fs::create_directories((m_dir / name).parent_path());
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }

    fs::path m_dir;
};

TEST_F(EvaluateTest, TextReportOfTheFixtures)
{
    const CliResult r = RunCli(m_dir, "evaluate --weights rl.dat sets");
    EXPECT_EQ(r.status, 0) << r.err;
    // right: a/1 a/2 r1 correct, b/5 rejected (3 of 4); left: a/3 correct, b/4 and l1 named
    // right (1 of 3). Macro = (75% + 33.33%) / 2.
    EXPECT_EQ(r.out,
              "weights rl.dat\n"
              "overall: 4 of 7 correct (57.14%), macro 54.17% over 2 gestures, 1 rejected\n"
              "skipped: 5 malformed or unusable, 3 left out unlabelled\n"
              "non-gesture strokes: 2, named as gestures: 2 (rejection off)\n"
              "\n"
              "  per dataset                      correct   total  accuracy rejected\n"
              "  logs                                   1       2    50.00%        0\n"
              "  tablet                                 3       5    60.00%        1\n"
              "    a                                    3       3   100.00%        0\n"
              "    b                                    0       2     0.00%        1\n"
              "\n"
              "  per input                        correct   total  accuracy rejected\n"
              "  (not given)                            1       2    50.00%        0\n"
              "  finger                                 0       2     0.00%        1\n"
              "  pen                                    3       3   100.00%        0\n"
              "\n"
              "  per size (larger side)           correct   total  accuracy rejected\n"
              "  under 40                               1       3    33.33%        1\n"
              "  40-150                                 3       4    75.00%        0\n"
              "  over 150                               0       0     0.00%        0\n"
              "\n"
              "  per gesture                      correct   total  accuracy rejected\n"
              "  right                                  3       4    75.00%        1\n"
              "  left                                   1       3    33.33%        0\n"
              "\n"
              "most frequent confusions (drawn -> named)\n"
              "  left -> right                                  2   66.67% of left\n"
              "  right -> (rejected)                            1   25.00% of right\n");
    const std::string table = "sets/logs/index.tsv:", tablet = "sets/tablet/strokes.tsv:";
    for (const std::string& mention :
         {tablet + "7: point 2", tablet + "8: unknown gesture \"squiggle\"",
          tablet + "10: expected 6 tab-separated fields, found 4", table + "4: ",
          std::string("gone.xml"), std::string("sets/logs/s01/slow/cut.xml:4: ")})
        EXPECT_NE(r.err.find(mention), std::string::npos) << mention << "\n" << r.err;
    EXPECT_EQ(r.err.find("extra.xml"), std::string::npos) << r.err;
}

TEST_F(EvaluateTest, FilesNamedOneByOneAddUp)
{
    const CliResult r = RunCli(m_dir,
                               "evaluate --weights rl.dat --json sets/tablet/strokes.tsv "
                               "sets/logs/index.tsv sets/logs/s01/fast/r1.xml");
    EXPECT_EQ(r.status, 0) << r.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(root["overall"]["correct"].toInt(), 5);  // r1.xml is counted twice
    EXPECT_EQ(root["overall"]["total"].toInt(), 8);
    EXPECT_EQ(root["overall"]["rejected"].toInt(), 1);
    EXPECT_EQ(root["malformed"].toInt(), 5);
    EXPECT_EQ(root["parts"]["logs/s01"]["total"].toInt(), 3);
    EXPECT_EQ(root["top_confusions"][0]["expected"].toString(), "left");
    EXPECT_EQ(root["top_confusions"][0]["answer"].toString(), "right");
    EXPECT_EQ(root["top_confusions"][0]["count"].toInt(), 2);
}

// --reject: non-gesture rows are counted apart, and both shares of rejected strokes are given.
TEST_F(EvaluateTest, RejectReportsNonGesturesAndLabelledStrokesRejected)
{
    RightOnlyNetwork().SaveWeights((m_dir / "r.dat").string());
    const struct {
        const char* args;
        const char* line;
        int nonRejected, labelledRejected;
    } cases[] = {
        // without rejection only the tap b/5 is rejected; c/1 and c/2 are both named
        {"evaluate --weights r.dat --json sets", nullptr, 0, 1},
        // with it the leftward strokes go too: a/3, b/5, c/1 (l1.xml goes right)
        {"evaluate --weights r.dat --json --reject sets", nullptr, 1, 2},
        {"evaluate --weights r.dat --reject sets",
         "rejection on: 1 of 2 non-gesture strokes rejected (50.00%), 2 of 7 labelled strokes "
         "rejected (28.57%)\n", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunCli(m_dir, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
            continue;
        }
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(root["non_gestures"]["total"].toInt(), 2);
        EXPECT_EQ(root["non_gestures"]["rejected"].toInt(), c.nonRejected);
        EXPECT_EQ(root["overall"]["rejected"].toInt(), c.labelledRejected);
        EXPECT_EQ(root["sizes"]["under 40"]["total"].toInt(), 3);
    }
    // a folder holding only non-gestures can be measured
    Write("neg/strokes.tsv", "sample\tsubject\tinput\texpected\tnote\tpoints\n"
                             "n/1\t1\tpen\t\tnon-gesture\t40,0 0,0\n");
    const CliResult only = RunCli(m_dir, "evaluate --weights r.dat --reject neg");
    EXPECT_EQ(only.status, 0) << only.err;
    EXPECT_NE(only.out.find("rejection on: 1 of 1 non-gesture"), std::string::npos) << only.out;
}

TEST_F(EvaluateTest, PlotShowsCorrectInBlueAndErrorsInRed)
{
    const CliResult r = RunCli(m_dir, "evaluate --weights rl.dat --plot m.png sets");
    ASSERT_EQ(r.status, 0) << r.err;
    const QImage image((m_dir / "m.png").string().c_str());
    ASSERT_FALSE(image.isNull());
    size_t blue = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            blue += c.blue() > c.red() + 80;
            red += c.red() > c.blue() + 80;
        }
    EXPECT_GT(blue, 1000u);  // at least the shaded diagonal cells
    EXPECT_GT(red, 1000u);   // at least left -> right
}

TEST_F(EvaluateTest, Mistakes)
{
    std::ofstream(m_dir / "keep.png") << "old";
    const struct {
        const char* label;
        const char* args;
        int status;
        const char* mention;
    } cases[] = {
        {"no path", "evaluate --weights rl.dat", 2, "at least one"},
        {"missing path", "evaluate --weights rl.dat nowhere", 1, "'nowhere': no such file"},
        {"missing weights", "evaluate --weights none.dat sets", 1, "none.dat"},
        {"nothing labelled", "evaluate --weights rl.dat sets/logs/s01/slow", 1, "no labelled"},
        {"speed without count", "evaluate --weights rl.dat --speed 0 sets", 2, "--speed"},
        {"unwritable plot", "evaluate --weights rl.dat --plot no/dir/m.png sets", 1,
         "no/dir/m.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = RunCli(m_dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    }
    std::ifstream keep(m_dir / "keep.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keep), {}), "old");
}

TEST_F(EvaluateTest, SpeedModeTimesEveryStroke)
{
    const CliResult r = RunCli(m_dir, "evaluate --weights rl.dat --speed 3 sets");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("strokes/s"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("timed 21 strokes"), std::string::npos) << r.err;
}

// A folder that cannot be listed is reported and skipped alone: the folders after it are
// still read, and the report is the same whatever order the folders were made in (and so
// listed in). Root reads every folder, so as root the run loses the capabilities that
// override file permissions (it stays root, so it still reads the build tree it runs from,
// wherever that is).
TEST_F(EvaluateTest, AnUnlistableFolderIsReportedAndSkippedAlone)
{
    const std::string prefix =
        ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search" : "";
    std::vector<std::string> reports;
    for (const std::vector<std::string>& order : {std::vector<std::string>{"a", "b", "c"},
                                                 std::vector<std::string>{"c", "b", "a"}}) {
        SCOPED_TRACE(order.front());
        const fs::path tree = m_dir / "tree";
        fs::remove_all(tree);
        for (const std::string& folder : order)
            Write("tree/" + folder + "/x/strokes.tsv",
                  "expected\tpoints\nright\t0,0 40,0\n" +
                      std::string(folder == "c" ? "left\t40,0 0,0\n" : ""));
        fs::permissions(m_dir, fs::perms::all, fs::perm_options::add);
        fs::permissions(tree / "b", fs::perms::none);
        const CliResult r = RunCli(m_dir, "evaluate --weights rl.dat --json tree", "", prefix);
        fs::permissions(tree / "b", fs::perms::owner_all);
        if (r.status == 127 || r.err.find("setpriv") != std::string::npos)
            GTEST_SKIP() << "cannot run as another user: " << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("tree/b: cannot list this folder, skipped: Permission denied"),
                  std::string::npos) << r.err;
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(root["overall"].toObject()["total"].toInt(), 3) << r.out;  // a: 1, c: 2
        reports.push_back(r.out);
    }
    EXPECT_EQ(reports[0], reports[1]);
}

// The picture's file is checked before any work and written through a link; a FIFO or a
// missing folder is refused before the report is printed.
TEST_F(EvaluateTest, PlotOutputIsCheckedFirstAndWrittenThroughLinks)
{
    ASSERT_EQ(::mkfifo((m_dir / "fifo.png").c_str(), 0600), 0);
    for (const char* plot : {"fifo.png", "nodir/m.png"}) {
        SCOPED_TRACE(plot);
        const CliResult r =
            RunCli(m_dir, std::string("evaluate --weights rl.dat --plot ") + plot + " sets");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "the report came before the check";
        EXPECT_NE(r.err.find(plot), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo.png"));

    fs::create_directory(m_dir / "pictures");
    std::ofstream(m_dir / "pictures" / "m.png") << "old";
    fs::create_symlink("pictures/m.png", m_dir / "link.png");
    const CliResult r = RunCli(m_dir, "evaluate --weights rl.dat --plot link.png sets");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.png"));
    EXPECT_FALSE(QImage((m_dir / "pictures" / "m.png").string().c_str()).isNull());
}

// Folder names and labels are data: their control characters reach the terminal escaped,
// in the report and in the problems on standard error.
TEST_F(EvaluateTest, ControlCharactersInTheDataAreEscaped)
{
    Write("odd/\x1b[2Jset/strokes.tsv",
          "expected\tpoints\nright\t0,0 40,0\n\x1b]0;owned\x07\t0,0 1,1\n");
    const CliResult r = RunCli(m_dir, "evaluate --weights rl.dat odd");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\\x1b[2Jset"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\\x1b[2Jset/strokes.tsv:3: unknown gesture \"\\x1b]0;owned\\x07\""),
              std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find_first_of("\x1b\x07"), std::string::npos);
}

// The real sets, each folder measured on its own against its own fixed counts, so that a
// folder added beside them changes none of these: the default training run must name 20,145
// of the 21,567 strokes of `strokes` (which an independent implementation of the same
// recogniser also gets) and 4,291 of the 5,006 of `strokes-more`; with rejection on it
// rejects 4,258 of the 5,815 non-gestures. A folder that is absent is skipped.
TEST(EvaluateRealStrokes, DefaultTrainingRunMatchesEachFolderCounts)
{
    const fs::path data = PLIMO_DATA_DIR;
    const struct {
        const char* folder;
        const char* options;
        int total, correct, datasets, nonGestures, nonRejected;
    } folders[] = {
        {"strokes", "", 21567, 20145, 7, 0, 0},
        {"strokes-more", "", 5006, 4291, 3, 0, 0},
        {"non-gestures", "--reject", 0, 0, 0, 5815, 4258},
    };
    const fs::path dir = MakeTempDir();
    const CliResult train = RunCli(dir, "train");
    ASSERT_EQ(train.status, 0) << train.err;
    int measured = 0;
    for (const auto& f : folders) {
        SCOPED_TRACE(f.folder);
        if (!fs::is_directory(data / f.folder))
            continue;
        ++measured;
        const CliResult r = RunCli(dir, std::string("evaluate --json ") + f.options + " '" +
                                            (data / f.folder).string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(root["overall"]["total"].toInt(), f.total);
        EXPECT_EQ(root["overall"]["correct"].toInt(), f.correct);
        EXPECT_EQ(root["overall"]["rejected"].toInt(), 0);
        EXPECT_EQ(root["malformed"].toInt(), 0);
        EXPECT_EQ(root["datasets"].toObject().size(), f.datasets);
        EXPECT_EQ(root["non_gestures"]["total"].toInt(), f.nonGestures);
        EXPECT_EQ(root["non_gestures"]["rejected"].toInt(), f.nonRejected);
    }
    fs::remove_all(dir);
    if (measured == 0)
        GTEST_SKIP() << data << " holds none of the stroke folders";
}

}  // namespace
