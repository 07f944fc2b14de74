// The weight file: raw little-endian float32 in weight order, round trips, non-finite
// weights refused. Files and file systems that make a load or save fail are in
// weight_file_fault_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "net/neural_network.h"
#include "net/random_source.h"
#include "net/tests/fast_test_support.h"

namespace fs = std::filesystem;

namespace {

// Tests SaveWeights and LoadWeights against real files. The fixture gives each test its own
// temporary directory, and the helpers read and write raw bytes there, so expectations are set on
// file contents as well as on the weights that come back. Some tests save with the network and
// inspect the bytes; others build the bytes by hand or with EncodeWeights and then load them.
// Weights are compared through Bits where the exact pattern matters, because float equality treats
// -0.0 as 0.0 and NaN as unequal to itself.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed by the
// end of the statement and the bytes can be loaded straight afterwards.
void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Weights with a distinct, recognisable value at every position.
void FillPattern(CNeuralNetwork& net, float base)
{
    // Steps of 1/64 are exact in float at these sizes: with base 1, weight 2012 is 1 + 31.4375 =
    // 32.4375. No two positions therefore round to the same value.
    for (size_t i = 0; i < net.m_weights.size(); ++i)
        net.m_weights[i] = base + static_cast<float>(i) / 64.0f;
}

class WeightFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "plimo-weights-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable buffer. A
        // failure here is fatal, and the test body is then not run.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Names in the test directory, ignoring the ones a test made on purpose.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order, so sorting is what makes the result
        // comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

TEST_F(WeightFile, FreshNetworkWrites8052ZeroBytes)
{
    const CNeuralNetwork net(3, 32, 32, 29);
    const fs::path file = m_dir / "test.dat";
    EXPECT_EQ(net.SaveWeights(file.string()), 1);
    // 8052 is 4 * 2013 weights, and 2013 = 33 * 32 + 33 * 29. Only +0.0 encodes as four zero
    // bytes, so a -0.0 would fail as well.
    EXPECT_EQ(ReadAll(file), std::string(8052, '\0'));
    EXPECT_EQ(Entries(), std::vector<std::string>{"test.dat"});  // no temporary left behind
}

TEST_F(WeightFile, WeightsAreLittleEndianFloat32InWeightOrder)
{
    CNeuralNetwork net(2, 1, 1);
    net.m_weights = {1.0f, -2.0f};
    const fs::path file = m_dir / "w.dat";
    net.SaveWeights(file.string());
    // 1.0f is 0x3f800000 and -2.0f is 0xc0000000, each written low byte first. The explicit length
    // 8 is needed because the literal begins with a NUL.
    EXPECT_EQ(ReadAll(file), std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8));
}

TEST_F(WeightFile, RoundTripIsBitForBitAndClassifiesIdentically)
{
    RandomSource().Reset();
    CNeuralNetwork saved(3, 32, 32, 29);
    saved.RandomizeWeights(-0.25f, 0.25f);
    // Values whose bits a careless conversion would change.
    saved.m_weights[3] = -0.0f;
    // The smallest subnormal, bit pattern 0x00000001, becomes zero if anything on the way flushes
    // subnormals.
    saved.m_weights[4] = std::numeric_limits<float>::denorm_min();
    saved.m_weights[5] = std::numeric_limits<float>::max();
    // Index 2012 is the last weight, so the end of the file is covered too.
    saved.m_weights[2012] = -std::numeric_limits<float>::min();
    const fs::path file = m_dir / "test.dat";
    saved.SaveWeights(file.string());

    CNeuralNetwork loaded(3, 32, 32, 29);
    EXPECT_EQ(loaded.LoadWeights(file.string()), 1);
    EXPECT_EQ(Bits(loaded.m_weights), Bits(saved.m_weights));

    // Both networks get the same replacement, so they still hold identical weights.
    saved.m_weights[5] = loaded.m_weights[5] = 0.125f;  // keep the outputs finite
    for (int trial = 0; trial < 5; ++trial) {
        FloatVector input(32);
        for (float& x : input)
            x = static_cast<float>(RandomSource().Next()) / 32767.0f;
        // Each network gets its own copy of the input, so nothing one call might do to it can
        // reach the other.
        FloatVector a = input, b = input, outA, outB;
        saved.Classify(a, outA);
        loaded.Classify(b, outB);
        EXPECT_EQ(Bits(outA), Bits(outB));
    }
}

TEST_F(WeightFile, SavingReplacesAnExistingFileAndBareNamesUseTheWorkingDirectory)
{
    struct CWorkingDirectory {  // back to the previous directory however the test ends
        explicit CWorkingDirectory(const fs::path& dir) { fs::current_path(dir); }
        ~CWorkingDirectory() { fs::current_path(previous); }
        // The member initialiser runs before the constructor body, so this records the old
        // directory before it is changed.
        fs::path previous = fs::current_path();
    };
    // Declared outside the block so that the checks run after the working directory has been
    // restored.
    int result = 0;
    {
        const CWorkingDirectory inside(m_dir);
        // Far longer than the 8 bytes saved next, so any remainder of the old content would show
        // in the comparison.
        WriteAll("test.dat", std::string(20000, 'x'));
        CNeuralNetwork net(2, 1, 1);
        net.m_weights = {0.0f, 1.0f};
        result = net.SaveWeights("test.dat");
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadAll(m_dir / "test.dat"), std::string("\0\0\0\0\0\0\x80\x3f", 8));
    EXPECT_EQ(Entries(), std::vector<std::string>{"test.dat"});
}

