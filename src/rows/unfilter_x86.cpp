// The x86 unfiltering kernels: SSE2, which every x86-64 processor has, SSE4.1 for Paeth where
// the processor has it, and AVX2 for runs of Paeth rows (unfilter_paeth_avx2.inc);
// choose_x86_kernels puts them in the kernel table unfilter_kernels makes. Sub, Average and Paeth
// carry a dependency from each pixel to the next, so they run a pixel per step with the pixel's
// bytes side by side in one register: 3 and 4 bytes (8-bit RGB and RGBA, 16-bit grey-alpha), 6 and
// 8 (16-bit RGB and RGBA), and for Paeth 1 and 2 as well, where the register's compare-and-pick
// beats the scalar loop's even for one byte. Paeth at 3 and 4 bytes below a flat stretch of the row
// above is Sub, and runs as Sub does. Runs of rows, which a pixel's chain bounds as it bounds one,
// go several rows a step: four Average rows with SSE2 (unfilter_average_rows.inc), two to four
// Paeth rows with SSE4.1 and AVX2; with AVX2 the one-row and pair Paeth kernels and the Average
// rows are built again in AVX's encoding, whose shorter chains they take.
// Sub at 1, 2 and 4 bytes runs 16 bytes per step as a prefix sum, and at 3 bytes 12 with SSSE3; Up
// has no such dependency and is plain 16-byte additions. The rest is the scalar loops'. Loads and
// stores never pass the row: the last pixel of a 3- or 6-byte row moves byte-exact, and the loops
// take the pixels before it with full-width moves and no test of the room left.
#include "rows/unfilter_x86.h"

#if defined(__SSE2__)

#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>

#include <cstring>
#include <type_traits>

