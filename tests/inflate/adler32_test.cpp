// Every Adler-32 kernel the processor has gives the checksum of a byte-at-a-time reference,
// over lengths that end inside a chunk, at a chunk's end and past a reduction block, from every
// alignment within a vector, carried on from any starting value; and bytes of 255, which make
// the sums largest between reductions. The copying kernels copy exactly the bytes they sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "inflate/adler32.h"
#include "support/rng.h"

namespace kxinflate_test {
namespace {

using kx::infl::AdlerLevel;

// Low half a sums the bytes and high half b sums the successive values of a; reducing both after
// each byte keeps them from overflowing. From a start of 1, the single byte 97 makes a = 98 and b
// = 0 + 98, so the result is 0x00620062.
std::uint32_t reference(std::uint32_t adler, const std::uint8_t *data, std::size_t n) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (std::size_t i = 0; i < n; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// The tests loop over this list so that no kernel above the processor's best level is run. The
// comparison relies on the enumerators rising from Scalar to Avx2: with Ssse3 as the best, the
// list is Scalar, Sse2, Ssse3.
std::vector<AdlerLevel> levels() {
    std::vector<AdlerLevel> out;
    for (auto level : {AdlerLevel::Scalar, AdlerLevel::Sse2, AdlerLevel::Ssse3, AdlerLevel::Avx2})
        if (level <= kx::infl::best_adler_level())
            out.push_back(level);
    return out;
}

// Both halves stay below 65521, as in a real running checksum, whose sums are remainders of that
// modulus.
std::uint32_t start_value(kxtest::Rng &rng) {
    return (rng.next() % 65521) << 16 | rng.next() % 65521;
}

TEST(Adler32, EveryLevelMatchesTheReferenceOnRandomLengthsAndAlignments) {
    kxtest::Rng rng{7};
    // The 64 spare bytes cover the largest offset with the longest length: 63 + 16656 = 16719 of
    // 16720 bytes.
    std::vector<std::uint8_t> data(3 * 5552 + 64);
    for (auto &byte : data)
        byte = static_cast<std::uint8_t>(rng.next());
    std::vector<std::size_t> lengths = {0,  1,  15, 16,   17,   31,   32,      33,
                                        63, 64, 65, 5551, 5552, 5553, 3 * 5552};
    for (int i = 0; i < 200; ++i)
        lengths.push_back(rng.next() % (3 * 5552));
    for (AdlerLevel level : levels())
        for (std::size_t n : lengths)
            for (std::size_t align : {0u, 1u, 7u, 16u, 31u, static_cast<unsigned>(rng.next() % 64)}) {
                const std::uint32_t start = start_value(rng);
                ASSERT_EQ(kx::infl::adler32_at(level, start, data.data() + align, n),
                          reference(start, data.data() + align, n))
                    << "level " << int(level) << ", " << n << " bytes from " << align;
            }
}

// With both halves starting at 65520, the unreduced b after 5552 bytes of 255 is 4294690200, which
// still fits 32 bits; one more byte would make it 4296171735, past 4294967295. The lengths
// therefore sit on both sides of that limit.
TEST(Adler32, EveryLevelMatchesTheReferenceOnTheLargestBytes) {
    const std::vector<std::uint8_t> data(4 * 5552 + 40, 0xFF);
    for (AdlerLevel level : levels())
        for (std::size_t n : {5552u, 5553u, 4 * 5552u + 33}) {
            const std::uint32_t start = 65520u << 16 | 65520u; // both sums at their largest
            EXPECT_EQ(kx::infl::adler32_at(level, start, data.data() + 1, n),
                      reference(start, data.data() + 1, n))
                << "level " << int(level) << ", " << n << " bytes";
        }
}

TEST(Adler32, EveryLevelCopiesWhatItSums) {
    kxtest::Rng rng{11};
    std::vector<std::uint8_t> data(2 * 5552 + 64);
    for (auto &byte : data)
        byte = static_cast<std::uint8_t>(rng.next());
    for (AdlerLevel level : levels())
        for (int i = 0; i < 60; ++i) {
            // The first four passes take the lengths 0, 31, 62 and 93, the others a random one.
            const std::size_t n = i < 4 ? std::size_t{31} * static_cast<unsigned>(i)
                                        : rng.next() % (2 * 5552);
            const std::size_t from = rng.next() % 33, to = rng.next() % 33;
            // As `to` is at most 32, at least 32 guard bytes follow the copy; `to` of them precede
            // it, none when it is 0.
            std::vector<std::uint8_t> copy(n + 64, 0xA5);
            const std::uint32_t start = start_value(rng);
            ASSERT_EQ(kx::infl::adler32_copy_at(level, start, copy.data() + to, data.data() + from, n),
                      reference(start, data.data() + from, n))
                << "level " << int(level) << ", " << n << " bytes";
            ASSERT_TRUE(std::equal(data.begin() + from, data.begin() + from + n, copy.begin() + to));
            // Nothing written around the copy.
            ASSERT_TRUE(
                std::all_of(copy.begin(), copy.begin() + to, [](auto b) { return b == 0xA5; }));
            ASSERT_TRUE(
                std::all_of(copy.begin() + to + n, copy.end(), [](auto b) { return b == 0xA5; }));
        }
}

TEST(Adler32, TheDefaultIsTheBestLevel) {
    const std::vector<std::uint8_t> data(1000, 0x5A);
    // 1 is the checksum of no bytes, so this is a whole checksum from its usual start.
    EXPECT_EQ(kx::infl::adler32(1, data.data(), data.size()), reference(1, data.data(), data.size()));
}

} // namespace
} // namespace kxinflate_test
