// The unfilter entry point (vectorised where the build allows), at every instruction-set level
// this processor has, against the portable loops: random rows of every filter type, every
// distance from 1 to 8 and lengths around the vector widths, with and without a row above.
// Each row sits alone in a block of its exact size, so the sanitizer build sees any read or
// write past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rows/unfilter.h"

namespace {

// Every level up to the processor's best (the scalar level included: it must equal itself).
std::vector<kx::UnfilterLevel> levels() {
    std::vector<kx::UnfilterLevel> out;
    for (auto level : {kx::UnfilterLevel::Scalar, kx::UnfilterLevel::Sse2, kx::UnfilterLevel::Sse41,
                       kx::UnfilterLevel::Avx})
        if (level <= kx::best_unfilter_level())
            out.push_back(level);
    return out;
}

std::unique_ptr<std::uint8_t[]> random_block(std::mt19937 &rng, std::uint32_t n) {
    auto p = std::make_unique<std::uint8_t[]>(n);
    for (std::uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(rng());
    return p;
}

// Random bytes from a few values near the ends and the middle, so that Paeth's distances tie
// often and its sums reach the extremes.
std::unique_ptr<std::uint8_t[]> tying_block(std::mt19937 &rng, std::uint32_t n) {
    static constexpr std::uint8_t kValues[] = {0, 1, 2, 127, 128, 129, 254, 255};
    auto p = std::make_unique<std::uint8_t[]>(n);
    for (std::uint32_t i = 0; i < n; ++i)
        p[i] = kValues[rng() % 8];
    return p;
}

TEST(UnfilterVector, MatchesTheScalarLoopsOnRandomRows) {
    std::mt19937 rng(7);
    const std::uint32_t pixelCounts[] = {1, 2, 3, 5, 7, 8, 15, 16, 17, 33, 100, 257};
    for (std::uint32_t d = 1; d <= 8; ++d) {
        for (std::uint8_t type = 0; type <= 5; ++type) { // 5: an undefined type, copied
            for (std::uint32_t pixels : pixelCounts) {
                // Whole pixels, and a ragged end that is not one.
                for (std::uint32_t extra : {0u, 1u}) {
                    const std::uint32_t n = pixels * d + extra;
                    auto filtered = random_block(rng, n + 1);
                    filtered[0] = type;
                    auto previous = random_block(rng, n);
                    for (bool above : {true, false}) {
                        const std::uint8_t *up = above ? previous.get() : nullptr;
                        auto slow = std::make_unique<std::uint8_t[]>(n);
                        kx::unfilter_row_scalar(slow.get(), filtered.get(), n + 1, up, d);
                        auto fast = std::make_unique<std::uint8_t[]>(n);
                        kx::unfilter_row(fast.get(), filtered.get(), n + 1, up, d);
                        ASSERT_EQ(0, std::memcmp(fast.get(), slow.get(), n))
                            << "type " << int(type) << " distance " << d << " length " << n;
                        for (kx::UnfilterLevel level : levels()) {
                            kx::unfilter_row_at(level, fast.get(), filtered.get(), n + 1, up, d);
                            ASSERT_EQ(0, std::memcmp(fast.get(), slow.get(), n))
                                << "level " << int(level) << " type " << int(type) << " distance "
                                << d << " length " << n << (above ? "" : " first row");
                        }
                    }
                }
            }
        }
    }
}

// Paeth's ties and extremes, which random bytes seldom hit: every (a, b, c) corner value.
TEST(UnfilterVector, PaethAgreesOnEveryCornerValue) {
    const std::uint8_t values[] = {0, 1, 2, 127, 128, 129, 254, 255};
    for (std::uint32_t d : {3u, 4u, 6u, 8u}) {
        const std::uint32_t pixels = 8 * 8;
        const std::uint32_t n = pixels * d;
        auto filtered = std::make_unique<std::uint8_t[]>(n + 1);
        auto previous = std::make_unique<std::uint8_t[]>(n);
        filtered[0] = kx::FILTER_PAETH;
        for (std::uint32_t i = 0; i < n; ++i) {
            previous[i] = values[(i / d) % 8];
            filtered[i + 1] = values[(i / d / 8) % 8] ^ static_cast<std::uint8_t>(i);
        }
        auto slow = std::make_unique<std::uint8_t[]>(n);
        kx::unfilter_row_scalar(slow.get(), filtered.get(), n + 1, previous.get(), d);
        for (kx::UnfilterLevel level : levels()) {
            auto fast = std::make_unique<std::uint8_t[]>(n);
            kx::unfilter_row_at(level, fast.get(), filtered.get(), n + 1, previous.get(), d);
            EXPECT_EQ(0, std::memcmp(fast.get(), slow.get(), n))
                << "level " << int(level) << " distance " << d;
        }
    }
}

// Every (left, above, upper-left) triple of byte values, at 3 and 4 bytes a pixel: the rows
// hold pixel pairs, the first of each made to decode to the triple's left bytes (its filtered
// bytes are worked out from the scalar predictor), the second predicted from the triple. The
// rows must decode to the bytes they were made from, at every level.
TEST(UnfilterVector, PaethAgreesOnEveryTriple) {
    constexpr std::uint32_t kTriples = 1u << 24;
    constexpr std::uint32_t kPairsPerRow = 2048;
    for (std::uint32_t d : {3u, 4u}) {
        const std::uint32_t n = 2 * kPairsPerRow * d;
        std::vector<std::uint8_t> want(n), above(n), filtered(n + 1), got(n);
        filtered[0] = kx::FILTER_PAETH;
        for (std::uint32_t first = 0; first < kTriples; first += kPairsPerRow * d) {
            for (std::uint32_t i = 0; i < kPairsPerRow * d; ++i) {
                const std::uint32_t t = (first + i) % kTriples; // the last row wraps round
                const std::uint32_t x = (i / d) * 2 * d + i % d; // the lane in the pair's first pixel
                want[x] = static_cast<std::uint8_t>(t >> 16);    // left of the second pixel
                above[x + d] = static_cast<std::uint8_t>(t >> 8); // above it
                above[x] = static_cast<std::uint8_t>(t);          // upper-left
                want[x + d] = static_cast<std::uint8_t>(t * 7);   // anything
            }
            for (std::uint32_t x = 0; x < n; ++x) {
                const std::uint8_t pred = x < d ? above[x]
                                                : kx::paeth_predictor(want[x - d], above[x],
                                                                      above[x - d]);
                filtered[x + 1] = static_cast<std::uint8_t>(want[x] - pred);
            }
            for (kx::UnfilterLevel level : levels()) {
                kx::unfilter_row_at(level, got.data(), filtered.data(), n + 1, above.data(), d);
                ASSERT_EQ(got, want)
                    << "level " << int(level) << " distance " << d << " triples from " << first;
            }
        }
    }
}

// One pair of rows of n bytes at `level` against the scalar loops one row after the other: the
// pair must be taken exactly where it can be (both Paeth at 3 or 4 bytes a pixel, whole pixels,
// SSE4.1 or above) and left with nothing written elsewhere.
void check_pair(kx::UnfilterLevel level, std::uint32_t d, std::uint8_t type1, std::uint8_t type2,
                std::uint32_t n, std::unique_ptr<std::uint8_t[]> filtered,
                std::unique_ptr<std::uint8_t[]> above) {
    filtered[0] = type1;
    filtered[n + 1] = type2;
    auto want1 = std::make_unique<std::uint8_t[]>(n);
    auto want2 = std::make_unique<std::uint8_t[]>(n);
    kx::unfilter_row_scalar(want1.get(), filtered.get(), n + 1, above.get(), d);
    kx::unfilter_row_scalar(want2.get(), filtered.get() + n + 1, n + 1, want1.get(), d);

    auto first = std::make_unique<std::uint8_t[]>(n);
    auto second = std::make_unique<std::uint8_t[]>(n);
    std::memcpy(second.get(), above.get(), n);
    const bool taken = kx::unfilter_row_pair_at(level, first.get(), second.get(), filtered.get(),
                                                n + 1, d);
    const bool expected = level >= kx::UnfilterLevel::Sse41 && n % d == 0 && (d == 3 || d == 4) &&
                          type1 == kx::FILTER_PAETH && type2 == kx::FILTER_PAETH;
    const auto where = ::testing::Message() << "level " << int(level) << " types " << int(type1)
                                            << int(type2) << " distance " << d << " length " << n;
    ASSERT_EQ(expected, taken) << where;
    if (taken) {
        ASSERT_EQ(0, std::memcmp(first.get(), want1.get(), n)) << where;
        ASSERT_EQ(0, std::memcmp(second.get(), want2.get(), n)) << where;
    } else {
        ASSERT_EQ(0, std::memcmp(second.get(), above.get(), n)) << where;
    }
}

// Two rows at once, at every level and through the entry point that picks the best, on rows of
// random bytes and of bytes that make Paeth's distances tie; rows of one pixel (which go one
// after the other), two and more, and ragged ends.
TEST(UnfilterVector, RowPairsMatchTwoRowsOneByOne) {
    std::mt19937 rng(11);
    for (std::uint32_t d = 1; d <= 8; ++d) {
        for (std::uint8_t type1 = 0; type1 <= 4; ++type1) {
            for (std::uint8_t type2 = 0; type2 <= 4; ++type2) {
                for (std::uint32_t pixels : {1u, 2u, 3u, 5u, 16u, 33u, 200u}) {
                    for (std::uint32_t n : {pixels * d, pixels * d + 1}) {
                        for (auto block : {random_block, tying_block}) {
                            for (kx::UnfilterLevel level : levels())
                                check_pair(level, d, type1, type2, n, block(rng, 2 * (n + 1)),
                                           block(rng, n));
                        }
                    }
                }
            }
        }
    }
    // The entry point without a level takes the pair where the best level does.
    auto filtered = random_block(rng, 2 * 31);
    filtered[0] = filtered[31] = kx::FILTER_PAETH;
    auto first = std::make_unique<std::uint8_t[]>(30), second = random_block(rng, 30);
    EXPECT_EQ(kx::best_unfilter_level() >= kx::UnfilterLevel::Sse41,
              kx::unfilter_row_pair(first.get(), second.get(), filtered.get(), 31, 3));
}

} // namespace
