// Placement of Adam7 pass rows. Every pixel lands at its own column, bounded by the row's
// stride; the odd rows of pass 6, which no other pass touches, are converted whole. Each
// format's loop has its pixel's bytes fixed, and keeps what it reads of the format and the pass
// in registers, so that a pixel costs its loads and stores only; the vector steps of
// interlace_x86.cpp take the passes whose columns lie 2 apart (passes 4 and 5, three eighths of the
// pixels) in 8-bit RGB and RGBA, and the loops here finish what they leave. 1-bit pixels go a
// source byte at a time, its 8 pixels spread over their DIB bytes by a table.
#include "rows/interlace.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/adam7.h"
#include "rows/interlace_x86.h"

namespace kx {
namespace {

constexpr int kLastPass = kPassCount - 1;

// How many of a pass row's `columns` pixels land below column `last`.
std::uint32_t pixels_below(const Adam7Pass &pass, std::uint32_t columns, std::uint64_t last) {
    if (pass.firstColumn >= last)
        return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(columns,
                                (last - pass.firstColumn + pass.columnStep - 1) / pass.columnStep));
}

// 1-bit pixels a source byte at a time: the 8 pixels of a byte of a pass row whose columns
// lie `Step` apart spread over Step bytes of the DIB row, pixel k at bit 7 - k * Step % 8 of byte
// k * Step / 8 (for the pass's first column 0; others shift right by it).
template <unsigned Step> struct SpreadBits {
    std::uint8_t of[256][Step];
    constexpr SpreadBits() : of{} {
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned k = 0; k < 8; ++k)
                if (v >> (7 - k) & 1)
                    of[v][k * Step / 8] |= static_cast<std::uint8_t>(0x80u >> (k * Step % 8));
    }
};
constexpr SpreadBits<2> kSpread2;
constexpr SpreadBits<4> kSpread4;
constexpr SpreadBits<8> kSpread8;

template <unsigned Step> constexpr const SpreadBits<Step> &spread_table() {
    if constexpr (Step == 2)
        return kSpread2;
    else if constexpr (Step == 4)
        return kSpread4;
    else
        return kSpread8;
}

// ORs the whole bytes of the first `n` pixels of a 1-bit row of a pass whose columns lie `Step`
// apart into `dest` and returns how many pixels it placed: every byte's 8 land below the width,
// in Step bytes of the DIB row from the byte of its first pixel's column.
template <unsigned Step>
std::uint32_t or_spread_bytes(const Adam7Pass &pass, const std::uint8_t *pixels, std::uint32_t n,
                              std::uint8_t *dest) {
    // The first columns of the passes of each step keep a byte's pixels in its Step bytes.
    static_assert(Step == 8 || Step == 4 || Step == 2);
    const unsigned shift = pass.firstColumn % 8; // 0 or 4, 0 or 2, 0 or 1
    const auto &spread = spread_table<Step>().of;
    std::uint8_t *d = dest + pass.firstColumn / 8;
    const std::uint32_t bytes = n / 8;
    for (std::uint32_t i = 0; i < bytes; ++i, d += Step)
        for (unsigned k = 0; k < Step; ++k)
            d[k] |= static_cast<std::uint8_t>(spread[pixels[i]][k] >> shift);
    return bytes * 8;
}

std::uint32_t or_spread_pass_bytes(const Adam7Pass &pass, const std::uint8_t *pixels,
                                   std::uint32_t n, std::uint8_t *dest) {
    switch (pass.columnStep) {
    case 8:
        return or_spread_bytes<8>(pass, pixels, n, dest);
    case 4:
        return or_spread_bytes<4>(pass, pixels, n, dest);
    case 2:
        return or_spread_bytes<2>(pass, pixels, n, dest);
    default: // the last pass's rows are converted whole
        return 0;
    }
}

