// The vector steps of the red/blue exchange, at every instruction-set level this processor
// has, against the exchange made byte by byte: every group count around the steps' widths,
// copied to another row and in place. Each row sits alone in a block of its exact size, so the
// sanitizer build sees any read or write past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "rows/convert_x86.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
namespace {

using Step = std::uint32_t (*)(std::uint8_t *, const std::uint8_t *, std::uint32_t);

struct Kernel {
    const char *name;
    std::uint32_t group;
    Step step;
    std::uint32_t perStep; // groups a step
};

std::vector<Kernel> kernels() {
    std::vector<Kernel> out = {{"sse2, 4-byte groups", 4, kx::swap_quads_sse2, 4}};
#if defined(__GNUC__)
    if (kx::cpu_has_ssse3()) {
        out.push_back({"ssse3, 3-byte groups", 3, kx::swap_triples_ssse3, 16});
        out.push_back({"ssse3, 4-byte groups", 4, kx::swap_quads_ssse3, 4});
    }
    if (kx::cpu_has_avx2())
        out.push_back({"avx2, 4-byte groups", 4, kx::swap_quads_avx2, 8});
#endif
    return out;
}

TEST(ConvertVector, ExchangesLikeTheByteLoopAndReportsWhatItDid) {
    std::mt19937 rng(5);
    for (const Kernel &k : kernels()) {
        for (std::uint32_t groups = 0; groups <= 70; ++groups) {
            const std::size_t bytes = std::size_t{groups} * k.group;
            auto source = std::make_unique<std::uint8_t[]>(bytes + 1); // + 1: never a null block
            for (std::size_t i = 0; i < bytes; ++i)
                source[i] = static_cast<std::uint8_t>(rng());
            auto copied = std::make_unique<std::uint8_t[]>(bytes + 1);
            auto inPlace = std::make_unique<std::uint8_t[]>(bytes + 1);
            std::memcpy(inPlace.get(), source.get(), bytes);
            const std::uint32_t done = k.step(copied.get(), source.get(), groups);
            ASSERT_EQ(k.step(inPlace.get(), inPlace.get(), groups), done) << k.name;
            ASSERT_LE(done, groups) << k.name;
            // Whole steps only: fewer than one step's groups are left to the byte loop.
            const std::uint32_t perStep = k.perStep;
            EXPECT_EQ(done, groups / perStep * perStep) << k.name << ", " << groups << " groups";
            for (std::uint32_t g = 0; g < done; ++g) {
                const std::uint8_t *s = &source[std::size_t{g} * k.group];
                const std::size_t at = std::size_t{g} * k.group;
                for (const std::uint8_t *d : {&copied[at], &inPlace[at]}) {
                    ASSERT_EQ(d[0], s[2]) << k.name << ", group " << g;
                    ASSERT_EQ(d[1], s[1]) << k.name << ", group " << g;
                    ASSERT_EQ(d[2], s[0]) << k.name << ", group " << g;
                    if (k.group == 4) {
                        ASSERT_EQ(d[3], s[3]) << k.name << ", group " << g;
                    }
                }
            }
            // The groups it did not do are left as they were.
            const std::size_t doneBytes = std::size_t{done} * k.group;
            EXPECT_EQ(0, std::memcmp(inPlace.get() + doneBytes, source.get() + doneBytes,
                                     bytes - doneBytes));
        }
    }
}

#if defined(__GNUC__)
// The streaming exchange of 3-byte groups (copies only) starts its blocks at the destination's
// first 16-byte boundary: every start within a block, every group count around the widths.
// It does the groups before the boundary one by one and whole blocks after it, and leaves
// the rest of the destination untouched.
TEST(ConvertVector, StreamingTriplesExchangeLikeTheByteLoopFromAnyStart) {
    if (!kx::cpu_has_ssse3())
        GTEST_SKIP() << "no SSSE3";
    std::mt19937 rng(9);
    for (std::uint32_t start = 0; start < 16; ++start) {
        for (std::uint32_t groups = 0; groups <= 70; ++groups) {
            const std::size_t bytes = std::size_t{groups} * 3;
            auto source = std::make_unique<std::uint8_t[]>(bytes + 1);
            for (std::size_t i = 0; i < bytes; ++i)
                source[i] = static_cast<std::uint8_t>(rng());
            // 16-byte aligned storage, the destination `start` bytes into it and ending the block.
            auto block = std::make_unique<__m128i[]>((start + bytes) / 16 + 1);
            auto *dest = reinterpret_cast<std::uint8_t *>(block.get()) + start;
            std::memset(dest, 0xA5, bytes);
            const std::uint32_t done = kx::swap_triples_streaming_ssse3(dest, source.get(), groups);
            const auto where = ::testing::Message()
                               << "start " << start << ", " << groups << " groups";
            const std::uint32_t head = std::min<std::uint32_t>(groups, (16 - start % 16) * 11 % 16);
            EXPECT_EQ(done, head + (groups - head) / 16 * 16) << where;
            for (std::uint32_t g = 0; g < done; ++g) {
                const std::uint8_t *s = &source[std::size_t{g} * 3];
                const std::uint8_t *d = &dest[std::size_t{g} * 3];
                ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0]) << where << ", group " << g;
            }
            for (std::size_t i = std::size_t{done} * 3; i < bytes; ++i)
                ASSERT_EQ(dest[i], 0xA5) << where << ", byte " << i;
        }
    }
}

// The streaming exchange of 4-byte groups likewise: groups one by one up to the destination's
// first 16-byte boundary (all of them where no group starts on one), whole steps after it.
TEST(ConvertVector, StreamingQuadsExchangeLikeTheByteLoopFromAnyStart) {
    if (!kx::cpu_has_ssse3())
        GTEST_SKIP() << "no SSSE3";
    std::mt19937 rng(10);
    for (std::uint32_t start = 0; start < 16; ++start) {
        for (std::uint32_t groups = 0; groups <= 40; ++groups) {
            const std::size_t bytes = std::size_t{groups} * 4;
            auto source = std::make_unique<std::uint8_t[]>(bytes + 1);
            for (std::size_t i = 0; i < bytes; ++i)
                source[i] = static_cast<std::uint8_t>(rng());
            auto block = std::make_unique<__m128i[]>((start + bytes) / 16 + 1);
            auto *dest = reinterpret_cast<std::uint8_t *>(block.get()) + start;
            std::memset(dest, 0xA5, bytes);
            const std::uint32_t done = kx::swap_quads_streaming_ssse3(dest, source.get(), groups);
            const auto where = ::testing::Message()
                               << "start " << start << ", " << groups << " groups";
            const std::uint32_t head = start % 4 != 0 ? groups
                                                      : std::min(groups, (16 - start) % 16 / 4);
            EXPECT_EQ(done, head + (groups - head) / 4 * 4) << where;
            for (std::uint32_t g = 0; g < done; ++g) {
                const std::uint8_t *s = &source[std::size_t{g} * 4];
                const std::uint8_t *d = &dest[std::size_t{g} * 4];
                ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && d[3] == s[3])
                    << where << ", group " << g;
            }
            for (std::size_t i = std::size_t{done} * 4; i < bytes; ++i)
                ASSERT_EQ(dest[i], 0xA5) << where << ", byte " << i;
        }
    }
}
#endif

} // namespace
#endif
