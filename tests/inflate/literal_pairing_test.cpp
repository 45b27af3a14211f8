// Literal pairing, at every level the processor has, on complete literal/length codes of every
// shape: a root entry whose literal code leaves room in the root bits for a second literal's
// whole code holds both, and every other entry is left as the plain table has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "inflate/huffman.h"
#include "support/rng.h"

namespace kxinflate_test {
namespace {

namespace infl = kx::infl;
namespace entry = kx::infl::entry;

// Code lengths of a complete code over `symbols` of the 286 literal/length symbols (the
// end-of-block code among them), made by splitting a random leaf of a code tree until there
// are that many leaves: short and long codes, balanced and lopsided trees.
std::vector<std::uint8_t> random_complete_lengths(kxtest::Rng &rng, unsigned symbols) {
    std::vector<std::uint8_t> leaves{0};
    while (leaves.size() < symbols) {
        const std::size_t at = rng.next() % leaves.size();
        if (leaves[at] == 15)
            continue;
        ++leaves[at];
        leaves.push_back(leaves[at]);
    }
    std::vector<unsigned> order(286);
    for (unsigned s = 0; s < order.size(); ++s)
        order[s] = s;
    for (unsigned s = 285; s > 0; --s)
        std::swap(order[s], order[rng.next() % (s + 1)]);
    std::swap(*std::find(order.begin(), order.end(), 256u), order[0]);
    std::vector<std::uint8_t> lengths(286, 0);
    for (std::size_t i = 0; i < leaves.size(); ++i)
        lengths[order[i]] = leaves[i];
    return lengths;
}

// What a paired table holds at root index `i`, from the plain table.
std::uint32_t expected_entry(const std::vector<std::uint32_t> &plain, unsigned i) {
    const std::uint32_t first = plain[i];
    if (!(first & entry::kLiteral))
        return first;
    const unsigned firstBits = entry::code_bits(first);
    const std::uint32_t second = plain[i >> firstBits];
    const unsigned bothBits = firstBits + entry::code_bits(second);
    if (!(second & entry::kLiteral) || bothBits > infl::kLitLenRootBits)
        return first;
    return (entry::value(second) & 0xFF) << 24 | (entry::value(first) & 0xFF) << 16 |
           entry::kLiteral | entry::kSecondLiteral | firstBits << 8 | bothBits;
}

TEST(LiteralPairing, EveryLevelPairsExactlyTheLiteralsWhoseCodesFit) {
    std::vector<infl::PairLevel> levels{infl::PairLevel::Scalar};
    if (infl::best_pair_level() == infl::PairLevel::Avx2)
        levels.push_back(infl::PairLevel::Avx2);
    kxtest::Rng rng{29};
    unsigned pairedSomewhere = 0;
    for (int round = 0; round < 400; ++round) {
        const unsigned symbols = round < 8 ? 2u + static_cast<unsigned>(round) : 2 + rng.next() % 285;
        const std::vector<std::uint8_t> lengths = random_complete_lengths(rng, symbols);
        std::vector<std::uint32_t> plain(infl::kLitLenTableSize);
        ASSERT_TRUE(infl::build_table(plain.data(), lengths.data(), 286, infl::Alphabet::LitLen));
        for (infl::PairLevel level : levels) {
            std::vector<std::uint32_t> paired = plain;
            infl::pair_literals_at(level, paired.data());
            for (unsigned i = 0; i < (1u << infl::kLitLenRootBits); ++i)
                ASSERT_EQ(paired[i], expected_entry(plain, i))
                    << "level " << int(level) << ", round " << round << ", index " << i;
            ASSERT_TRUE(std::equal(paired.begin() + (1 << infl::kLitLenRootBits), paired.end(),
                                   plain.begin() + (1 << infl::kLitLenRootBits)))
                << "second-level entries changed, round " << round;
            pairedSomewhere += paired != plain;
        }
    }
    EXPECT_GT(pairedSomewhere, 100u); // the sets are not all too long to pair
}

} // namespace
} // namespace kxinflate_test
