// Adler-32 in blocks short enough that its sums cannot overflow before they are reduced. The
// vector kernels take a chunk of 16 or 32 bytes a step: the byte sums in one vector, the bytes
// weighted by their distance from the chunk's end in another, and the running byte sums at each
// chunk's start in a third, since each chunk adds the chunk's length times the sum before it
// to b. SSE2 (every x86-64) widens the bytes to 16 bits to weight them; SSSE3's pmaddubsw
// multiplies unsigned bytes by signed ones and adds the pairs in one instruction, and AVX2
// does the same 32 bytes at a time. The weighted pairs stay below 2^15 (255 x (32 + 31)).
#include "inflate/adler32.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_ADLER_X86 1
#endif

namespace kx::infl {
namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums stay below 2^32 before they must be reduced (RFC 1950's NMAX),
// rounded down to whole 32-byte chunks; the vector lanes hold parts of those sums.
constexpr std::size_t kBlock = 5552 / 32 * 32;

void add_bytes(std::uint64_t &a, std::uint64_t &b, const std::uint8_t *data, std::size_t n) {
    for (; n; --n)
        b += a += *data++;
}

#if defined(KX_ADLER_X86)
std::uint64_t lane_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// `chunks` whole 16-byte chunks.
void add_chunks_sse2(std::uint64_t &a, std::uint64_t &b, const std::uint8_t *data,
                     std::size_t chunks) {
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

// `chunks` whole 16-byte chunks.
__attribute__((target("ssse3"))) void add_chunks_ssse3(std::uint64_t &a, std::uint64_t &b,
                                                       const std::uint8_t *data, std::size_t chunks) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero, sumsBefore = zero, weighted = zero;
    b += a * 16 * chunks;
    for (std::size_t i = 0; i < chunks; ++i, data += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
        sumsBefore = _mm_add_epi32(sumsBefore, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(x, weights), ones));
    }
    a += lane_sum(sums);
    b += 16 * lane_sum(sumsBefore) + lane_sum(weighted);
}

// Inlined: mingw's gcc does not align the stack to 32 bytes, so no 32-byte vector may be
// passed or spilled there.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t lane_sum(__m256i v) {
    return lane_sum(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// `chunks` whole 32-byte chunks; with kCopy, also stored to `to` as they are read (one pass
// over the bytes where they are both summed and kept).
template <bool kCopy>
__attribute__((target("avx2"))) void add_chunks_avx2(std::uint64_t &a, std::uint64_t &b,
                                                     const std::uint8_t *data, std::size_t chunks,
                                                     std::uint8_t *to) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                                             18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                             3, 2, 1);
    // Two chunks a step, as two steps of one would add them: the running sums twice and the
    // first chunk's bytes once to sumsBefore. Each chunk's weighted sum has an accumulator of
    // its own, so that neither waits for the other.
    __m256i sums = zero, sumsBefore = zero, weighted = zero, weighted2 = zero;
    b += a * 32 * chunks;
    std::size_t i = 0;
    for (; i + 2 <= chunks; i += 2, data += 64) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 32));
        if constexpr (kCopy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i * 32), x);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i * 32 + 32), y);
        }
        const __m256i sx = _mm256_sad_epu8(x, zero);
        sumsBefore = _mm256_add_epi32(sumsBefore, _mm256_add_epi32(_mm256_add_epi32(sums, sums), sx));
        sums = _mm256_add_epi32(sums, _mm256_add_epi32(sx, _mm256_sad_epu8(y, zero)));
        weighted = _mm256_add_epi32(weighted,
                                    _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
        weighted2 = _mm256_add_epi32(weighted2,
                                     _mm256_madd_epi16(_mm256_maddubs_epi16(y, weights), ones));
    }
    for (; i < chunks; ++i, data += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data));
        if constexpr (kCopy)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i * 32), x);
        sumsBefore = _mm256_add_epi32(sumsBefore, sums);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(x, zero));
        weighted = _mm256_add_epi32(weighted,
                                    _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
    }
    weighted = _mm256_add_epi32(weighted, weighted2);
    a += lane_sum(sums);
    b += 32 * lane_sum(sumsBefore) + lane_sum(weighted);
}
#endif

// The bytes of `n` that `level` takes in whole chunks; the rest go one at a time. Copied to
// `to` as well unless it is null.
std::size_t add_block(AdlerLevel level, std::uint64_t &a, std::uint64_t &b,
                      const std::uint8_t *data, std::size_t n, std::uint8_t *to) {
    std::size_t chunked = 0;
    switch (level) {
#if defined(KX_ADLER_X86)
    case AdlerLevel::Avx2:
        if (to)
            add_chunks_avx2<true>(a, b, data, n / 32, to);
        else
            add_chunks_avx2<false>(a, b, data, n / 32, nullptr);
        return n / 32 * 32;
    case AdlerLevel::Ssse3:
        add_chunks_ssse3(a, b, data, n / 16);
        chunked = n / 16 * 16;
        break;
    case AdlerLevel::Sse2:
        add_chunks_sse2(a, b, data, n / 16);
        chunked = n / 16 * 16;
        break;
#endif
    default:
        break;
    }
    if (to)
        std::memcpy(to, data, chunked);
    return chunked;
}

std::uint32_t sum(AdlerLevel level, std::uint32_t adler, const std::uint8_t *data,
                  std::size_t bytes, std::uint8_t *to) {
    std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    while (bytes) {
        const std::size_t n = bytes < kBlock ? bytes : kBlock;
        const std::size_t chunked = add_block(level, a, b, data, n, to);
        add_bytes(a, b, data + chunked, n - chunked);
        if (to) {
            std::memcpy(to + chunked, data + chunked, n - chunked);
            to += n;
        }
        data += n;
        bytes -= n;
        a %= kModulus;
        b %= kModulus;
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

} // namespace

AdlerLevel best_adler_level() {
#if defined(KX_ADLER_X86)
    static const AdlerLevel best = __builtin_cpu_supports("avx2")    ? AdlerLevel::Avx2
                                   : __builtin_cpu_supports("ssse3") ? AdlerLevel::Ssse3
                                                                     : AdlerLevel::Sse2;
    return best;
#else
    return AdlerLevel::Scalar;
#endif
}

std::uint32_t adler32_at(AdlerLevel level, std::uint32_t adler, const std::uint8_t *data,
                         std::size_t bytes) {
    return sum(level, adler, data, bytes, nullptr);
}

std::uint32_t adler32_copy_at(AdlerLevel level, std::uint32_t adler, std::uint8_t *to,
                              const std::uint8_t *data, std::size_t bytes) {
    return sum(level, adler, data, bytes, to);
}

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t *data, std::size_t bytes) {
    return adler32_at(best_adler_level(), adler, data, bytes);
}

std::uint32_t adler32_copy(std::uint32_t adler, std::uint8_t *to, const std::uint8_t *data,
                           std::size_t bytes) {
    return adler32_copy_at(best_adler_level(), adler, to, data, bytes);
}

// The second run's sums continue the first's: its byte sum adds the first's, less the 1 both
// started from, and each of its secondBytes running sums gains the first's byte sum (less 1).
std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const std::uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t n = secondBytes % kModulus;
    const std::uint64_t a = (a1 + a2 + kModulus - 1) % kModulus;
    const std::uint64_t b = (b1 + b2 + n * ((a1 + kModulus - 1) % kModulus)) % kModulus;
    return static_cast<std::uint32_t>(b << 16 | a);
}

} // namespace kx::infl
