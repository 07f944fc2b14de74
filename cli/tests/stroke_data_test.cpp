// Reading labelled stroke sets: stroke tables, indexed XML logs, folders, and what goes wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/stroke_data.h"
#include "cli/tests/cli_run.h"
#include "tests/test_scale.h"

namespace fs = std::filesystem;

namespace {

// The UTF-8 byte order mark. Tables and logs below start with it to check that it is skipped and
// does not end up in the first column name or before the XML.
const char kBom[] = "\xEF\xBB\xBF";

// A log in the $1 recorder's layout (made up: three points going right).
std::string Log(const std::string& points, int declared)
{
    return std::string(kBom) +
           "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
           "<Gesture Name=\"g01\" Subject=\"1\" Speed=\"fast\" Number=\"1\" NumPts=\"" +
           std::to_string(declared) + "\" Millseconds=\"10\">\r\n" + points + "</Gesture>\r\n";
}

// One point on a line of its own, so each point adds one to the line number. The time is the same
// for all points.
std::string Point(int x, int y)
{
    return "  <Point X=\"" + std::to_string(x) + "\" Y=\"" + std::to_string(y) +
           "\" T=\"5\" />\r\n";
}

// Gives each test a temporary directory of its own and removes it with everything in it
// afterwards, also when an assertion has ended the test early.
class StrokeDataTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir(); }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Write(const std::string& name, const std::string& text)
    {
        const fs::path path = m_dir / name;
        fs::create_directories(path.parent_path());
        // Binary mode keeps "\r\n" and a lone "\r" just as the test wrote them. The stream is a
        // temporary, so the file is closed and complete at the end of this statement.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path m_dir;
};

TEST_F(StrokeDataTest, StrokeTableRowsProblemsAndExclusions)
{
    const fs::path table = Write("tablet/strokes.tsv",
                                 std::string(kBom) +
                                     "sample\tsubject\tinput\texpected\tnote\tpoints\r\n"
                                     "w1/a.json\t1\tpen\tright\t\t0,0 0,0 5,0 5,0 9,1\r\n"
                                     "w1/b.json\t1\tpen\t\tbackwards\t0,0 5,0\n"
                                     "w2/c.json\t2\tfinger\tleft\t\t0,0 a,1\n"
                                     "w2/d.json\t2\tfinger\tsquiggle\t\t0,0 1,1\n"
                                     "w2/e.json\t2\tfinger\tleft\n"
                                     "\n"
                                     "top.json\t3\t\tdown arrow\t\t4,4\n"
                                     "w2/f.json\t2\tpen\tleft\t\t0,0 1,1\r5,5 6,6\n");
    CStrokeData data;
    ReadStrokeData(table, data);

    ASSERT_EQ(data.strokes.size(), 2u);
    const CLabelledStroke& a = data.strokes[0];
    // The table has no column for the dataset; the name comes from the folder that holds it.
    EXPECT_EQ(a.dataset, "tablet");
    EXPECT_EQ(a.sample, "w1/a.json");
    // The part is the first folder of the sample's path, so "top.json" further down, which has no
    // folder, gets an empty one.
    EXPECT_EQ(a.part, "w1");
    EXPECT_EQ(a.subject, "1");
    EXPECT_EQ(a.input, "pen");
    EXPECT_EQ(a.expected, FindGesture("right"));
    // Points that repeat the one before are merged: five pairs in the row leave three points.
    EXPECT_EQ(a.points, (PointVector{{0, 0}, {5, 0}, {9, 1}}));
    EXPECT_EQ(a.file, table.string());
    // Line numbers count from 1 and include the header, so they match what an editor shows.
    EXPECT_EQ(a.line, 2u);
    const CLabelledStroke& top = data.strokes[1];
    EXPECT_EQ(top.part, "");
    EXPECT_EQ(top.input, "");
    EXPECT_EQ(top.expected, FindGesture("down arrow"));
    EXPECT_EQ(top.points, (PointVector{{4, 4}}));  // kept: rejecting is the recogniser's job
    EXPECT_EQ(top.line, 8u);

    // Row w1/b.json names no expected gesture. That is a deliberate exclusion, with the reason in
    // its note, and so it is counted apart from the problems.
    EXPECT_EQ(data.excluded, 1u);
    ASSERT_EQ(data.problems.size(), 4u);
    const struct {
        size_t line;
        // Only a telling fragment of the reason is checked, so the rest of the wording can change
        // without breaking the test.
        const char* mention;
    } problems[] = {{4, "\"a,1\""},
                    {5, "unknown gesture \"squiggle\""},
                    {6, "found 4"},
                    {9, "carriage return"}};  // never two strokes merged into one
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data.problems[i].file, table.string());
        EXPECT_EQ(data.problems[i].line, problems[i].line);
        EXPECT_NE(data.problems[i].reason.find(problems[i].mention), std::string::npos)
            << data.problems[i].reason;
    }
}

