// The single random source: the ISO C example generator from state 1.
#include <gtest/gtest.h>

#include "net/random_source.h"

namespace {

TEST(RandomSource, FirstValuesAreThoseOfTheIsoCExampleGenerator)
{
    // The sequence every C library's example rand() gives from seed 1.
    const int golden[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    RandomSource().Reset();
    for (size_t i = 0; i < std::size(golden); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RandomSource().Next(), golden[i]);
    }
    EXPECT_EQ(RandomSource().Draws(), std::size(golden));
}

TEST(RandomSource, StaysInFifteenBitsAndResetRestartsTheSequence)
{
    RandomSource().Reset();
    std::vector<int> first;
    for (int i = 0; i < 100000; ++i) {
        const int r = RandomSource().Next();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, CRandomSource::kMax);
        if (i < 20)
            first.push_back(r);
    }
    RandomSource().Reset();
    EXPECT_EQ(RandomSource().Draws(), 0u);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(RandomSource().Next(), first[i]) << i;
}

TEST(RandomSource, IsOneObjectForTheWholeProcess)
{
    EXPECT_EQ(&RandomSource(), &RandomSource());
}

}  // namespace
