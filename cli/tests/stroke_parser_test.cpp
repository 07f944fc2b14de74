/*
 * Exercises the reading of pen strokes from text, where a stroke is one line of blank-separated
 * x,y integer pairs. A table runs ParseStrokeLine on accepted and refused lines, and another test
 * looks at the wording of its error. The two stream tests call ReadStrokeLine until it returns
 * kEnd. In the one with several lines the same points vector serves call after call, so a result
 * holding anything of the line before would fail the comparison.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/stroke_parser.h"

namespace {

// A refused row leaves points empty because the loop compares them only when ok is true; what a
// failed parse leaves in its output is not tested.
struct ParseCase {
    const char* label;
    const char* line;
    bool ok;
    PointVector points;
};

TEST(StrokeParser, Table)
{
    // Several rows work as pairs around a rule. 2147483647 is accepted and 2147483648 refused,
    // -2147483648 accepted and -2147483649 refused, so a coordinate must fit 32 signed bits. A CR
    // passes at the end of the line but not between points. Duplicates are compared by value and
    // only with the point before: 007,-0 and 7,0 give one point, while the last 1,1 after 2,2
    // stays.
    const ParseCase cases[] = {
        {"empty line", "", true, {}},
        {"blanks only", "  \t \r", true, {}},
        {"two points", "0,0 16,0", true, {{0, 0}, {16, 0}}},
        {"tabs, CR and extra blanks", "\t1,2   3,4\r", true, {{1, 2}, {3, 4}}},
        {"negative and plus signs", "-5,+7 -2147483648,2147483647", true,
         {{-5, 7}, {-2147483648, 2147483647}}},
        {"consecutive duplicates dropped", "1,1 1,1 2,2 2,2 1,1", true, {{1, 1}, {2, 2}, {1, 1}}},
        {"single point", "3,3", true, {{3, 3}}},
        {"missing comma", "1 2", false, {}},
        {"missing y", "1, 2,3", false, {}},
        {"letters", "1,2 a,b", false, {}},
        {"fraction", "1.5,2", false, {}},
        {"overflow", "2147483648,0", false, {}},
        {"two commas", "1,2,3", false, {}},
        {"trailing garbage", "1,2x", false, {}},
        {"lone sign", "+,1", false, {}},
        {"plus then minus", "+-5,1", false, {}},
        {"plus then minus in y", "1,+-5", false, {}},
        {"two plus signs", "++5,1", false, {}},
        {"minus then plus", "-+5,1", false, {}},
        {"CR inside the line", "1,1\r2,2", false, {}},
        {"CR between blanks", "1,1 \r 2,2", false, {}},
        {"nine and ten digits", "999999999,-999999999 1234567890,-1234567890", true,
         {{999999999, -999999999}, {1234567890, -1234567890}}},
        {"leading zeros and minus zero", "007,-0 7,0", true, {{7, 0}}},
        {"below int32", "-2147483649,0", false, {}},
        {"lone minus", "-,1", false, {}},
        {"two minus signs", "--5,1", false, {}},
        {"empty x", ",5", false, {}},
        {"empty y", "5,", false, {}},
        {"tab right after a point", "1,2\t3,4", true, {{1, 2}, {3, 4}}},
    };
    for (const ParseCase& c : cases) {
        // The rows share the same expectations, so the label is what tells which row failed.
        SCOPED_TRACE(c.label);
        PointVector points;
        std::string error;
        EXPECT_EQ(ParseStrokeLine(c.line, points, error), c.ok);
        if (c.ok)
            EXPECT_EQ(points, c.points);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(StrokeParser, ErrorNamesThePoint)
{
    PointVector points;
    std::string error;
    // Points are numbered from 1: 0,0 and 1,1 are points 1 and 2, which makes oops point 3.
    ASSERT_FALSE(ParseStrokeLine("0,0 1,1 oops", points, error));
    EXPECT_NE(error.find("point 3"), std::string::npos) << error;
    EXPECT_NE(error.find("oops"), std::string::npos) << error;
}

// Lines read from a stream end at LF, CR LF or a lone CR; they are never merged.
TEST(StrokeParser, ReadLinesFromAStream)
{
    struct Case {
        const char* label;
        std::string input;
        std::vector<PointVector> strokes;  // one per line; {{-1, -1}} marks a malformed line
    };
    // The single point -1,-1 marks a refused line, so one comparison covers strokes and refusals
    // in order; no row may use it as a real stroke.
    const PointVector a{{0, 0}, {1, 1}}, b{{5, 5}, {6, 6}}, bad{{-1, -1}};
    const Case cases[] = {
        {"nothing", "", {}},
        {"LF", "0,0 1,1\n5,5 6,6\n", {a, b}},
        {"CR LF", "0,0 1,1\r\n5,5 6,6\r\n", {a, b}},
        {"lone CR", "0,0 1,1\r5,5 6,6\r", {a, b}},
        {"CR CR is two line ends", "0,0 1,1\r\r5,5 6,6", {a, {}, b}},
        {"LF CR is two line ends", "0,0 1,1\n\r5,5 6,6", {a, {}, b}},
        {"no final line end", "0,0 1,1\n5,5 6,6", {a, b}},
        {"empty lines are empty strokes", "\n\n0,0 1,1\n", {{}, {}, a}},
        {"malformed line then more", "0,0 x\n5,5 6,6\n", {bad, b}},
        {"plus minus", "+-5,0\r5,5 6,6", {bad, b}},
        {"tabs and duplicates", "\t0,0\t0,0  1,1 \n", {a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::istringstream in(c.input);
        std::vector<PointVector> got;
        PointVector points;
        std::string error;
        // A malformed line does not end the loop: after "0,0 x" the next call must return the
        // stroke 5,5 6,6, which shows that the rest of the bad line was consumed.
        for (CStrokeLine r; (r = ReadStrokeLine(in, points, error)) != CStrokeLine::kEnd;) {
            got.push_back(r == CStrokeLine::kMalformed ? bad : points);
            // No row has more than three lines, so a tenth result means that kEnd is not coming;
            // the assertion leaves the test instead of looping forever.
            ASSERT_LT(got.size(), 10u);
        }
        EXPECT_EQ(got, c.strokes);
    }
}

// A line longer than any buffer is parsed as a whole.
TEST(StrokeParser, ReadsAVeryLongLine)
{
    std::string line;
    PointVector expected;
    // y is the counter, so no two neighbouring points are equal and none is dropped as a
    // duplicate. The line grows to over 1.6 million characters.
    for (int i = 0; i < 200000; ++i) {
        line += std::to_string(i % 7) + "," + std::to_string(i) + " ";
        expected.push_back({i % 7, i});
    }
    std::istringstream in(line + "\n");
    PointVector points;
    std::string error;
    ASSERT_EQ(ReadStrokeLine(in, points, error), CStrokeLine::kStroke) << error;
    EXPECT_EQ(points, expected);
    // The final LF closes the stroke and does not open an empty one after it.
    EXPECT_EQ(ReadStrokeLine(in, points, error), CStrokeLine::kEnd);
}

}  // namespace