namespace kx {
namespace {

// The pixel at p, in the low bytes of a register. `W` is the pixel's width; a full-width
// move (4 or 8 bytes) is used while it stays inside the row (`room` bytes from p on). Bytes go
// straight to a register: building the value in memory first would stall every pixel on a
// store that cannot be forwarded to the wider load.
template <unsigned W> __m128i load_pixel(const std::uint8_t *p, std::uint32_t room) {
    if constexpr (W <= 4) {
        std::uint32_t v;
        if (W == 4 || room >= 4) {
            std::memcpy(&v, p, 4);
        } else if constexpr (W == 3) {
            v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        } else if constexpr (W == 2) {
            v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
        } else {
            v = p[0];
        }
        return _mm_cvtsi32_si128(static_cast<int>(v));
    } else {
        if (W == 8 || room >= 8)
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        std::uint32_t lo;
        std::uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return _mm_cvtsi64_si128(static_cast<long long>(std::uint64_t{lo} | std::uint64_t{hi} << 32));
    }
}

// Stores the pixel; a full-width store writes bytes of the next pixel, which that pixel's own
// store then overwrites.
template <unsigned W> void store_pixel(std::uint8_t *p, __m128i v, std::uint32_t room) {
    if constexpr (W <= 4) {
        const auto x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        if (W == 4 || room >= 4) {
            std::memcpy(p, &x, 4);
        } else if constexpr (W >= 2) {
            const auto lo = static_cast<std::uint16_t>(x);
            std::memcpy(p, &lo, 2);
            if constexpr (W == 3)
                p[2] = static_cast<std::uint8_t>(x >> 16);
        } else {
            p[0] = static_cast<std::uint8_t>(x);
        }
    } else {
        if (W == 8 || room >= 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
            return;
        }
        const auto x = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
        const auto lo = static_cast<std::uint32_t>(x);
        const auto hi = static_cast<std::uint16_t>(x >> 32);
        std::memcpy(p, &lo, 4);
        std::memcpy(p + 4, &hi, 2);
    }
}

// The bytes a full-width move of a W-byte pixel touches: the room load_pixel and store_pixel
// need to make one.
template <unsigned W> constexpr std::uint32_t kFullWidth = W <= 4 ? 4 : 8;

// Step(x, room) for the pixel at each x of the n bytes of whole pixels: the pixels with room
// for a full-width move are given that constant room, so their moves test nothing; only the
// last few (the last pixel of a row of 3-byte pixels has 3 bytes of room) get what is left.
template <unsigned W, class Step> void each_pixel(std::uint32_t n, Step step) {
    if constexpr (W == kFullWidth<W>) { // every pixel has the room
        for (std::uint32_t x = 0; x < n; x += W)
            step(x, W);
        return;
    }
    std::uint32_t x = 0;
    for (; x + kFullWidth<W> <= n; x += W)
        step(x, kFullWidth<W>);
    for (; x < n; x += W)
        step(x, n - x);
}

template <unsigned W> void sub_pixels(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n) {
    __m128i a = _mm_setzero_si128();
    each_pixel<W>(n, [&](std::uint32_t x, std::uint32_t room) {
        a = _mm_add_epi8(load_pixel<W>(in + x, room), a);
        store_pixel<W>(out + x, a, room);
    });
}

// pavgb rounds up and the filter's mean rounds down, but on complements it is the other way
// round: (a + b) >> 1 = ~pavgb(~a, ~b). Carried from pixel to pixel as its complement, the
// left pixel is two steps on the chain, ~a' = pavgb(~a, ~b) - d, where the mean corrected by
// hand took four.
template <unsigned W>
void average_pixels(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                    std::uint32_t n) {
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notA = ones;
    each_pixel<W>(n, [&](std::uint32_t x, std::uint32_t room) {
        const __m128i notB = _mm_xor_si128(load_pixel<W>(up + x, room), ones);
        notA = _mm_sub_epi8(_mm_avg_epu8(notA, notB), load_pixel<W>(in + x, room));
        store_pixel<W>(out + x, _mm_xor_si128(notA, ones), room);
    });
}

#if defined(__GNUC__)
// The shuffles that repeat a pixel of W bytes (its bytes first in a register) over 16 bytes,
// from `phase` bytes into it on.
template <unsigned W> struct RepeatOrders {
    alignas(16) std::uint8_t order[W][16];
    constexpr RepeatOrders() : order{} {
        for (unsigned phase = 0; phase < W; ++phase)
            for (unsigned i = 0; i < 16; ++i)
                order[phase][i] = static_cast<std::uint8_t>((phase + i) % W);
    }
};
template <unsigned W> constexpr RepeatOrders<W> kRepeatOrders;

template <unsigned W>
__attribute__((target("sse4.1"))) inline __m128i repeat_pixel(__m128i pixel, unsigned phase) {
    return _mm_shuffle_epi8(pixel, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                       kRepeatOrders<W>.order[phase])));
}

// Average where the left pixel equals the one above and the filtered bytes are zero: the mean
// of two equal pixels is that pixel, so the row repeats its left pixel for as long as the
// bytes above hold it and the filtered bytes stay zero. Drawings and screenshots are mostly
// such stretches. The test of a block of four pixels is off the chain from one pixel to the
// next, so a photo's row pays little for it; stretches of 16 pixels go with W 16-byte moves.
// 3- and 4-byte pixels.
template <unsigned W>
__attribute__((target("sse4.1"))) std::uint32_t
repeat_average(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t x,
               std::uint32_t n, __m128i left) {
    constexpr std::uint32_t kStretch = 16 * W, kBlock = 4 * W;
    constexpr int kBlockBits = (1 << kBlock) - 1;
    const __m128i zero = _mm_setzero_si128();
    __m128i pattern[W];
    for (unsigned i = 0; i < W; ++i)
        pattern[i] = repeat_pixel<W>(left, (16 * i) % W);
    for (; x + kStretch <= n; x += kStretch) {
        __m128i differ = zero;
        for (unsigned i = 0; i < W; ++i) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x + 16 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x + 16 * i));
            differ = _mm_or_si128(differ, _mm_or_si128(d, _mm_xor_si128(b, pattern[i])));
        }
        if (!_mm_testz_si128(differ, differ))
            break;
        for (unsigned i = 0; i < W; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 16 * i), pattern[i]);
    }
    for (; x + 16 <= n; x += kBlock) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(d, zero), _mm_cmpeq_epi8(b, pattern[0]));
        if ((_mm_movemask_epi8(same) & kBlockBits) != kBlockBits)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         pattern[0]); // past the block: rewritten
    }
    return x;
}