TEST_F(WeightFile, LoadReadsOnlyTheFirst4WBytes)
{
    struct Case {
        const char* label;
        CNeuralNetwork net;
        size_t fileBytes;
    };
    Case cases[] = {
        {"recogniser_network_longer_file", CNeuralNetwork(3, 32, 32, 29), 8052 + 5},
        {"smaller_network_8052_bytes", CNeuralNetwork(2, 1, 1), 8052},
        {"exact_size", CNeuralNetwork(2, 3, 2), 32},
    };
    CNeuralNetwork source(3, 32, 32, 29);
    FillPattern(source, 1.0f);
    const fs::path file = m_dir / "long.dat";
    source.SaveWeights(file.string());
    // Kept in memory because every case below overwrites the same file.
    const std::string bytes = ReadAll(file);
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cuts or pads the saved bytes to the case's size: 8057 keeps all 8052 and adds five 0x7f
        // bytes, while 32 keeps the first eight weights.
        WriteAll(file, bytes.substr(0, std::min(c.fileBytes, bytes.size())) +
                           std::string(c.fileBytes > bytes.size() ? c.fileBytes - bytes.size()
                                                                  : 0,
                                       '\x7f'));
        c.net.LoadWeights(file.string());
        EXPECT_EQ(c.net.m_weights,
                  FloatVector(source.m_weights.begin(),
                              source.m_weights.begin() + c.net.m_weights.size()));
    }
}

// A file holding a NaN or an infinite weight is refused like a short one: the error names
// the file and the first bad weight, and no weight changes. Bad bytes past 4*W are ignored.
TEST_F(WeightFile, NonFiniteWeightsAreRefusedNamingTheFirstOne)
{
    struct Case {
        const char* label;
        std::vector<std::pair<size_t, uint32_t>> bits;  // weight index, its bit pattern
        const char* reason;                             // empty: the file loads
    };
    // Index 2013 is one past the last weight. The case with two bad weights lists 900 before 30,
    // so the expected name follows file order, not the order of patching.
    const Case cases[] = {
        {"quiet_nan_first", {{0, 0x7fc00000u}}, "weight 0 of 2013 (bytes 0-3) is NaN"},
        {"signalling_nan", {{17, 0x7f800001u}}, "weight 17 of 2013 (bytes 68-71) is NaN"},
        {"negative_nan", {{5, 0xffc00000u}}, "weight 5 of 2013 (bytes 20-23) is NaN"},
        {"plus_infinity_last", {{2012, 0x7f800000u}},
         "weight 2012 of 2013 (bytes 8048-8051) is +infinity"},
        {"minus_infinity", {{1000, 0xff800000u}},
         "weight 1000 of 2013 (bytes 4000-4003) is -infinity"},
        {"first_of_two_named", {{900, 0x7f800000u}, {30, 0x7fc00000u}}, "weight 30 of 2013"},
        {"largest_finite_loads", {{3, 0x7f7fffffu}, {4, 0xff7fffffu}}, ""},
        {"subnormal_and_minus_zero_load", {{6, 0x00000001u}, {7, 0x80000000u}}, ""},
        {"nan_past_the_weights_is_ignored", {{2013, 0x7fc00000u}}, ""},
    };
    CNeuralNetwork source(3, 32, 32, 29);
    FillPattern(source, 2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = EncodeWeights(source.m_weights);
        FloatVector expected = source.m_weights;
        for (const auto& [index, pattern] : c.bits) {
            // Only index 2013 gets here: 2013 * 4 + 4 = 8056 exceeds 8052, so the file grows by
            // four bytes.
            if (index * 4 + 4 > bytes.size())
                bytes.resize(index * 4 + 4, '\0');
            // Low byte first, so 0x7fc00000 is stored as 00 00 c0 7f.
            for (int b = 0; b < 4; ++b)
                bytes[index * 4 + b] = static_cast<char>(pattern >> (8 * b));
            if (index < expected.size())
                std::memcpy(&expected[index], &pattern, 4);
        }
        const fs::path file = m_dir / "test.dat";
        WriteAll(file, bytes);

        CNeuralNetwork net(3, 32, 32, 29);
        // Differs from the source by 9 at every index, so even a partly applied load would show.
        FillPattern(net, -7.0f);
        const FloatVector before = net.m_weights;
        // A value no case produces, which tells an untouched count from one set to 0.
        uint64_t ignored = 99;
        try {
            net.LoadWeights(file.string(), &ignored);
            EXPECT_STREQ(c.reason, "") << "loaded";
            EXPECT_EQ(Bits(net.m_weights), Bits(expected));
            EXPECT_EQ(ignored, bytes.size() - 8052);
        } catch (const CWeightFileError& error) {
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
            EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.Reason();
            // Searching for an empty reason succeeds in any string, so this check is what fails a
            // case that should have loaded.
            EXPECT_STRNE(c.reason, "") << error.what();
            EXPECT_EQ(Bits(net.m_weights), Bits(before)) << "a weight changed";
            EXPECT_EQ(ignored, 99u) << "the count is only set on success";
        }
    }
}

TEST_F(WeightFile, LoadCountsTheBytesPastTheWeights)
{
    const CNeuralNetwork source(3, 32, 32, 29);
    const std::string bytes = EncodeWeights(source.m_weights);
    // 1 and 3 are not whole floats, which shows the count is in bytes; 0 must still replace the
    // initial 99.
    for (const size_t extra : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{100000}}) {
        SCOPED_TRACE(std::to_string(extra) + " extra bytes");
        WriteAll(m_dir / "test.dat", bytes + std::string(extra, '\x01'));
        CNeuralNetwork net(3, 32, 32, 29);
        uint64_t ignored = 99;
        EXPECT_EQ(net.LoadWeights((m_dir / "test.dat").string(), &ignored), 1);
        EXPECT_EQ(ignored, extra);
    }
}

}  // namespace