TEST(GestureLog, Table)
{
    const struct {
        const char* label;
        std::string text;
        bool ok;
        PointVector points;
        // Used only by the cases that fail; the good logs leave it at 0.
        size_t errorLine;
    } cases[] = {
        {"three points, BOM and CRLF", Log(Point(1, 2) + Point(1, 2) + Point(3, 4), 3), true,
         {{1, 2}, {3, 4}}, 0},
        {"no points", Log("", 0), true, {}, 0},
        {"NumPts disagrees", Log(Point(1, 2) + Point(3, 4), 3), false, {}, 2},
        {"fractional coordinate", Log("  <Point X=\"1.5\" Y=\"2\" />\n", 1), false, {}, 3},
        {"missing Y", Log("  <Point X=\"1\" />\n", 1), false, {}, 3},
        {"truncated", Log(Point(1, 2), 1).substr(0, 150), false, {}, 3},
        {"not XML", "0,0 1,1\n", false, {}, 1},
        {"other root", "<Stroke><Point X=\"1\" Y=\"1\"/></Stroke>", false, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PointVector points;
        std::string error;
        size_t line = 0;
        EXPECT_EQ(ParseGestureLog(c.text, points, error, line), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(points, c.points);
        } else {
            // A failure must come with a message and a line. What is left in points is not
            // checked, so callers should not use it then.
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(line, c.errorLine) << error;
        }
    }
}

// The fast scan of plain logs gives what the XML reader gives, points, errors and lines, for
// logs it reads and logs it leaves to the reader alike.
void ExpectSameAsTheXmlReader(const std::string& text)
{
    // Both readers get separate results that start out alike, so neither can pass by finding the
    // other's output.
    PointVector points, expectedPoints;
    std::string error, expectedError;
    size_t line = 0, expectedLine = 0;
    const bool ok = ParseGestureLog(text, points, error, line);
    // When one reader accepts and the other refuses, there is nothing further to compare, so this
    // returns. It leaves only this helper: a loop in the caller goes on with its next case.
    ASSERT_EQ(ok, ParseGestureLogReference(text, expectedPoints, expectedError, expectedLine))
        << error << expectedError;
    if (ok) {
        EXPECT_EQ(points, expectedPoints);
    } else {
        // The wording must match as well as the line, so a user cannot tell which of the two
        // readers handled a log.
        EXPECT_EQ(error, expectedError);
        EXPECT_EQ(line, expectedLine);
    }
}

// The cases vary one detail at a time around a plain log: the declaration, quoting and blanks,
// nesting, number formats, NumPts and the end of the text. None says whether it should parse,
// because the XML reader decides that. A new case therefore needs only a label and a text.
TEST(GestureLog, FastScanAgreesWithTheXmlReader)
{
    // Has a repeated point, which is merged, and a negative coordinate. NumPts is 3 in the
    // matching logs because it counts the points before merging.
    const std::string points = Point(1, 2) + Point(1, 2) + Point(-3, 40);
    const std::string body = "<Gesture Name=\"g\" NumPts=\"3\">\n" + points + "</Gesture>\n";
    const std::string head = "<Gesture Name=\"g\" NumPts=\"1\">\n";  // of one point
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"the recorder's layout", Log(points, 3)},
        {"no declaration, no BOM", body},
        {"version only", "<?xml version=\"1.0\"?>" + body},
        {"standalone no, trailing blank", "<?xml version=\"1.0\" standalone=\"no\" ?>" + body},
        {"declaration without version", "<?xml encoding=\"utf-8\"?>" + body},
        {"two encodings", "<?xml version=\"1.0\" encoding=\"utf-8\" encoding=\"UTF-8\"?>" + body},
        {"version 1.1", "<?xml version=\"1.1\"?>" + body},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body},
        {"comment first", declaration + "<!-- made by hand -->" + body},
        {"doctype", declaration + "<!DOCTYPE Gesture>" + body},
        {"character reference in X", head + "<Point X=\"&#49;\" Y=\"2\"/></Gesture>"},
        {"entity in another attribute", head + "<Point X=\"1\" Y=\"2\" T=\"&lt;\"/></Gesture>"},
        {"duplicate attribute", head + "<Point X=\"1\" X=\"2\" Y=\"2\"/></Gesture>"},
        {"blanks around =", head + "<Point X = \"1\" Y=\"2\"/></Gesture>"},
        {"single quotes", head + "<Point X='1' Y='2'/></Gesture>"},
        {"attributes without a blank", head + "<Point X=\"1\"Y=\"2\"/></Gesture>"},
        {"name starting with a digit", head + "<Point X=\"1\" Y=\"2\" 1T=\"0\"/></Gesture>"},
        {"end tag instead of />", head + "<Point X=\"1\" Y=\"2\"></Point></Gesture>"},
        {"nested Gesture", head + "<Gesture><Point X=\"1\" Y=\"2\"/></Gesture></Gesture>"},
        {"another element inside", "<Gesture><Pen/>" + points + "</Gesture>"},
        {"text inside", "<Gesture>" + points + "done</Gesture>"},
        {"second root", body + "<Gesture/>"},
        {"self-closed Gesture", "<Gesture NumPts=\"0\"/>"},
        {"Point outside Gesture", "<Stroke><Point X=\"1\" Y=\"1\"/></Stroke>"},
        {"plus sign", head + "<Point X=\"+5\" Y=\"2\"/></Gesture>"},
        {"leading zeros and minus zero", head + "<Point X=\"007\" Y=\"-0\"/></Gesture>"},
        {"blank in a value", head + "<Point X=\" 5\" Y=\"2\"/></Gesture>"},
        {"past int32", head + "<Point X=\"2147483648\" Y=\"2\"/></Gesture>"},
        {"int32 ends", head + "<Point X=\"2147483647\" Y=\"-2147483648\"/></Gesture>"},
        {"NumPts disagrees", "<Gesture NumPts=\"2\">" + points + "</Gesture>"},
        {"NumPts with a blank", "<Gesture NumPts=\" 3\">" + points + "</Gesture>"},
        {"NumPts empty", "<Gesture NumPts=\"\">" + points + "</Gesture>"},
        {"NumPts negative", "<Gesture NumPts=\"-1\">" + points + "</Gesture>"},
        {"no NumPts", "<Gesture>" + points + "</Gesture>"},
        {"UTF-8 in a value", "<Gesture Name=\"caf\xc3\xa9\">" + points + "</Gesture>"},
        {"tab in a value", "<Gesture Name=\"a\tb\">" + points + "</Gesture>"},
        {"CR alone between lines", "<Gesture>\r<Point X=\"1\" Y=\"2\"/>\r</Gesture>\r"},
        {"truncated", body.substr(0, body.size() - 5)},
        {"NUL after the end", body + std::string(1, '\0')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        // The label is the only way to tell the cases apart in a failure, since the helper reports
        // its own lines and not the case.
        SCOPED_TRACE(c.label);
        ExpectSameAsTheXmlReader(c.text);
    }
}