template <unsigned W>
__attribute__((target("sse4.1"))) void average_pixels_flat(std::uint8_t *out, const std::uint8_t *in,
                                                           const std::uint8_t *up, std::uint32_t n) {
    static_assert(W == 3 || W == 4);
    constexpr std::uint32_t kBlock = 4 * W;
    constexpr int kBlockBits = (1 << kBlock) - 1;
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notA = ones; // the left pixel's complement: zero before the first pixel
    const auto step = [&](std::uint32_t x, std::uint32_t room) {
        const __m128i notB = _mm_xor_si128(load_pixel<W>(up + x, room), ones);
        notA = _mm_sub_epi8(_mm_avg_epu8(notA, notB), load_pixel<W>(in + x, room));
        store_pixel<W>(out + x, _mm_xor_si128(notA, ones), room);
    };
    std::uint32_t x = 0;
    while (x + 16 <= n) { // a block's moves are 16 bytes
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) & kBlockBits) == kBlockBits) {
            const std::uint32_t to = repeat_average<W>(out, in, up, x, n, _mm_xor_si128(notA, ones));
            if (to != x) {
                x = to; // the left pixel stands
                continue;
            }
        }
        for (unsigned k = 0; k < 4; ++k)
            step(x + k * W, kFullWidth<W>);
        x += kBlock;
    }
    for (; x + kFullWidth<W> <= n; x += W)
        step(x, kFullWidth<W>);
    for (; x < n; x += W)
        step(x, n - x);
}
#endif

__m128i abs_epi16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth in 16-bit lanes: left a, above b, upper-left c. Ties go to a, then b, as the filter
// defines them. Only what depends on a sits on the chain from one pixel to the next: |b - c|
// and b ^ c are ready before a is.
template <unsigned W>
void paeth_pixels(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    each_pixel<W>(n, [&](std::uint32_t x, std::uint32_t room) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<W>(up + x, room), zero);
        const __m128i d = _mm_unpacklo_epi8(load_pixel<W>(in + x, room), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = abs_epi16(bc);
        const __m128i bXorC = _mm_xor_si128(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pb = abs_epi16(ac), pc = abs_epi16(_mm_add_epi16(bc, ac));
        // Not a: pa above the lesser of pb and pc. Then c where pb is above pc, else b.
        const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i bOrC = _mm_xor_si128(b, _mm_and_si128(bXorC, _mm_cmpgt_epi16(pb, pc)));
        const __m128i pred = _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, bOrC), notA));
        // Bytewise addition: the sum wraps within each lane's low byte, the high byte stays 0.
        a = _mm_add_epi8(d, pred);
        c = b;
        store_pixel<W>(out + x, _mm_packus_epi16(a, a), room);
    });
}

namespace sse2 {
#define KX_ROWS_TARGET "sse2"
#include "rows/unfilter_average_rows.inc"
} // namespace sse2

#if defined(__GNUC__)
// With AVX2, in AVX's encoding, the merge of the row above one byte alignment.
namespace vex {
#define KX_ROWS_TARGET "avx2"
#define KX_ROWS_ALIGNR 1
#include "rows/unfilter_average_rows.inc"
} // namespace vex

#define KX_HAVE_SSE41_PAETH 1
namespace sse41 {
#define KX_PAETH_TARGET "sse4.1"
#include "rows/unfilter_paeth_x86.inc"
} // namespace sse41

// The same kernels in AVX's encoding, for processors with AVX2: its blends take their mask from
// any register, where SSE4.1's read it from one, so the chain from pixel to pixel has no move
// to that register.
namespace vex {
#define KX_PAETH_TARGET "avx2"
#include "rows/unfilter_paeth_x86.inc"
} // namespace vex

