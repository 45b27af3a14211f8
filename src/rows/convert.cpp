// Pixel conversion, driven by the format table. Formats whose DIB bytes equal the PNG bytes are
// one block copy, RGB and RGBA with red and blue exchanged on the way from the row to the
// buffer while the row is still in cache; the exchange's vector steps are in convert_x86.cpp.
#include "rows/convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "rows/convert_x86.h"

namespace kx {
namespace {

// Copies what the row holds from `offset` on and zeroes the rest of the destination row.
void copy_span(const DibRow &to, const std::uint8_t *s, std::uint32_t length, std::uint32_t offset) {
    const std::uint32_t n = offset < length ? std::min(to.stride, length - offset) : 0;
    std::size_t done = 0;
#if defined(__SSE2__)
    if (to.streaming)
        done = copy_streaming_sse2(to.dest, s + offset, n);
#endif
    std::memcpy(to.dest + done, s + offset + done, n - done);
    std::memset(to.dest + n, 0, to.stride - n);
}

// widen_2bit, looked up: the arithmetic costs a small image more than the rest of its row.
struct WidenedPairs {
    std::uint16_t of[256];
    constexpr explicit WidenedPairs(unsigned factor) : of{} {
        for (unsigned i = 0; i < 256; ++i)
            of[i] = widen_2bit(static_cast<std::uint8_t>(i), factor);
    }
};
constexpr WidenedPairs kGreyPairs(5), kIndexPairs(1);

// Each source byte from `offset` on becomes two DIB bytes, as many as fit in the row.
void widen_pairs(const DibRow &to, const std::uint8_t *s, std::uint32_t length,
                 std::uint32_t offset, const WidenedPairs &pairs) {
    std::uint8_t *d = to.dest;
    const std::uint32_t take = offset < length ? std::min(length - offset, (to.stride + 1) / 2) : 0;
    const std::uint32_t whole = std::min(take, to.stride / 2); // bytes whose two DIB bytes fit
    for (std::uint32_t i = 0; i < whole; ++i) {
        const std::uint16_t pair = pairs.of[s[offset + i]];
        d[2 * i] = static_cast<std::uint8_t>(pair >> 8);
        d[2 * i + 1] = static_cast<std::uint8_t>(pair);
    }
    std::uint32_t written = 2 * whole;
    if (whole < take)
        d[written++] = static_cast<std::uint8_t>(pairs.of[s[offset + whole]] >> 8);
    std::memset(d + written, 0, to.stride - written);
}

// The high bytes of 16-bit samples, from sample `offset` on.
void high_bytes(const DibRow &to, const std::uint8_t *s, std::uint32_t length, std::uint32_t offset) {
    std::uint32_t written = 0;
    if (offset < to.stride) {
        const std::uint64_t samples = length / 2;
        const std::uint64_t available = samples > offset ? samples - offset : 0;
        written = static_cast<std::uint32_t>(std::min<std::uint64_t>(to.stride - offset, available));
        for (std::uint32_t i = 0; i < written; ++i)
            to.dest[i] = s[2 * (std::uint64_t{offset} + i)];
    }
    std::memset(to.dest + written, 0, to.stride - written);
}

// Pixel by pixel: `in` source bytes become the 4 DIB bytes `pick` names.
template <std::uint32_t in>
void four_byte_pixels(const DibRow &to, const std::uint8_t *s, std::uint32_t length,
                      std::uint32_t offset, std::uint32_t width, const std::uint8_t (&pick)[4]) {
    std::uint32_t written = 0;
    std::uint8_t *d = to.dest;
    if (offset < length) {
        const std::uint32_t pixels = std::min({width, (length - offset) / in, to.stride / 4});
        const std::uint8_t *p = s + offset;
        for (std::uint32_t j = 0; j < pixels; ++j, p += in, written += 4) {
            d[written] = p[pick[0]];
            d[written + 1] = p[pick[1]];
            d[written + 2] = p[pick[2]];
            d[written + 3] = p[pick[3]];
        }
    }
    std::memset(d + written, 0, to.stride - written);
}

void four_bytes(const RowFormat &f, const DibRow &to, const std::uint8_t *s, std::uint32_t length,
                std::uint32_t offset, std::uint32_t width) {
    switch (f.sourceBytes) {
    case 2:
        four_byte_pixels<2>(to, s, length, offset, width, f.pick);
        break;
    case 4:
        four_byte_pixels<4>(to, s, length, offset, width, f.pick);
        break;
    case 8:
        four_byte_pixels<8>(to, s, length, offset, width, f.pick);
        break;
    default:
        break;
    }
}

void swap_red_blue_scalar(std::uint8_t *row, std::uint32_t groups, std::uint32_t group) {
    for (std::uint32_t i = 0; i < groups; ++i, row += group)
        std::swap(row[0], row[2]);
}

// Copies `groups` groups from s to d, exchanging red and blue (d may be s); `streaming`: d is
// not s, and lies in a buffer far larger than the caches. The one place that chooses the
// exchange's vector step; one step only, since with d equal to s a second would exchange the
// bytes back.
void copy_swapped_groups(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups,
                         std::uint32_t group, bool streaming) {
    std::uint32_t done = 0;
#if defined(__SSE2__)
    done = exchange_x86(d, s, groups, group, streaming);
#else
    (void)streaming;
#endif
    for (std::uint32_t i = done; i < groups; ++i) {
        const std::size_t at = std::size_t{i} * group;
        const std::uint8_t red = s[at];
        std::memmove(d + at, s + at, group); // d may be s
        d[at] = d[at + 2];
        d[at + 2] = red;
    }
}

// copy_span with red and blue exchanged in every whole group of the destination row, in one
// pass over the bytes: the groups that lie whole in what is copied are exchanged on the way,
// the rest (a group cut by the row's end, the zeros after it) in place after.
void copy_span_swapped(const DibRow &to, const std::uint8_t *s, std::uint32_t length,
                       std::uint32_t offset, std::uint32_t group) {
    const std::uint32_t n = offset < length ? std::min(to.stride, length - offset) : 0;
    const std::uint32_t whole = n / group;
    copy_swapped_groups(to.dest, s + offset, whole, group, to.streaming);
    const std::uint32_t copied = whole * group;
    std::memcpy(to.dest + copied, s + offset + copied, n - copied);
    std::memset(to.dest + n, 0, to.stride - n);
    swap_red_blue_scalar(to.dest + copied, to.stride / group - whole, group);
}

} // namespace

void convert_row(const RowFormat &format, const std::uint8_t *pixels, std::uint32_t length,
                 std::uint32_t width, std::uint32_t sourceOffset, const DibRow &to) {
    switch (format.conversion) {
    case Conversion::Copy:
        if (format.exchange)
            copy_span_swapped(to, pixels, length, sourceOffset, format.exchange);
        else
            copy_span(to, pixels, length, sourceOffset);
        return;
    case Conversion::Widen2:
        widen_pairs(to, pixels, length, sourceOffset,
                    format.widenFactor == 5 ? kGreyPairs : kIndexPairs);
        return;
    case Conversion::HighBytes:
        high_bytes(to, pixels, length, sourceOffset);
        if (format.exchange) // what was taken is red, green, blue; the zeros after stay zeros
            copy_swapped_groups(to.dest, to.dest, to.stride / format.exchange, format.exchange,
                                false);
        return;
    case Conversion::FourBytes:
        four_bytes(format, to, pixels, length, sourceOffset, width);
        return;
    case Conversion::None:
        return;
    }
}

} // namespace kx