// Every log of the real $1 set, when present (every tenth under the sanitizers).
TEST(GestureLog, FastScanAgreesOnTheRealLogs)
{
    // The recordings are optional data, so a checkout without them skips this test rather than
    // failing it.
    const fs::path logs = fs::path(PLIMO_DATA_DIR) / "strokes" / "dollar1_xml_logs";
    if (!fs::is_directory(logs))
        GTEST_SKIP() << "no " << logs;
    size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(logs)) {
        // The extension is tested first, so seen counts only XML files. Under the sanitizers,
        // files 0, 10, 20 and so on are read; otherwise the remainder by 1 is always 0 and every
        // file is.
        if (entry.path().extension() != ".xml" || seen++ % (kSanitizedBuild ? 10 : 1) != 0)
            continue;
        SCOPED_TRACE(entry.path().string());
        // Read as binary, so that line ends reach both readers unchanged.
        std::ifstream in(entry.path(), std::ios::binary);
        ExpectSameAsTheXmlReader(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // A folder that exists but holds no logs would otherwise pass without having compared
    // anything.
    EXPECT_GT(seen, 0u);
}

// Reading a folder finds the datasets inside it: "logs" is an index with XML logs, "pad" a stroke
// table. One bad entry becomes a problem and does not stop the rest from being read.
TEST_F(StrokeDataTest, FolderWithIndexedLogsAndATable)
{
    // Of the four rows, the first is a good log, the second names a file that is never written,
    // the third a log with broken XML, and the last has no expected gesture, so it is excluded
    // although its log is fine.
    Write("logs/index.tsv",
          "file\tsubject\texpected\n"
          "xml/s01/fast/r1.xml\t1\tright\n"
          "xml/s01/fast/gone.xml\t1\tright\n"
          "xml/s02/slow/bad.xml\t2\tleft\n"
          "xml/s02/slow/l1.xml\t2\t\n");
    // A table that is neither an index nor a stroke table is passed over silently within a folder.
    // Named directly it is a problem, as PathsThatHoldNoStrokes shows.
    Write("logs/mapping.tsv", "dataset_class\tour_gesture_name\nv\tdown arrow\n");
    const fs::path r1 = Write("logs/xml/s01/fast/r1.xml", Log(Point(0, 0) + Point(9, 0), 2));
    Write("logs/xml/s02/slow/bad.xml", Log(Point(0, 0) + "  <Point X=\"9\" Y=\"0\"\n", 2));
    Write("logs/xml/s02/slow/l1.xml", Log(Point(9, 0) + Point(0, 0), 2));
    // Logs are found through the index and not by scanning, so this one must not be opened; if it
    // were, there would be a third problem.
    Write("logs/xml/s02/slow/unlisted.xml", "not even XML");
    // These two columns are enough for a stroke table; the others may be missing.
    Write("pad/strokes.tsv", "expected\tpoints\nleft\t9,0 0,0\n");

    CStrokeData data;
    ReadStrokeData(m_dir, data);
    ASSERT_EQ(data.strokes.size(), 2u);
    const CLabelledStroke& log = data.strokes[0];
    EXPECT_EQ(log.dataset, "logs");
    EXPECT_EQ(log.sample, "xml/s01/fast/r1.xml");
    // The leading "xml" folder is not taken as the part; the folder below it is.
    EXPECT_EQ(log.part, "s01");
    EXPECT_EQ(log.subject, "1");
    EXPECT_EQ(log.expected, FindGesture("right"));
    EXPECT_EQ(log.points, (PointVector{{0, 0}, {9, 0}}));
    // For an indexed log, the file is the log itself and not the index that lists it.
    EXPECT_EQ(fs::path(log.file), m_dir / "logs/xml/s01/fast/r1.xml");
    EXPECT_EQ(data.strokes[1].dataset, "pad");
    EXPECT_EQ(data.strokes[1].expected, FindGesture("left"));
    EXPECT_EQ(data.excluded, 1u);

    ASSERT_EQ(data.problems.size(), 2u);
    EXPECT_EQ(data.problems[0].file, (m_dir / "logs/index.tsv").string());
    EXPECT_EQ(data.problems[0].line, 3u);
    EXPECT_NE(data.problems[0].reason.find("gone.xml"), std::string::npos);
    EXPECT_EQ(fs::path(data.problems[1].file), m_dir / "logs/xml/s02/slow/bad.xml");
    EXPECT_EQ(data.problems[1].line, 5u);  // where the unclosed <Point> meets </Gesture>

    // A log named on its own is labelled from the index above it.
    CStrokeData single;
    // The index is searched for upwards: from logs/xml/s01/fast it lies three folders higher, in
    // logs. Only the named log is read, so the other rows of the index add no strokes or problems.
    ReadStrokeData(r1, single);
    ASSERT_EQ(single.strokes.size(), 1u);
    EXPECT_EQ(single.strokes[0].expected, FindGesture("right"));
    EXPECT_TRUE(single.problems.empty());
}

// A path that yields nothing must say why, with exactly one problem, and must not look like an
// empty but valid set.
TEST_F(StrokeDataTest, PathsThatHoldNoStrokes)
{
    const fs::path mapping = Write("set/mapping.tsv", "dataset_class\tnotes\nv\tx\n");
    // None of the folders above this log gets an index, so there is no label for it.
    const fs::path lonely = Write("a/b/c/d/one.xml", Log(Point(0, 0) + Point(9, 0), 2));
    const fs::path unlisted = Write("set/xml/s1/a/extra.xml", Log(Point(0, 0), 1));
    // The index has a header but no rows. It is therefore found from extra.xml, which makes "not
    // listed" a different case from having no index at all.
    Write("set/index.tsv", "file\texpected\n");
    const struct {
        const char* label;
        fs::path path;
        const char* mention;
    } cases[] = {
        {"missing", m_dir / "nothing-here", "no such file"},
        {"a table of something else", mapping, "not a stroke table"},
        {"a log with no index above", lonely, "no index"},
        {"a log its index does not list", unlisted, "not listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CStrokeData data;
        ReadStrokeData(c.path, data);
        EXPECT_TRUE(data.strokes.empty());
        // Stops here on a wrong count, because the next line reads the first problem.
        ASSERT_EQ(data.problems.size(), 1u);
        EXPECT_NE(data.problems[0].reason.find(c.mention), std::string::npos)
            << data.problems[0].reason;
    }
}

}  // namespace
