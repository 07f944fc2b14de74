// The C interface in the build tree: loading and its errors, recognition, training.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "capi/plimo.h"

namespace {

// 2013 floats of 4 bytes make 8052 bytes. The tests use this size both to build files that must be
// refused and to check the ones training writes.
constexpr size_t kWeightBytes = 2013 * 4;

// A scratch directory, removed at the end.
struct Scratch {
    std::string dir;
    Scratch()
    {
        // mkdtemp writes the final name over the X's, so the template has to be a modifiable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/plimo-capi-XXXXXX";
        dir = ::mkdtemp(templ);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
};

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Weights of the window's training, made once for the recognition tests.
const std::string& MenuWeights()
{
    // Static, so the directory outlives the test that first asks for the weights and goes away
    // when the process ends. The path beside it is initialised once, so the full default training
    // of 7000 iterations runs a single time.
    static Scratch scratch;
    static const std::string path = [] {
        const std::string p = scratch.Path("menu.dat");
        EXPECT_EQ(plimo_train("menu", -1, p.c_str()), PLIMO_OK) << plimo_last_error();
        return p;
    }();
    return path;
}

struct Stroke {
    std::vector<int32_t> xs, ys;
};

plimo_result Recognize(const plimo_recognizer* r, const Stroke& s, unsigned flags = 0)
{
    // A failed call is reported without stopping the test, and the caller then gets this zeroed
    // result. ASSERT_EQ cannot be used here because the function returns a value.
    plimo_result result{};
    EXPECT_EQ(plimo_recognize(r, s.xs.data(), s.ys.data(), s.xs.size(), flags, &result), PLIMO_OK)
        << plimo_last_error();
    return result;
}

TEST(CApi, AFileThatCannotBeLoadedGivesNoRecognizerAndSaysWhy)
{
    Scratch scratch;
    ::mkdir(scratch.Path("dir.dat").c_str(), 0700);
    // Zero bytes are finite floats, so the NaN in the last four bytes is the only thing wrong with
    // this file. A loader that stopped checking before the final weight would accept it.
    std::string withNan(kWeightBytes, '\0');
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&withNan[kWeightBytes - 4], &nan, sizeof nan);
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        {"missing", scratch.Path("missing.dat")},
        {"empty", scratch.Write("empty.dat", "")},
        {"short by one byte", scratch.Write("short.dat", std::string(kWeightBytes - 1, '\0'))},
        {"a directory", scratch.Path("dir.dat")},
        {"the last weight NaN", scratch.Write("nan.dat", withNan)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(plimo_recognizer_new(c.path.c_str()), nullptr);
        // The message has to name the file concerned, which also shows that it belongs to this
        // case and not to the one before, since each case has its own path.
        EXPECT_NE(std::string(plimo_last_error()).find(c.path), std::string::npos)
            << plimo_last_error();
    }
    EXPECT_EQ(plimo_recognizer_new(nullptr), nullptr);
    EXPECT_STRNE(plimo_last_error(), "");
}

TEST(CApi, NamesStrokesWithTheirOutputs)
{
    plimo_recognizer* r = plimo_recognizer_new(MenuWeights().c_str());
    ASSERT_NE(r, nullptr) << plimo_last_error();
    // y grows downwards, so the rectangle runs down, right, up and left back to its start, and a
    // growing y alone is "down".
    const struct {
        const char* expected;
        Stroke stroke;
    } cases[] = {
        {"rectangle", {{0, 0, 50, 50, 0}, {0, 50, 50, 0, 0}}},
        {"right", {{0, 100}, {0, 0}}},
        {"down", {{0, 0, 0}, {0, 40, 90}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const plimo_result result = Recognize(r, c.stroke);
        ASSERT_GE(result.id, 0);
        EXPECT_STREQ(result.name, c.expected);
        EXPECT_STREQ(result.name, plimo_gesture_name(result.id));
        EXPECT_EQ(result.rejected, 0);
        EXPECT_EQ(result.best, result.outputs[result.id]);
        // Recomputes the runner-up from the outputs. The winner is skipped by index and not by
        // value, so an output tied with the best would count as second.
        float second = 0.0f;
        for (int i = 0; i < PLIMO_GESTURE_COUNT; ++i) {
            EXPECT_LE(result.outputs[i], result.best);
            if (i != result.id)
                second = std::max(second, result.outputs[i]);
        }
        EXPECT_EQ(result.second, second);
    }
    plimo_recognizer_free(r);
}

TEST(CApi, RepeatedPointsAndStrokesWithoutADirection)
{
    plimo_recognizer* r = plimo_recognizer_new(MenuWeights().c_str());
    ASSERT_NE(r, nullptr) << plimo_last_error();
    // A pen that rests on a point adds nothing: the same outputs, bit for bit.
    const plimo_result plain = Recognize(r, {{0, 0, 50, 50}, {0, 50, 50, 0}});
    // With the repeats dropped, these seven points are the four of `plain`: (0,0), (0,50),
    // (50,50), (50,0).
    const plimo_result rested = Recognize(r, {{0, 0, 0, 50, 50, 50, 50}, {0, 0, 50, 50, 50, 0, 0}});
    // The comparison takes in the name pointer too, which matches because names are in static
    // storage.
    EXPECT_EQ(std::memcmp(&plain, &rested, sizeof plain), 0);

    // No point, one point, and three equal points that collapse into one: none leaves a segment to
    // take a direction from.
    for (const Stroke& none : {Stroke{}, Stroke{{7}, {7}}, Stroke{{7, 7, 7}, {3, 3, 3}}}) {
        SCOPED_TRACE(none.xs.size());
        const plimo_result result = Recognize(r, none);
        EXPECT_EQ(result.id, -1);
        EXPECT_EQ(result.name, nullptr);
        // Set although no flag was given: a stroke without a direction counts as rejected either
        // way.
        EXPECT_EQ(result.rejected, 1);
        EXPECT_EQ(result.best, 0.0f);
    }
    // Opt-in rejection: a 2-pixel stroke has a direction but is too small to be named.
    const Stroke tiny{{0, 1, 2}, {0, 1, 2}};
    EXPECT_EQ(Recognize(r, tiny).rejected, 0);
    const plimo_result rejected = Recognize(r, tiny, PLIMO_REJECT);
    EXPECT_EQ(rejected.rejected, 1);
    // The network's best guess is still reported beside the rejection.
    EXPECT_GE(rejected.id, 0);
    plimo_recognizer_free(r);
}

TEST(CApi, AFailedRecognitionLeavesTheResultAlone)
{
    plimo_recognizer* r = plimo_recognizer_new(MenuWeights().c_str());
    ASSERT_NE(r, nullptr) << plimo_last_error();
    const int32_t xs[] = {0, 10}, ys[] = {0, 10};
    plimo_result result;
    // A nonzero pattern makes any write show up, even one that only clears fields.
    std::memset(&result, 0x5a, sizeof result);
    const plimo_result before = result;
    EXPECT_EQ(plimo_recognize(nullptr, xs, ys, 2, 0, &result), PLIMO_ERROR_ARGUMENT);
    EXPECT_EQ(plimo_recognize(r, nullptr, ys, 2, 0, &result), PLIMO_ERROR_ARGUMENT);
    EXPECT_EQ(plimo_recognize(r, xs, nullptr, 2, 0, &result), PLIMO_ERROR_ARGUMENT);
    // 0x80 lies outside PLIMO_REJECT, so it is an unknown flag.
    EXPECT_EQ(plimo_recognize(r, xs, ys, 2, 0x80, &result), PLIMO_ERROR_ARGUMENT);
    EXPECT_EQ(plimo_recognize(r, xs, ys, 2, 0, nullptr), PLIMO_ERROR_ARGUMENT);
    EXPECT_EQ(std::memcmp(&result, &before, sizeof result), 0);
    EXPECT_STRNE(plimo_last_error(), "");
    plimo_recognizer_free(r);
    plimo_recognizer_free(nullptr);
}

TEST(CApi, EveryTrainingStartsFromTheSameRandomState)
{
    Scratch scratch;
    const std::string a = scratch.Path("a.dat"), b = scratch.Path("b.dat");
    // The null recipe is compared with "menu", so equal files also show that null selects the menu
    // recipe.
    ASSERT_EQ(plimo_train(nullptr, 500, a.c_str()), PLIMO_OK) << plimo_last_error();
    ASSERT_EQ(plimo_train("menu", 500, b.c_str()), PLIMO_OK) << plimo_last_error();
    // The size is checked first, so the comparison below cannot pass on two empty reads.
    EXPECT_EQ(ReadAll(a).size(), kWeightBytes);
    EXPECT_EQ(ReadAll(a), ReadAll(b));
    // PLIMO_OK after 300 steps also requires that every clean prototype is already named as
    // itself; otherwise the status would be PLIMO_ERROR_TRAINING.
    ASSERT_EQ(plimo_train("real-strokes", 300, a.c_str()), PLIMO_OK) << plimo_last_error();
    ASSERT_EQ(plimo_train("real-strokes", 300, b.c_str()), PLIMO_OK) << plimo_last_error();
    EXPECT_EQ(ReadAll(a), ReadAll(b));
    // Guards against the comparisons holding merely because training always writes the same file.
    EXPECT_NE(ReadAll(a), ReadAll(MenuWeights()));
}

TEST(CApi, TrainingErrors)
{
    Scratch scratch;
    const std::string kept = scratch.Write("kept.dat", "previous");
    ::mkdir(scratch.Path("dir.dat").c_str(), 0700);
    // The counts sit one past each limit: 65536 for menu, 0 and 100000001 for real-strokes. The
    // last two cases have valid arguments and run their 10 iterations, so they fail only when the
    // weights are saved.
    const struct {
        const char* label;
        const char* recipe;
        long iterations;
        std::string path;
        int status;
    } cases[] = {
        {"unknown recipe", "fast", -1, kept, PLIMO_ERROR_ARGUMENT},
        {"menu: beyond the 16-bit counter", "menu", 65536, kept, PLIMO_ERROR_ARGUMENT},
        {"real-strokes: no steps", "real-strokes", 0, kept, PLIMO_ERROR_ARGUMENT},
        {"real-strokes: too many steps", "real-strokes", 100000001, kept, PLIMO_ERROR_ARGUMENT},
        {"into a directory", "menu", 10, scratch.Path("dir.dat"), PLIMO_ERROR_FILE},
        {"into a missing directory", "menu", 10, scratch.Path("no/such.dat"), PLIMO_ERROR_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(plimo_train(c.recipe, c.iterations, c.path.c_str()), c.status);
        EXPECT_STRNE(plimo_last_error(), "");
        // Checked after every case: neither a refused request nor a failed save elsewhere may
        // disturb the existing file.
        EXPECT_EQ(ReadAll(kept), "previous");
    }
    EXPECT_EQ(plimo_train("menu", 10, nullptr), PLIMO_ERROR_ARGUMENT);
}

TEST(CApi, GestureNamesAndVersion)
{
    // Pins ids to names at the start, near the end and at the last id, since callers may store
    // ids; 29 is the first one out of range.
    EXPECT_STREQ(plimo_gesture_name(0), "up");
    EXPECT_STREQ(plimo_gesture_name(24), "circle");
    EXPECT_STREQ(plimo_gesture_name(28), "W");
    EXPECT_EQ(plimo_gesture_name(-1), nullptr);
    EXPECT_EQ(plimo_gesture_name(PLIMO_GESTURE_COUNT), nullptr);
    // The library built and the header's macros agree.
    EXPECT_EQ(plimo_version(),
              std::to_string(PLIMO_VERSION_MAJOR) + "." + std::to_string(PLIMO_VERSION_MINOR));
}

}  // namespace
