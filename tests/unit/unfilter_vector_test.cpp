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
    for (auto level : {kx::UnfilterLevel::Scalar, kx::UnfilterLevel::Sse2, kx::UnfilterLevel::Sse41})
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

// Two rows at once where the pair is taken (both Paeth at 3 or 4 bytes a pixel, on a processor
// with SSE4.1), against the scalar loops one row after the other; any other pair is refused
// with nothing written.
TEST(UnfilterVector, RowPairsMatchTwoRowsOneByOne) {
    std::mt19937 rng(11);
    const bool sse41 = kx::best_unfilter_level() >= kx::UnfilterLevel::Sse41;
    for (std::uint32_t d = 1; d <= 8; ++d) {
        for (std::uint8_t type1 = 0; type1 <= 4; ++type1) {
            for (std::uint8_t type2 = 0; type2 <= 4; ++type2) {
                for (std::uint32_t pixels : {1u, 2u, 3u, 5u, 16u, 33u}) {
                    for (std::uint32_t extra : {0u, 1u}) {
                        const std::uint32_t n = pixels * d + extra;
                        auto filtered = random_block(rng, 2 * (n + 1));
                        filtered[0] = type1;
                        filtered[n + 1] = type2;
                        auto above = random_block(rng, n);
                        auto want1 = std::make_unique<std::uint8_t[]>(n);
                        auto want2 = std::make_unique<std::uint8_t[]>(n);
                        kx::unfilter_row_scalar(want1.get(), filtered.get(), n + 1, above.get(), d);
                        kx::unfilter_row_scalar(want2.get(), filtered.get() + n + 1, n + 1,
                                                want1.get(), d);

                        auto first = std::make_unique<std::uint8_t[]>(n);
                        auto second = std::make_unique<std::uint8_t[]>(n);
                        std::memcpy(second.get(), above.get(), n);
                        const bool taken = kx::unfilter_row_pair(first.get(), second.get(),
                                                                 filtered.get(), n + 1, d);
                        const bool expected = sse41 && extra == 0 && (d == 3 || d == 4) &&
                                              type1 == kx::FILTER_PAETH && type2 == kx::FILTER_PAETH;
                        ASSERT_EQ(expected, taken)
                            << "types " << int(type1) << int(type2) << " distance " << d;
                        const auto where = ::testing::Message()
                                           << "distance " << d << " length " << n;
                        if (taken) {
                            ASSERT_EQ(0, std::memcmp(first.get(), want1.get(), n)) << where;
                            ASSERT_EQ(0, std::memcmp(second.get(), want2.get(), n)) << where;
                        } else {
                            ASSERT_EQ(0, std::memcmp(second.get(), above.get(), n)) << where;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
