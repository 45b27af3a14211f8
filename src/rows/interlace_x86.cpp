// The x86 steps of Adam7 placement: a pass row's pixels shuffled into their columns (red and
// blue exchanged on the way) and blended into the DIB row's bytes, a block at a time.
#include "rows/interlace_x86.h"

#if defined(__SSE2__) && defined(__GNUC__)

#include <algorithm>

#include <immintrin.h>

namespace kx {
namespace {

// 16 columns of 8-bit RGB (48 bytes, three registers) take 8 pixels of a pass whose columns
// lie 2 apart. Register v is shuffled from the pixels' 16 bytes from byte 4 * v, which hold
// every byte it takes: kPairs.pick[first][v] names them (0x80: a byte of another column),
// kPairs.ours[first][v] marks them for the blend.
struct RgbPairMasks {
    alignas(16) std::uint8_t pick[2][3][16];
    alignas(16) std::uint8_t ours[2][3][16];
    bool inRange = true; // every byte taken lies in its register's 16
    constexpr RgbPairMasks() : pick{}, ours{} {
        for (int first = 0; first < 2; ++first)
            for (int b = 0; b < 48; ++b) {
                const int column = b / 3, channel = b % 3, v = b / 16;
                const bool mine = column >= first && (column - first) % 2 == 0;
                const int from = 3 * ((column - first) / 2) + (2 - channel) - 4 * v;
                inRange = inRange && (!mine || (from >= 0 && from < 16));
                pick[first][v][b % 16] = static_cast<std::uint8_t>(mine ? from : 0x80);
                ours[first][v][b % 16] = mine ? 0x80 : 0;
            }
    }
};
constexpr RgbPairMasks kPairs;
static_assert(kPairs.inRange);

__attribute__((target("sse4.1"))) __m128i load(const std::uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("sse4.1"))) __m128i mask(const std::uint8_t (&m)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
}

// The first of a block's 8-column halves takes the pixels' first two, the second the others;
// `Blend` marks the 32-bit columns that are the pass's.
template <int Blend>
__attribute__((target("sse4.1"))) std::uint32_t
rgba_pairs(std::uint8_t *dest, const std::uint8_t *row, std::uint32_t blocks) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const __m128i s = _mm_shuffle_epi8(load(row + 16 * std::size_t{k}), order);
        auto *d = reinterpret_cast<__m128i *>(dest + 32 * std::size_t{k});
        const __m128i low = _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 0, 0));
        const __m128i high = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 2));
        _mm_storeu_si128(d, _mm_blend_epi16(_mm_loadu_si128(d), low, Blend));
        _mm_storeu_si128(d + 1, _mm_blend_epi16(_mm_loadu_si128(d + 1), high, Blend));
    }
    return 4 * blocks;
}

// Eight pixels into 16 columns a step, stored under a mask of the pass's 32-bit columns: the
// other columns' bytes are neither read nor written.
template <int First>
__attribute__((target("avx2"))) std::uint32_t
rgba_pairs_masked(std::uint8_t *dest, const std::uint8_t *row, std::uint32_t blocks) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                           1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i lowOrder = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i highOrder = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256i ours = First ? _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1)
                               : _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const __m256i s = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(
                                                  row + 32 * std::size_t{k})),
                                              order);
        auto *d = reinterpret_cast<int *>(dest + 64 * std::size_t{k});
        _mm256_maskstore_epi32(d, ours, _mm256_permutevar8x32_epi32(s, lowOrder));
        _mm256_maskstore_epi32(d + 8, ours, _mm256_permutevar8x32_epi32(s, highOrder));
    }
    return 8 * blocks;
}

} // namespace

__attribute__((target("sse4.1"))) std::uint32_t
place_rgb8_pairs_sse41(std::uint8_t *dest, std::uint32_t stride, const std::uint8_t *row,
                       std::uint32_t pixels, std::uint32_t first) {
    const std::uint32_t blocks = std::min(pixels / 8, stride / 48);
    const auto &pick = kPairs.pick[first & 1];
    const auto &ours = kPairs.ours[first & 1];
    const __m128i p0 = mask(pick[0]), p1 = mask(pick[1]), p2 = mask(pick[2]);
    const __m128i o0 = mask(ours[0]), o1 = mask(ours[1]), o2 = mask(ours[2]);
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const std::uint8_t *s = row + 24 * std::size_t{k};
        auto *d = reinterpret_cast<__m128i *>(dest + 48 * std::size_t{k});
        const __m128i v0 = _mm_shuffle_epi8(load(s), p0);
        const __m128i v1 = _mm_shuffle_epi8(load(s + 4), p1);
        const __m128i v2 = _mm_shuffle_epi8(load(s + 8), p2);
        _mm_storeu_si128(d, _mm_blendv_epi8(_mm_loadu_si128(d), v0, o0));
        _mm_storeu_si128(d + 1, _mm_blendv_epi8(_mm_loadu_si128(d + 1), v1, o1));
        _mm_storeu_si128(d + 2, _mm_blendv_epi8(_mm_loadu_si128(d + 2), v2, o2));
    }
    return 8 * blocks;
}

std::uint32_t place_rgba8_pairs_sse41(std::uint8_t *dest, std::uint32_t stride,
                                      const std::uint8_t *row, std::uint32_t pixels,
                                      std::uint32_t first) {
    const std::uint32_t blocks = std::min(pixels / 4, stride / 32);
    return first & 1 ? rgba_pairs<0xCC>(dest, row, blocks) : rgba_pairs<0x33>(dest, row, blocks);
}

std::uint32_t place_rgba8_pairs_avx2(std::uint8_t *dest, std::uint32_t stride,
                                     const std::uint8_t *row, std::uint32_t pixels,
                                     std::uint32_t first) {
    const std::uint32_t blocks = std::min(pixels / 8, stride / 64);
    return first & 1 ? rgba_pairs_masked<1>(dest, row, blocks)
                     : rgba_pairs_masked<0>(dest, row, blocks);
}

} // namespace kx

#endif
