// JSON output: string escaping of any bytes, floats that read back exactly, and
// recognize --json end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "cli/json.h"
#include "cli/tests/cli_run.h"
#include "cli/tests/hand_set_networks.h"
#include "gesture/gesture_model.h"

namespace {

using namespace std::string_literals;

// Valid UTF-8 passes through unchanged, except that control characters, including DEL and the
// two-byte C1 range, become escapes. In malformed input each offending byte turns into one U+FFFD
// of its own: a surrogate's three bytes give three, and a sequence cut off after two bytes gives
// two. The byte after a broken sequence is still handled normally, so a quote there is escaped.
TEST(Json, StringsAreEscapedAndAlwaysValidUtf8)
{
    const struct {
        const char* label;
        // A std::string and not a C string, because one case holds a NUL in the middle; its
        // literal has the s suffix, which keeps the bytes after the NUL.
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "PlimoGesture=left arrow", "\"PlimoGesture=left arrow\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named controls", "\n\r\t", "\"\\n\\r\\t\""},
        {"NUL and other controls", "a\0b\x01\x1f\x7f"s, "\"a\\u0000b\\u0001\\u001f\\u007f\""},
        {"C1 controls, encoded", "a\xC2\x85\xC2\x9B[2Jz\xC2\xA0",
         "\"a\\u0085\\u009b[2Jz\xC2\xA0\""},
        {"valid 2, 3 and 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\x8A",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\x8A\""},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"lone continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"Latin-1 byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"0xFF", "\xFF", "\"\xEF\xBF\xBD\""},
        {"overlong 2 bytes", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong 3 bytes", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"truncated at the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"truncated before ASCII", "\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(JsonString(c.in), c.out);
    }
}

TEST(Json, FloatsReadBackAsTheSameFloat)
{
    // The float just below 1 and 0.1f need enough digits: printed with six, the first would come
    // out as 1. The smallest denormal and 1e-30f cover the far end of the exponent range.
    const float values[] = {0.0f,
                            0.5f,
                            0.1f,
                            0.99330717f,
                            std::nextafter(1.0f, 0.0f),
                            std::numeric_limits<float>::denorm_min(),
                            1e-30f,
                            6.1035156e-05f};
    for (const float v : values) {
        SCOPED_TRACE(v);
        const std::string text = JsonFloat(v);
        // The comparison is exact on purpose. strtof reads straight into a float, so the text is
        // not rounded a second time by way of a double.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
    // JSON has no notation for NaN or infinity, so both are written as null to keep the line
    // parseable.
    EXPECT_EQ(JsonFloat(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(JsonFloat(std::numeric_limits<float>::infinity()), "null");
}

TEST(Json, ObjectsKeepTheirOrderAndEscapeKeysAndLists)
{
    // Members come out in the order of the Add calls, which lets the other tests compare whole
    // lines as text. A null C string becomes null, not an empty string, and keys are escaped just
    // like values.
    const std::string text = CJsonObject()
                                 .Add("event", "message")
                                 .Add("n", 3)
                                 .Add("ok", false)
                                 .Add("none", static_cast<const char*>(nullptr))
                                 .Add("args", std::vector<std::string>{"a|b", "\"", "\x01"})
                                 .Add("k\"ey", "v")
                                 .Text();
    EXPECT_EQ(text,
              "{\"event\":\"message\",\"n\":3,\"ok\":false,\"none\":null,"
              "\"args\":[\"a|b\",\"\\\"\",\"\\u0001\"],\"k\\\"ey\":\"v\"}");
    // An empty list is still written, as [], so a reader can count on finding the key.
    EXPECT_EQ(CJsonObject().Add("args", std::vector<std::string>{}).Text(), "{\"args\":[]}");
}

// Runs the command on four lines: a stroke to the right, a single point, a blank line and a stroke
// to the left. Each must give an object, even those with nothing to recognise, so that "line"
// matches the input.
TEST(Json, RecognizeJsonGivesOneObjectPerInputLine)
{
    const std::filesystem::path dir = MakeTempDir();
    const CNeuralNetwork net = RightLeftNetwork();
    net.SaveWeights((dir / "rl.dat").string());
    const CliResult r =
        RunCli(dir, "recognize --json --weights rl.dat", "0,0 40,0\n7,7\n\n0,0 -40,0\n");
    // The directory is removed before the assertions, because a failing ASSERT returns at once and
    // would leave it behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r.status, 0) << r.err;

    // The same strokes are run through the same network in this process, so the confidences in the
    // expected text are computed rather than copied in as digits.
    const CRecognition right = RecognizePoints(net, {{0, 0}, {40, 0}});
    const CRecognition left = RecognizePoints(net, {{0, 0}, {-40, 0}});
    ASSERT_EQ(right.id, FindGesture("right"));
    ASSERT_EQ(left.id, FindGesture("left"));
    const std::string none =
        "\"name\":null,\"id\":null,\"best\":null,\"second\":null,\"rejected\":true}\n";
    EXPECT_EQ(r.out, "{\"line\":1,\"name\":\"right\",\"id\":4,\"best\":" + JsonFloat(right.best) +
                         ",\"second\":0.5,\"rejected\":false}\n"
                         "{\"line\":2," +
                         none + "{\"line\":3," + none +
                         "{\"line\":4,\"name\":\"left\",\"id\":5,\"best\":" + JsonFloat(left.best) +
                         ",\"second\":" + JsonFloat(left.second) + ",\"rejected\":false}\n");
    // The expected text above spells out 0.5 as the runner-up of the right stroke. That holds
    // because outputs other than "right" and "left" stay at 0.5 in this network.
    EXPECT_EQ(right.second, 0.5f);
}

// Rejected is not the same as having no guess: the name, id and scores are still written, unlike
// the all-null objects for a blank line. The result is filled in by hand, with scores that are
// exact in binary and so have short text.
TEST(Json, ARejectedStrokeKeepsTheNetworksGuess)
{
    CRecognition r;
    r.id = 24;
    r.best = 0.25f;
    r.second = 0.125f;
    r.rejected = true;
    EXPECT_EQ(RecognitionJson(7, r),
              "{\"line\":7,\"name\":\"circle\",\"id\":24,\"best\":0.25,\"second\":0.125,"
              "\"rejected\":true}");
}

}  // namespace