#include "rows/unfilter_paeth_avx2.inc"
#endif

void up_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t n) {
    std::uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), v);
    }
    for (; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + up[x]);
}

#if defined(__GNUC__)
// Up in AVX2's 32-byte registers: half the steps of the 16-byte loop for the same bytes.
__attribute__((target("avx2"))) void up_bytes_avx2(std::uint8_t *out, const std::uint8_t *in,
                                                   const std::uint8_t *up, std::uint32_t n) {
    std::uint32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v =
            _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(up + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), v);
    }
    for (; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + up[x]);
}
#endif

// Sub at distance 1, 2 or 4: each 16-byte block summed in log steps, then the block before's
// last pixel added to every pixel. Only that addition and the broadcast of the block's last
// pixel are on the chain from one block to the next.
template <unsigned D> void sub_prefix(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n) {
    __m128i carry = _mm_setzero_si128();
    std::uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        if constexpr (D == 1)
            v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        if constexpr (D <= 2)
            v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), v);
        if constexpr (D == 4) {
            carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
        } else {
            __m128i last = _mm_srli_si128(v, 16 - D); // the last pixel, in the low bytes
            if constexpr (D == 1)
                last = _mm_unpacklo_epi8(last, last);
            carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(last, 0), 0);
        }
    }
    for (; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + (x >= D ? out[x - D] : 0));
}

#if defined(__GNUC__)
// Sub at distance 3 the same way with SSSE3's byte shuffle, which broadcasts a 3-byte pixel in
// one step: four pixels a step, from 16-byte moves while 16 bytes are left (the 4 bytes past
// the four pixels are stored and then overwritten by the next step, or by the bytewise end).
__attribute__((target("ssse3"))) void sub_prefix_3(std::uint8_t *out, const std::uint8_t *in,
                                                   std::uint32_t n) {
    const __m128i lastPixel = // bytes 9 to 11, four times
        _mm_setr_epi8(9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, -1, -1, -1, -1);
    __m128i carry = _mm_setzero_si128();
    std::uint32_t x = 0;
    for (; x + 16 <= n; x += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), v);
        carry = _mm_shuffle_epi8(v, lastPixel);
    }
    for (; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + (x >= 3 ? out[x - 3] : 0));
}
#endif

// The kernels as RowKernel and RowsKernel take them.
template <unsigned D>
void sub_kernel(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *, std::uint32_t n) {
    if constexpr (D == 1 || D == 2 || D == 4)
        sub_prefix<D>(out, in, n);
    else
        sub_pixels<D>(out, in, n);
}

#if defined(__GNUC__)
void sub_kernel_ssse3(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *,
                      std::uint32_t n) {
    sub_prefix_3(out, in, n);
}
#endif

void up_kernel(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t n) {
    up_bytes(out, in, up, n);
}

template <unsigned D>
void average_kernel(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                    std::uint32_t n) {
    average_pixels<D>(out, in, up, n);
}

#if defined(__GNUC__)
template <unsigned D>
void average_flat_kernel(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                         std::uint32_t n) {
    average_pixels_flat<D>(out, in, up, n);
}
#endif

template <unsigned D>
void paeth_kernel(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t n) {
    paeth_pixels<D>(out, in, up, n);
}

template <unsigned D>
void average_rows_kernel(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t n) {
    sse2::average_rows<D>(out, in, out[kMostRowsTogether - 1], n);
}

#if defined(__GNUC__)
template <unsigned D>
void average_rows_vex(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t n) {
    vex::average_rows<D>(out, in, out[kMostRowsTogether - 1], n);
}
#endif

