// The x86 steps of conversion: the red/blue exchange with SSE2's 32-bit shifts for 4-byte
// groups and SSSE3's byte shuffle for 3- and 4-byte groups, and a copy around the caches.
// convert.cpp chooses among them and finishes what they leave with its scalar loops.
#include "rows/convert_x86.h"

#if defined(__SSE2__)

#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

namespace kx {

// Four 4-byte groups a step, with SSE2's 32-bit shifts.
std::uint32_t swap_quads_sse2(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups) {
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    std::uint32_t i = 0;
    for (; i + 4 <= groups; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * std::size_t{i}));
        const __m128i moved = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16),
                                           _mm_and_si128(_mm_srli_epi32(v, 16), low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * std::size_t{i}),
                         _mm_or_si128(_mm_and_si128(v, keep), moved));
    }
    return i;
}

// The bytes before d's first 16-byte boundary are copied through the caches, so that every
// streaming store is aligned; the fence makes the stores visible in order with the ones after
// the call.
std::size_t copy_streaming_sse2(std::uint8_t *d, const std::uint8_t *s, std::size_t n) {
    const std::size_t lead = (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16;
    if (n < lead + 16)
        return 0;
    std::memcpy(d, s, lead);
    std::size_t i = lead;
    for (; i + 64 <= n; i += 64) {
        const auto *q = reinterpret_cast<const __m128i *>(s + i);
        auto *p = reinterpret_cast<__m128i *>(d + i);
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
        const __m128i c = _mm_loadu_si128(q + 2), e = _mm_loadu_si128(q + 3);
        _mm_stream_si128(p, a);
        _mm_stream_si128(p + 1, b);
        _mm_stream_si128(p + 2, c);
        _mm_stream_si128(p + 3, e);
    }
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    _mm_sfence();
    return i;
}

#if defined(__GNUC__)
namespace {

// Shuffle masks for 48 bytes (16 groups of 3) in three registers: output register k takes
// from input register m the bytes kTriples[k][m] names (0x80: none). Built from the rule
// "byte j comes from its group's mirror position".
struct TripleMasks {
    alignas(16) std::uint8_t pick[3][3][16];
    constexpr TripleMasks() : pick{} {
        for (int j = 0; j < 48; ++j) {
            const int from = 3 * (j / 3) + (2 - j % 3);
            for (int m = 0; m < 3; ++m)
                pick[j / 16][m][j % 16] = static_cast<std::uint8_t>(from / 16 == m ? from % 16
                                                                                   : 0x80);
        }
    }
};
constexpr TripleMasks kTriples;

__attribute__((target("ssse3"))) __m128i pick(__m128i v, int k, int m) {
    return _mm_shuffle_epi8(v,
                            _mm_load_si128(reinterpret_cast<const __m128i *>(kTriples.pick[k][m])));
}

} // namespace

// Sixteen 3-byte groups a step with SSSE3's byte shuffle, 48 bytes in and out with no step
// reading what the one before it wrote.
__attribute__((target("ssse3"))) std::uint32_t
swap_triples_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups) {
    std::uint32_t i = 0;
    for (; i + 16 <= groups; i += 16) {
        const auto *q = reinterpret_cast<const __m128i *>(s + 3 * std::size_t{i});
        auto *p = reinterpret_cast<__m128i *>(d + 3 * std::size_t{i});
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2);
        _mm_storeu_si128(p, _mm_or_si128(pick(a, 0, 0), pick(b, 0, 1)));
        _mm_storeu_si128(p + 1,
                         _mm_or_si128(_mm_or_si128(pick(a, 1, 0), pick(b, 1, 1)), pick(c, 1, 2)));
        _mm_storeu_si128(p + 2, _mm_or_si128(pick(b, 2, 1), pick(c, 2, 2)));
    }
    return i;
}

