// The fixed codes' tables, made at compile time, are what the table builder makes at run time
// from the fixed code lengths.
#include <gtest/gtest.h>

#include <vector>

#include "inflate/huffman.h"

namespace kxinflate_test {
namespace {

TEST(FixedTables, AreTheBuildersTablesOfTheFixedLengths) {
    std::vector<std::uint8_t> lengths(288 + 32, 5);
    for (unsigned i = 0; i < 288; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::vector<std::uint32_t> litLen(kx::infl::kLitLenTableSize), dist(kx::infl::kDistTableSize);
    ASSERT_TRUE(kx::infl::build_table(litLen.data(), lengths.data(), 288, kx::infl::Alphabet::LitLen));
    ASSERT_TRUE(
        kx::infl::build_table(dist.data(), lengths.data() + 288, 32, kx::infl::Alphabet::Distance));
    for (unsigned i = 0; i < kx::infl::kFixedLitLenSize; ++i)
        ASSERT_EQ(kx::infl::fixed_lit_len_table()[i], litLen[i]) << "literal/length entry " << i;
    for (unsigned i = 0; i < kx::infl::kFixedDistSize; ++i)
        ASSERT_EQ(kx::infl::fixed_distance_table()[i], dist[i]) << "distance entry " << i;
}

} // namespace
} // namespace kxinflate_test
