// Adler-32 in blocks short enough that its sums cannot overflow before they are reduced. With
// SSE2 (every x86-64) sixteen bytes go at a time: the byte sums in one vector, the sums
// weighted by each byte's distance from the chunk's end in another, and the running byte sums
// at each chunk's start in a third, since each chunk adds 16 times the sum before it to b.
#include "inflate/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx::infl {
namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums stay below 2^32 before they must be reduced (RFC 1950's NMAX),
// rounded down to whole 16-byte chunks.
constexpr std::size_t kBlock = 5552 / 16 * 16;

void add_bytes(std::uint64_t &a, std::uint64_t &b, const std::uint8_t *data, std::size_t n) {
    for (; n; --n)
        b += a += *data++;
}

#if defined(__SSE2__)
std::uint64_t lane_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// `chunks` whole 16-byte chunks.
void add_chunks(std::uint64_t &a, std::uint64_t &b, const std::uint8_t *data, std::size_t chunks) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero, sumsBefore = zero, weighted = zero;
    b += a * 16 * chunks;
    for (std::size_t i = 0; i < chunks; ++i, data += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
        sumsBefore = _mm_add_epi32(sumsBefore, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHigh));
    }
    a += lane_sum(sums);
    b += 16 * lane_sum(sumsBefore) + lane_sum(weighted);
}
#else
void add_chunks(std::uint64_t &a, std::uint64_t &b, const std::uint8_t *data, std::size_t chunks) {
    add_bytes(a, b, data, chunks * 16);
}
#endif

} // namespace

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t *data, std::size_t bytes) {
    std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    while (bytes) {
        const std::size_t n = bytes < kBlock ? bytes : kBlock;
        add_chunks(a, b, data, n / 16);
        add_bytes(a, b, data + n / 16 * 16, n % 16);
        data += n;
        bytes -= n;
        a %= kModulus;
        b %= kModulus;
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

} // namespace kx::infl