// swap_triples_ssse3 with stores that bypass the caches, for destinations far larger than
// they are: a cached store first reads the line it lands in from memory, and every line of
// such a destination is evicted unread before the host gets to it. The groups before the
// first 16-byte boundary of d go one by one, so that each step's three stores are aligned
// (48 bytes from a boundary end on one); the fence makes the stores visible in order with
// the ones after the call.
__attribute__((target("ssse3"))) std::uint32_t
swap_triples_streaming_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups) {
    std::uint32_t i = 0;
    for (; i < groups && reinterpret_cast<std::uintptr_t>(d + 3 * std::size_t{i}) % 16 != 0; ++i) {
        const std::size_t at = 3 * std::size_t{i};
        d[at] = s[at + 2];
        d[at + 1] = s[at + 1];
        d[at + 2] = s[at];
    }
    for (; i + 16 <= groups; i += 16) {
        const auto *q = reinterpret_cast<const __m128i *>(s + 3 * std::size_t{i});
        auto *p = reinterpret_cast<__m128i *>(d + 3 * std::size_t{i});
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2);
        _mm_stream_si128(p, _mm_or_si128(pick(a, 0, 0), pick(b, 0, 1)));
        _mm_stream_si128(p + 1,
                         _mm_or_si128(_mm_or_si128(pick(a, 1, 0), pick(b, 1, 1)), pick(c, 1, 2)));
        _mm_stream_si128(p + 2, _mm_or_si128(pick(b, 2, 1), pick(c, 2, 2)));
    }
    _mm_sfence();
    return i;
}

// Four 4-byte groups a step with one byte shuffle.
__attribute__((target("ssse3"))) std::uint32_t
swap_quads_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::uint32_t i = 0;
    for (; i + 4 <= groups; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * std::size_t{i}));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * std::size_t{i}),
                         _mm_shuffle_epi8(v, order));
    }
    return i;
}

// swap_quads_ssse3 with stores that bypass the caches, for the reason and with the lead and the
// fence of swap_triples_streaming_ssse3.
__attribute__((target("ssse3"))) std::uint32_t
swap_quads_streaming_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::uint32_t i = 0;
    for (; i < groups && reinterpret_cast<std::uintptr_t>(d + 4 * std::size_t{i}) % 16 != 0; ++i) {
        const std::size_t at = 4 * std::size_t{i};
        d[at] = s[at + 2];
        d[at + 1] = s[at + 1];
        d[at + 2] = s[at];
        d[at + 3] = s[at + 3];
    }
    for (; i + 4 <= groups; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * std::size_t{i}));
        _mm_stream_si128(reinterpret_cast<__m128i *>(d + 4 * std::size_t{i}),
                         _mm_shuffle_epi8(v, order));
    }
    _mm_sfence();
    return i;
}

// Eight 4-byte groups a step with AVX2's byte shuffle, which works within each 16-byte half:
// no group crosses one.
__attribute__((target("avx2"))) std::uint32_t swap_quads_avx2(std::uint8_t *d, const std::uint8_t *s,
                                                              std::uint32_t groups) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                           1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::uint32_t i = 0;
    for (; i + 8 <= groups; i += 8) {
        const __m256i v = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(s + 4 * std::size_t{i}));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * std::size_t{i}),
                            _mm256_shuffle_epi8(v, order));
    }
    return i;
}

bool cpu_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool cpu_has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

std::uint32_t exchange_x86(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups,
                           std::uint32_t group, bool streaming) {
#if defined(__GNUC__)
    if (cpu_has_ssse3()) {
        if (group == 3)
            return streaming ? swap_triples_streaming_ssse3(d, s, groups)
                             : swap_triples_ssse3(d, s, groups);
        if (streaming)
            return swap_quads_streaming_ssse3(d, s, groups);
        return cpu_has_avx2() ? swap_quads_avx2(d, s, groups) : swap_quads_ssse3(d, s, groups);
    }
#endif
    (void)streaming;
    return group == 4 ? swap_quads_sse2(d, s, groups) : 0;
}

} // namespace kx

#endif