#if defined(KX_HAVE_SSE41_PAETH)
// SSE4.1's kernels.
template <unsigned D> struct Sse41Paeth {
    static void row(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                    std::uint32_t n) {
        if constexpr (D == 3 || D == 4)
            sse41::paeth_pixels_flat<D>(out, in, up, n);
        else
            sse41::paeth_pixels<D>(out, in, up, n);
    }
    static void pair(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t n) {
        sse41::paeth_two_rows_any<D>(out[0], out[1], in[0], in[1], n);
    }
};
template <unsigned D> struct VexPaeth {
    static void row(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                    std::uint32_t n) {
        if constexpr (D == 3 || D == 4)
            vex::paeth_pixels_flat<D>(out, in, up, n);
        else
            vex::paeth_pixels<D>(out, in, up, n);
    }
    static void pair(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t n) {
        vex::paeth_two_rows_any<D>(out[0], out[1], in[0], in[1], n);
    }
};
template <unsigned D, unsigned R>
void paeth_rows_avx2(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t n) {
    avx2::paeth_rows<D, R>(out, in, out[R - 1], n);
}
#endif

template <unsigned D> void choose_for(UnfilterLevel level, UnfilterKernels &k) {
    k.row[FILTER_SUB] = sub_kernel<D>;
#if defined(__GNUC__)
    if (D == 3 && level >= UnfilterLevel::Sse41)
        k.row[FILTER_SUB] = sub_kernel_ssse3;
#endif
    k.row[FILTER_UP] = up_kernel;
#if defined(__GNUC__)
    if (level >= UnfilterLevel::Avx2)
        k.row[FILTER_UP] = up_bytes_avx2;
#endif
    if constexpr (D >= 3)
        k.row[FILTER_AVERAGE] = average_kernel<D>;
#if defined(__GNUC__)
    if constexpr (D == 3 || D == 4)
        if (level >= UnfilterLevel::Sse41)
            k.row[FILTER_AVERAGE] = average_flat_kernel<D>;
#endif
    k.row[FILTER_PAETH] = paeth_kernel<D>;
    if constexpr (D == 3 || D == 4) {
        k.together[FILTER_AVERAGE][kMostRowsTogether] = average_rows_kernel<D>;
#if defined(__GNUC__)
        if (level >= UnfilterLevel::Avx2)
            k.together[FILTER_AVERAGE][kMostRowsTogether] = average_rows_vex<D>;
#endif
    }
#if defined(KX_HAVE_SSE41_PAETH)
    if (level >= UnfilterLevel::Sse41)
        k.row[FILTER_PAETH] = level >= UnfilterLevel::Avx2 ? VexPaeth<D>::row : Sse41Paeth<D>::row;
    if constexpr (D == 3 || D == 4) {
        if (level >= UnfilterLevel::Sse41)
            k.together[FILTER_PAETH][2] = level >= UnfilterLevel::Avx2 ? VexPaeth<D>::pair
                                                                       : Sse41Paeth<D>::pair;
        if (level >= UnfilterLevel::Avx2) {
            k.together[FILTER_PAETH][3] = paeth_rows_avx2<D, 3>;
            k.together[FILTER_PAETH][4] = paeth_rows_avx2<D, 4>;
        }
    }
#endif
}

} // namespace

void choose_x86_kernels(UnfilterLevel level, UnfilterKernels &k) {
    switch (k.distance) {
    case 1:
        return choose_for<1>(level, k);
    case 2:
        return choose_for<2>(level, k);
    case 3:
        return choose_for<3>(level, k);
    case 4:
        return choose_for<4>(level, k);
    case 6:
        return choose_for<6>(level, k);
    case 8:
        return choose_for<8>(level, k);
    default:
        return;
    }
}

UnfilterLevel best_x86_level() {
#if defined(KX_HAVE_SSE41_PAETH)
    // The compiler's test for AVX also asks whether the system saves the registers' state.
    static const UnfilterLevel best = __builtin_cpu_supports("avx2")     ? UnfilterLevel::Avx2
                                      : __builtin_cpu_supports("sse4.1") ? UnfilterLevel::Sse41
                                                                         : UnfilterLevel::Sse2;
    return best;
#else
    return UnfilterLevel::Sse2;
#endif
}

} // namespace kx

#endif
