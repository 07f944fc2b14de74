#include <gtest/gtest.h>

#include "cli/stroke_parser.h"

namespace {

struct ParseCase {
    const char* label;
    const char* line;
    bool ok;
    PointVector points;
};

TEST(StrokeParser, Table)
{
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
    };
    for (const ParseCase& c : cases) {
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
    ASSERT_FALSE(ParseStrokeLine("0,0 1,1 oops", points, error));
    EXPECT_NE(error.find("point 3"), std::string::npos) << error;
    EXPECT_NE(error.find("oops"), std::string::npos) << error;
}

}  // namespace
