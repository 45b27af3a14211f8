// The kernel table at every instruction-set level this processor has, against the scalar
// kernels: random rows of every filter type, every pixel distance and lengths around the
// vector widths, below random rows and below rows of zeros (the first row of a pass). Each row
// sits alone in a block of its exact size, so the sanitizer build sees any read or write past
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rows/unfilter.h"
#include "unit/levels.h"

namespace {

// The distances a pixel can have: 1 (a byte or less), 2, 3, 4, 6 and 8 bytes.
constexpr std::uint32_t kDistances[] = {1, 2, 3, 4, 6, 8};

// One row through the kernels of `level`: `filtered` has the filter byte first.
void unfilter_at(kx::UnfilterLevel level, std::uint8_t *out, const std::uint8_t *filtered,
                 std::uint32_t n, const std::uint8_t *previous, std::uint32_t d) {
    kx::unfilter_kernels(level, d).row[filtered[0]](out, filtered + 1, previous, n);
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

// One filtered row of n bytes (filter byte first) against `previous` at every level, each
// into a block of the row's exact size, against the scalar loops.
::testing::AssertionResult every_level_matches_scalar(const std::uint8_t *filtered,
                                                      const std::uint8_t *previous, std::uint32_t n,
                                                      std::uint32_t d) {
    auto slow = std::make_unique<std::uint8_t[]>(n);
    unfilter_at(kx::UnfilterLevel::Scalar, slow.get(), filtered, n, previous, d);
    for (kx::UnfilterLevel level : kxtest::unfilter_levels()) {
        auto fast = std::make_unique<std::uint8_t[]>(n);
        unfilter_at(level, fast.get(), filtered, n, previous, d);
        if (std::memcmp(fast.get(), slow.get(), n) != 0)
            return ::testing::AssertionFailure() << "level " << int(level);
    }
    return ::testing::AssertionSuccess();
}

TEST(UnfilterVector, MatchesTheScalarLoopsOnRandomRows) {
    std::mt19937 rng(7);
    const std::uint32_t pixelCounts[] = {1, 2, 3, 5, 7, 8, 15, 16, 17, 33, 100, 257};
    for (std::uint32_t d : kDistances) {
        for (std::uint8_t type = 0; type < kx::kFilterTypes; ++type) {
            for (std::uint32_t pixels : pixelCounts) {
                const std::uint32_t n = pixels * d;
                auto filtered = random_block(rng, n + 1);
                filtered[0] = type;
                auto previous = random_block(rng, n);
                auto zeros = std::make_unique<std::uint8_t[]>(n); // the first row of a pass
                for (const std::uint8_t *up : {previous.get(), zeros.get()}) {
                    auto slow = std::make_unique<std::uint8_t[]>(n);
                    unfilter_at(kx::UnfilterLevel::Scalar, slow.get(), filtered.get(), n, up, d);
                    for (kx::UnfilterLevel level : kxtest::unfilter_levels()) {
                        auto fast = std::make_unique<std::uint8_t[]>(n);
                        unfilter_at(level, fast.get(), filtered.get(), n, up, d);
                        ASSERT_EQ(0, std::memcmp(fast.get(), slow.get(), n))
                            << "level " << int(level) << " type " << int(type) << " distance " << d
                            << " length " << n << (up == zeros.get() ? " first row" : "");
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
        EXPECT_TRUE(every_level_matches_scalar(filtered.get(), previous.get(), n, d))
            << "distance " << d;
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
            for (kx::UnfilterLevel level : kxtest::unfilter_levels()) {
                unfilter_at(level, got.data(), filtered.data(), n, above.data(), d);
                ASSERT_EQ(got, want)
                    << "level " << int(level) << " distance " << d << " triples from " << first;
            }
        }
    }
}

// Average and Paeth below rows that are flat in stretches (each pixel equal to the one on its
// left, where Paeth is Sub, and Average of zero bytes repeats a left pixel equal to the one
// above) and busy between them, at every level: stretches of up to 12 or up to 40 pixels that
// start and end anywhere in a block of four pixels, filtered bytes zero in stretches (as in a
// drawing, where a pixel repeats the one on its left) or random.
TEST(UnfilterVector, AverageAndPaethBelowFlatStretches) {
    std::mt19937 rng(5);
    for (std::uint8_t type : {kx::FILTER_AVERAGE, kx::FILTER_PAETH}) {
        for (std::uint32_t d : {3u, 4u}) {
            for (std::uint32_t pixels = 1; pixels <= 90; ++pixels) {
                for (int trial = 0; trial < 8; ++trial) {
                    const std::uint32_t n = pixels * d;
                    auto filtered = std::make_unique<std::uint8_t[]>(n + 1);
                    auto previous = std::make_unique<std::uint8_t[]>(n);
                    for (std::uint32_t x = 0; x < n;) {
                        const std::uint32_t run = (1 + rng() % (trial < 4 ? 12 : 40)) * d;
                        const bool flat = rng() % 3 != 0;
                        for (std::uint32_t i = 0; i < run && x < n; ++i, ++x)
                            previous[x] = flat && x >= d ? previous[x - d]
                                                         : static_cast<std::uint8_t>(rng());
                    }
                    filtered[0] = type;
                    for (std::uint32_t x = 1; x <= n;) {
                        const std::uint32_t run = 1 + rng() % (40 * d);
                        const bool zero = trial % 2 == 0 && rng() % 4 != 0;
                        for (std::uint32_t i = 0; i < run && x <= n; ++i, ++x)
                            filtered[x] = zero ? 0 : static_cast<std::uint8_t>(rng());
                    }
                    ASSERT_TRUE(every_level_matches_scalar(filtered.get(), previous.get(), n, d))
                        << "type " << int(type) << " distance " << d << " pixels " << pixels;
                }
            }
        }
    }
}

// Average where the left pixel is the one above it and the filtered bytes are zero repeats
// that pixel: rows of one colour above, a row whose first pixels make that colour (or miss
// it by one byte), then zeros, stretches of other filtered bytes at any place, at every level.
TEST(UnfilterVector, AverageRepeatsALeftPixelEqualToTheOneAbove) {
    std::mt19937 rng(11);
    for (std::uint32_t d : {3u, 4u}) {
        for (std::uint32_t pixels : {1u, 4u, 5u, 16u, 17u, 21u, 64u, 67u, 200u}) {
            for (int trial = 0; trial < 24; ++trial) {
                const std::uint32_t n = pixels * d;
                std::vector<std::uint8_t> previous(n), filtered(n + 1, 0);
                const auto colour = static_cast<std::uint8_t>(rng());
                for (std::uint32_t x = 0; x < n; ++x)
                    previous[x] = static_cast<std::uint8_t>(colour + x % d);
                filtered[0] = kx::FILTER_AVERAGE;
                // The first pixel decodes to the pixel above (its left is zero): (0 + b) / 2 + f.
                for (std::uint32_t i = 0; i < d; ++i)
                    filtered[1 + i] = static_cast<std::uint8_t>(previous[i] - (previous[i] >> 1));
                if (trial % 3 == 1) // one byte off: no repeat
                    filtered[1 + rng() % d] ^= 1;
                if (trial % 3 == 2) { // a stretch of other bytes somewhere
                    const std::uint32_t at = rng() % n, len = 1 + rng() % (8 * d);
                    for (std::uint32_t x = at; x < std::min(n, at + len); ++x)
                        filtered[1 + x] = static_cast<std::uint8_t>(rng());
                }
                if (trial % 4 == 3) // the row above changes colour somewhere
                    previous[rng() % n] ^= 0x10;
                ASSERT_TRUE(every_level_matches_scalar(filtered.data(), previous.data(), n, d))
                    << "distance " << d << " pixels " << pixels << " trial " << trial;
            }
        }
    }
}

// How many of `count` rows of filter type `type` and d-byte pixels the kernels at `level` take
// at once: Average four where there are four, Paeth up to four with AVX2 and two with SSE4.1.
std::uint32_t rows_taken(kx::UnfilterLevel level, std::uint8_t type, std::uint32_t d,
                         std::uint32_t count) {
    if ((d != 3 && d != 4) || level == kx::UnfilterLevel::Scalar)
        return 1;
    if (type == kx::FILTER_AVERAGE)
        return count >= 4 ? 4 : 1;
    if (type != kx::FILTER_PAETH)
        return 1;
    return std::min(count, level >= kx::UnfilterLevel::Avx2    ? 4u
                           : level >= kx::UnfilterLevel::Sse41 ? 2u
                                                               : 1u);
}

// `count` rows of n bytes unfiltered at once at `level` against the scalar kernels one row
// after the other: the table has a kernel for them exactly where one takes them (Average or
// Paeth, at 3 or 4 bytes a pixel, as many rows as the level takes). Each row has a block of its
// own, the last the one that holds the row above on entry.
void check_rows(kx::UnfilterLevel level, std::uint32_t d, std::uint8_t type, std::uint32_t count,
                std::uint32_t n, std::unique_ptr<std::uint8_t[]> filtered,
                std::unique_ptr<std::uint8_t[]> above) {
    const kx::UnfilterKernels scalar = kx::unfilter_kernels(kx::UnfilterLevel::Scalar, d);
    const kx::UnfilterKernels kernels = kx::unfilter_kernels(level, d);
    std::vector<std::unique_ptr<std::uint8_t[]>> want, got;
    const std::uint8_t *previous = above.get();
    const std::uint8_t *in[4];
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t *row = filtered.get() + std::size_t{k} * (n + 1);
        row[0] = type;
        in[k] = row + 1;
        want.push_back(std::make_unique<std::uint8_t[]>(n));
        scalar.row[type](want[k].get(), in[k], previous, n);
        previous = want[k].get();
        got.push_back(std::make_unique<std::uint8_t[]>(n));
    }
    std::memcpy(got[count - 1].get(), above.get(), n);
    std::uint8_t *rows[4];
    for (std::uint32_t k = 0; k < count; ++k)
        rows[k] = got[k].get();
    const auto where = ::testing::Message()
                       << "level " << int(level) << " type " << int(type) << " rows " << count
                       << " distance " << d << " length " << n;
    const kx::RowsKernel together = kernels.together[type][count];
    ASSERT_EQ(count == rows_taken(level, type, d, count), together != nullptr) << where;
    if (!together)
        return;
    together(rows, in, n);
    for (std::uint32_t k = 0; k < count; ++k) {
        ASSERT_EQ(0, std::memcmp(got[k].get(), want[k].get(), n)) << where << " row " << k;
    }
}

// Two to four Average or Paeth rows at once, at every level, on rows of random bytes and of
// bytes that make Paeth's distances tie and Average's sums reach the extremes; rows of one
// pixel (shorter than the stagger between the rows), two and more.
TEST(UnfilterVector, RowsAtOnceMatchRowsOneByOne) {
    std::mt19937 rng(11);
    for (std::uint8_t type = 0; type < kx::kFilterTypes; ++type)
        for (std::uint32_t d : kDistances) {
            for (std::uint32_t count = 2; count <= 4; ++count) {
                for (std::uint32_t pixels : {1u, 2u, 3u, 5u, 7u, 16u, 33u, 200u}) {
                    const std::uint32_t n = pixels * d;
                    for (auto block : {random_block, tying_block}) {
                        for (kx::UnfilterLevel level : kxtest::unfilter_levels())
                            check_rows(level, d, type, count, n, block(rng, count * (n + 1)),
                                       block(rng, n));
                    }
                }
            }
        }
}

// As many rows go at once as the best level takes, short rows at most two (so Average rows,
// four or none, one by one); other types always one by one. Below a row that is mostly flat
// Paeth rows go one by one (the decoder asks mostly_flat), which finds the flat stretches.
TEST(UnfilterVector, RowsAtOnceByTypeAndLength) {
    std::mt19937 rng(13);
    const std::uint32_t d = 3, n = 400 * d; // long enough to be looked at
    auto busy = random_block(rng, n);
    std::vector<std::uint8_t> flat(busy.get(), busy.get() + n);
    for (std::uint32_t x = d; x < n; ++x)
        flat[x] = flat[x - d];
    EXPECT_TRUE(kx::mostly_flat(flat.data(), n, d));
    EXPECT_FALSE(kx::mostly_flat(busy.get(), n, d));
    const kx::UnfilterLevel best = kx::best_unfilter_level();
    const kx::UnfilterKernels k = kx::unfilter_kernels(best, d);
    for (std::uint8_t type : {kx::FILTER_AVERAGE, kx::FILTER_PAETH}) {
        const std::uint32_t four = rows_taken(best, type, d, 4), two = rows_taken(best, type, d, 2);
        SCOPED_TRACE(int(type));
        EXPECT_EQ(two, k.rows_together(type, 4, 301)); // a short row
        EXPECT_EQ(four, k.rows_together(type, 4, n + 1));
        EXPECT_EQ(two, k.rows_together(type, 2, n + 1));
        EXPECT_EQ(rows_taken(best, type, d, 3), k.rows_together(type, 3, n + 1));
        EXPECT_EQ(1u, k.rows_together(type, 1, n + 1));
    }
    for (std::uint8_t type : {0, 1, 2, 5}) // None, Sub, Up and a type the filter method lacks
        EXPECT_EQ(1u, k.rows_together(type, 4, n + 1)) << int(type);
}

} // namespace