// Sub-byte pixels, `Bits` each in the pass row and `DibBits` in the DIB row: the value (times
// the widening factor) ORed into its bits, as long as its column lies below the width and its
// bits in the stride.
template <unsigned Bits, unsigned DibBits>
void or_pass_bits(const RowFormat &f, int passIndex, const std::uint8_t *pixels,
                  std::uint32_t length, std::uint32_t width, const DibRow &to) {
    const Adam7Pass &pass = kAdam7[passIndex];
    constexpr unsigned mask = (1u << Bits) - 1;
    const std::uint32_t n =
        pixels_below(pass, static_cast<std::uint32_t>(std::uint64_t{length} * 8 / Bits),
                     std::min<std::uint64_t>(width, std::uint64_t{to.stride} * 8 / DibBits));
    const unsigned widen = f.widenFactor;
    std::uint32_t j = 0;
    if constexpr (Bits == 1)
        j = or_spread_pass_bytes(pass, pixels, n, to.dest);
    if constexpr (DibBits == 4) {
        if (pass.columnStep % 2 == 0) { // each pixel in a byte of its own, all at one nibble
            const unsigned shift = pass.firstColumn % 2 ? 0 : 4;
            const std::size_t advance = pass.columnStep / 2;
            std::uint8_t *d = to.dest + pass.firstColumn / 2;
            for (; j < n; ++j, d += advance) {
                const std::uint64_t at = std::uint64_t{j} * Bits;
                *d |= static_cast<std::uint8_t>(
                    widen * (pixels[at / 8] >> (8 - Bits - at % 8) & mask) << shift);
            }
            return;
        }
    }
    for (; j < n; ++j) {
        const std::uint64_t at = std::uint64_t{j} * Bits;
        const unsigned v = widen * (pixels[at / 8] >> (8 - Bits - at % 8) & mask);
        const std::uint64_t bit = (pass.firstColumn + std::uint64_t{j} * pass.columnStep) * DibBits;
        to.dest[bit / 8] |= static_cast<std::uint8_t>(v << (8 - DibBits - bit % 8));
    }
}

// The DIB bytes of one pixel from its `In` source bytes: those `pick` names.
template <unsigned In, unsigned Out> struct PickedBytes {
    std::uint8_t pick[Out];
    explicit PickedBytes(const RowFormat &f) {
        for (unsigned k = 0; k < Out; ++k)
            pick[k] = f.pick[k];
    }
    void operator()(std::uint8_t *d, const std::uint8_t *s) const {
        for (unsigned k = 0; k < Out; ++k)
            d[k] = s[pick[k]];
    }
};

// 8-bit RGBA, the commonest wide format of interlaced images: each pixel one 4-byte load and
// store, red and blue exchanged in a register, where picking byte by byte takes eight moves.
struct SwappedQuad {
    explicit SwappedQuad(const RowFormat &) {}
    void operator()(std::uint8_t *d, const std::uint8_t *s) const {
        std::uint32_t v;
        std::memcpy(&v, s, 4);
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(d, &v, 4);
    }
};

// 8-bit RGB: three bytes, red and blue exchanged.
struct SwappedTriple {
    explicit SwappedTriple(const RowFormat &) {}
    void operator()(std::uint8_t *d, const std::uint8_t *s) const {
        const std::uint8_t red = s[0], green = s[1], blue = s[2];
        d[0] = blue;
        d[1] = green;
        d[2] = red;
    }
};

// A vector step: places the first pixels of a pass row (columns 2 apart from `first`) and
// returns how many.
using PairsStep = std::uint32_t (*)(std::uint8_t *dest, std::uint32_t stride, const std::uint8_t *row,
                                    std::uint32_t pixels, std::uint32_t first);

std::uint32_t no_step(std::uint8_t *, std::uint32_t, const std::uint8_t *, std::uint32_t,
                      std::uint32_t) {
    return 0;
}

// Whole-byte pixels, `In` source bytes and `Out` DIB bytes each, from pixel `Step`'s last on.
template <unsigned In, unsigned Out, typename Pixel, PairsStep Step = no_step>
void store_pass_pixels(const RowFormat &f, int passIndex, const std::uint8_t *pixels,
                       std::uint32_t length, std::uint32_t width, const DibRow &to) {
    const Adam7Pass &pass = kAdam7[passIndex];
    const std::size_t advance = std::size_t{pass.columnStep} * Out;
    const std::uint32_t n = pixels_below(pass, length / In,
                                         std::min<std::uint64_t>(width, to.stride / Out));
    const std::uint32_t done = Step(to.dest, to.stride, pixels, n, pass.firstColumn);
    const Pixel place(f);
    std::uint8_t *d = to.dest + pass.firstColumn * Out + done * advance;
    const std::uint8_t *s = pixels + std::size_t{done} * In;
    for (std::uint32_t j = done; j < n; ++j, d += advance, s += In)
        place(d, s);
}

// The odd rows of pass 6 where a row converts by copying or widening bytes: whole pixels only,
// a wide pixel that does not fit in the stride is left out.
void convert_last_pass_row(const RowFormat &f, int, const std::uint8_t *pixels,
                           std::uint32_t length, std::uint32_t width, const DibRow &to) {
    const std::uint32_t pixelBytes = std::max<std::uint32_t>(f.sourceBytes, 1);
    const std::uint32_t fits = std::min(length, to.stride / pixelBytes * pixelBytes);
    convert_row(f, pixels, fits, width, 0, to);
}

void place_nothing(const RowFormat &, int, const std::uint8_t *, std::uint32_t, std::uint32_t,
                   const DibRow &) {}

// The same placer for every pass, but passes 4 and 5 (columns 2 apart) with the vector step
// `Pairs`.
template <unsigned In, unsigned Out, typename Pixel, PairsStep Pairs = no_step>
void set_stores(PassPlacement &p) {
    std::fill(std::begin(p.pass), std::end(p.pass), store_pass_pixels<In, Out, Pixel>);
    if constexpr (Pairs != no_step)
        p.pass[4] = p.pass[5] = store_pass_pixels<In, Out, Pixel, Pairs>;
}

template <unsigned Bits, unsigned DibBits> void set_or_pass_bits(PassPlacement &p) {
    std::fill(std::begin(p.pass), std::end(p.pass), or_pass_bits<Bits, DibBits>);
}

void set_or_bits(const RowFormat &f, PassPlacement &p) {
    switch (f.sourceBits * 8 + f.bitCount) {
    case 1 * 8 + 1:
        return set_or_pass_bits<1, 1>(p);
    case 2 * 8 + 4:
        return set_or_pass_bits<2, 4>(p);
    case 4 * 8 + 4:
        return set_or_pass_bits<4, 4>(p);
    default:
        return;
    }
}

// The vector steps the level has for the format: 8-bit RGB and RGBA.
template <unsigned In, typename Pixel>
void set_vector_stores(PassPlacement &p, UnfilterLevel level) {
#if defined(__SSE2__) && defined(__GNUC__)
    if (level >= UnfilterLevel::Sse41) {
        if constexpr (In == 3)
            return set_stores<3, 3, Pixel, place_rgb8_pairs_sse41>(p);
        else if (level >= UnfilterLevel::Avx2)
            return set_stores<4, 4, Pixel, place_rgba8_pairs_avx2>(p);
        else
            return set_stores<4, 4, Pixel, place_rgba8_pairs_sse41>(p);
    }
#else
    (void)level;
#endif
    set_stores<In, In, Pixel>(p);
}

void set_byte_stores(const RowFormat &f, PassPlacement &p, UnfilterLevel level) {
    switch (f.sourceBytes * 8 + f.dibBytes) {
    case 1 * 8 + 1:
        return set_stores<1, 1, PickedBytes<1, 1>>(p);
    case 2 * 8 + 1:
        return set_stores<2, 1, PickedBytes<2, 1>>(p);
    case 2 * 8 + 4:
        return set_stores<2, 4, PickedBytes<2, 4>>(p);
    case 3 * 8 + 3:
        if (f.exchange == 3)
            return set_vector_stores<3, SwappedTriple>(p, level);
        return set_stores<3, 3, PickedBytes<3, 3>>(p);
    case 4 * 8 + 4:
        if (f.exchange == 4)
            return set_vector_stores<4, SwappedQuad>(p, level);
        return set_stores<4, 4, PickedBytes<4, 4>>(p);
    case 6 * 8 + 3:
        return set_stores<6, 3, PickedBytes<6, 3>>(p);
    case 8 * 8 + 4:
        return set_stores<8, 4, PickedBytes<8, 4>>(p);
    default:
        return;
    }
}

} // namespace

PassPlacement pass_placement(const RowFormat &format, UnfilterLevel level) {
    PassPlacement p{&format, {}};
    std::fill(std::begin(p.pass), std::end(p.pass), place_nothing);
    if (format.placement == Placement::OrBits)
        set_or_bits(format, p);
    else if (format.placement == Placement::StoreBytes)
        set_byte_stores(format, p, level);
    if (format.pass_rows_convert_whole())
        p.pass[kLastPass] = convert_last_pass_row;
    return p;
}

void place_pass_row(const RowFormat &format, int pass, const std::uint8_t *pixels,
                    std::uint32_t length, std::uint32_t width, const DibRow &to) {
    place_pass_row(pass_placement(format, best_unfilter_level()), pass, pixels, length, width, to);
}

} // namespace kx
