// Pixel conversion. Formats whose DIB bytes equal the PNG bytes are one block copy; RGB and
// RGBA rows leave convert_row with red and blue already exchanged, on the way from the row to
// the buffer, and the sweep at the end of the request exchanges only the rows it did not
// deliver (interlaced passes, rows outside it). The exchange's vector steps are in
// convert_x86.cpp. Nothing reads past the unfiltered row or writes past `stride`.
#include "rows/convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "rows/convert_x86.h"

namespace kx {
namespace {

// Copies what the row holds from `offset` on and zeroes the rest of the destination row.
// `streaming`: d lies in a request's buffer large enough to be written around the caches.
void copy_span(std::uint8_t *d, std::uint32_t stride, const std::uint8_t *s, std::uint32_t length,
               std::uint32_t offset, bool streaming) {
    const std::uint32_t n = offset < length ? std::min(stride, length - offset) : 0;
    std::size_t done = 0;
#if defined(__SSE2__)
    if (streaming)
        done = copy_streaming_sse2(d, s + offset, n);
#else
    (void)streaming;
#endif
    std::memcpy(d + done, s + offset + done, n - done);
    std::memset(d + n, 0, stride - n);
}

// widen_2bit for grey, looked up: the arithmetic cost a small grey image more than the rest
// of its row.
struct GreyPairs {
    std::uint16_t of[256];
    constexpr GreyPairs() : of{} {
        for (unsigned i = 0; i < 256; ++i)
            of[i] = widen_2bit(static_cast<std::uint8_t>(i), true);
    }
};
constexpr GreyPairs kGreyPairs;

void widen_grey_2bit(std::uint8_t *d, std::uint32_t stride, const std::uint8_t *s,
                     std::uint32_t length, std::uint32_t offset) {
    std::uint32_t written = 0;
    if (offset < stride && offset < length) {
        const std::uint32_t take = std::min((stride - offset + 1) / 2, length - offset);
        const std::uint32_t whole = std::min(take, stride / 2); // bytes whose two DIB bytes fit
        for (std::uint32_t i = 0; i < whole; ++i) {
            const std::uint16_t pair = kGreyPairs.of[s[offset + i]];
            d[2 * i] = static_cast<std::uint8_t>(pair >> 8);
            d[2 * i + 1] = static_cast<std::uint8_t>(pair);
        }
        written = 2 * whole;
        if (whole < take && written < stride)
            d[written++] = static_cast<std::uint8_t>(kGreyPairs.of[s[offset + whole]] >> 8);
    }
    std::memset(d + written, 0, stride - written);
}

// The high bytes of 16-bit samples, from sample `offset` on.
void high_bytes(std::uint8_t *d, std::uint32_t stride, const std::uint8_t *s, std::uint32_t length,
                std::uint32_t offset) {
    std::uint32_t written = 0;
    if (offset < stride) {
        const std::uint64_t samples = length / 2;
        const std::uint64_t available = samples > offset ? samples - offset : 0;
        written = static_cast<std::uint32_t>(std::min<std::uint64_t>(stride - offset, available));
        for (std::uint32_t i = 0; i < written; ++i)
            d[i] = s[2 * (std::uint64_t{offset} + i)];
    }
    std::memset(d + written, 0, stride - written);
}

// Pixel by pixel: `in` source bytes become 4 DIB bytes, taking source bytes at `pick`.
template <std::uint32_t in>
void four_byte_pixels(std::uint8_t *d, std::uint32_t stride, const std::uint8_t *s,
                      std::uint32_t length, std::uint32_t offset, std::uint32_t width,
                      const std::uint32_t (&pick)[4]) {
    std::uint32_t written = 0;
    if (offset < length) {
        const std::uint32_t pixels = std::min({width, (length - offset) / in, stride / 4});
        const std::uint8_t *p = s + offset;
        for (std::uint32_t j = 0; j < pixels; ++j, p += in, written += 4) {
            d[written] = p[pick[0]];
            d[written + 1] = p[pick[1]];
            d[written + 2] = p[pick[2]];
            d[written + 3] = p[pick[3]];
        }
    }
    std::memset(d + written, 0, stride - written);
}

constexpr std::uint32_t kGreyAlpha8[4] = {0, 0, 0, 1};
constexpr std::uint32_t kGreyAlpha16[4] = {0, 0, 0, 2};
constexpr std::uint32_t kBgra16[4] = {4, 2, 0, 6}; // high bytes, red and blue exchanged

// The first and third byte of each `group`-byte group, exchanged one group at a time.
void swap_red_blue_scalar(std::uint8_t *row, std::uint32_t groups, std::uint32_t group) {
    for (std::uint32_t i = 0; i < groups; ++i, row += group)
        std::swap(row[0], row[2]);
}

// Copies `groups` groups from s to d, exchanging red and blue; returns the groups done.
// `streaming`: d is not s, and lies in a buffer far larger than the caches.
std::uint32_t copy_swapped_groups(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups,
                                  std::uint32_t group, bool streaming = false) {
    // The one place that chooses the vector step. One step only: with d equal to s a second
    // one would exchange the bytes back.
    std::uint32_t done = 0;
#if defined(__SSE2__) && defined(__GNUC__)
    if (cpu_has_ssse3() && streaming && group == 3)
        done = swap_triples_streaming_ssse3(d, s, groups);
    else if (cpu_has_ssse3())
        done = group == 3 ? swap_triples_ssse3(d, s, groups) : swap_quads_ssse3(d, s, groups);
    else if (group == 4)
        done = swap_quads_sse2(d, s, groups);
#elif defined(__SSE2__)
    if (group == 4)
        done = swap_quads_sse2(d, s, groups);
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
    return groups;
}

void swap_red_blue(std::uint8_t *row, std::uint32_t stride, std::uint32_t group) {
    copy_swapped_groups(row, row, stride / group, group);
}

// copy_span and then swap_red_blue over the destination row, in one pass over the bytes: the
// groups that lie whole in what is copied are exchanged on the way, the rest (a group cut by
// the row's end, the zeros after it) in place after.
void copy_span_swapped(std::uint8_t *d, std::uint32_t stride, const std::uint8_t *s,
                       std::uint32_t length, std::uint32_t offset, std::uint32_t group,
                       bool streaming) {
    const std::uint32_t n = offset < length ? std::min(stride, length - offset) : 0;
    const std::uint32_t whole = copy_swapped_groups(d, s + offset, n / group, group, streaming);
    const std::uint32_t copied = whole * group;
    std::memcpy(d + copied, s + offset + copied, n - copied);
    std::memset(d + n, 0, stride - n);
    swap_red_blue_scalar(d + copied, stride / group - whole, group);
}

// Widens packed 2-bit indices in place, from the end so no byte is read after it is written.
void widen_indices_in_place(std::uint8_t *row, std::uint32_t stride, std::uint32_t width) {
    const std::uint32_t packed = std::min((width + 3) / 4, (stride + 1) / 2);
    for (std::uint32_t i = packed; i-- > 0;) {
        const std::uint16_t pair = widen_2bit(row[i], false);
        if (2 * i + 1 < stride)
            row[2 * i + 1] = static_cast<std::uint8_t>(pair);
        row[2 * i] = static_cast<std::uint8_t>(pair >> 8);
    }
}

} // namespace

// Requests whose buffer holds this many bytes or more (an eighth of the last-level cache of
// the processor this was measured on, shared by all its cores and, on a shared machine, with
// other work) have their 8-bit RGB rows and their copied palette and grey rows written around
// the caches: the buffer's first rows are evicted long before the host reads them, and a cached
// store first reads the line it lands in. The other formats' steps have no streaming form.
// Measured 6 % off the decoding time of a 25 MB RGB buffer; on 8.3 MB of palette rows up to
// 18 % where other work loads the machine's memory (nothing where it is quiet), and on 4.6 MB
// of palette rows and 6.6 MB of RGB rows within 1.5 % either way. A host reading a large image
// in small bands keeps them cached.
constexpr std::uint64_t kStreamingBufferBytes = 4u << 20;

void convert_row(PngImage &img, std::uint32_t sourceOffset, std::uint32_t stride) {
    const std::uint32_t requestRows = img.endRow - img.firstRow;
    const bool streaming = std::uint64_t{stride} * requestRows >= kStreamingBufferBytes;
    const std::uint8_t *s = img.curRow;
    std::uint8_t *d = img.destRow;
    const std::uint32_t length = img.rowBytes - 1;
    const std::uint32_t o = sourceOffset;
    switch (img.colorType) {
    case 0:
        if (img.bitDepth == 1 || img.bitDepth == 4 || img.bitDepth == 8)
            copy_span(d, stride, s, length, o, streaming);
        else if (img.bitDepth == 2)
            widen_grey_2bit(d, stride, s, length, o);
        else if (img.bitDepth == 16)
            high_bytes(d, stride, s, length, o);
        break;
    // RGB and RGBA rows leave here in the DIB's blue-green-red order, exchanged while the
    // row is still in cache (finish_rows exchanges only the rows not delivered here).
    case 2:
        if (img.bitDepth == 8) {
            copy_span_swapped(d, stride, s, length, o, 3, streaming);
        } else {
            if (img.bitDepth == 16)
                high_bytes(d, stride, s, length, o);
            swap_red_blue(d, stride, 3);
        }
        break;
    case 3:
        copy_span(d, stride, s, length, o, streaming);
        break;
    case 4:
        if (img.bitDepth == 8)
            four_byte_pixels<2>(d, stride, s, length, o, img.width, kGreyAlpha8);
        else
            four_byte_pixels<4>(d, stride, s, length, o, img.width, kGreyAlpha16);
        break;
    case 6:
        if (img.bitDepth == 8)
            copy_span_swapped(d, stride, s, length, o, 4, streaming);
        else
            four_byte_pixels<8>(d, stride, s, length, o, img.width, kBgra16);
        break;
    default:
        break;
    }
}

void finish_rows(const PngImage &img, std::uint8_t *buffer, std::uint32_t rows,
                 std::uint32_t stride, std::uint32_t convertedFirst, std::uint32_t convertedCount) {
    const bool widen = img.colorType == 3 && img.bitDepth == 2 && img.interlaceMethod == 0;
    if (img.colorType != 2 && img.colorType != 6 && !widen)
        return;
    // Rows too short for one pixel have nothing to exchange or widen: a request of many rows
    // of stride 0 costs nothing per row.
    const std::uint32_t pixelBytes = widen ? 1 : img.colorType == 2 ? 3 : 4;
    if (stride < pixelBytes || (widen && img.width == 0))
        return;
    for (std::uint32_t i = 0; i < rows; ++i) {
        std::uint8_t *row = buffer + std::size_t{i} * stride;
        if (!widen && i - convertedFirst < convertedCount)
            continue; // exchanged by convert_row already
        if (img.colorType == 2)
            swap_red_blue(row, stride, 3);
        else if (img.colorType == 6)
            swap_red_blue(row, stride, 4);
        else
            widen_indices_in_place(row, stride, img.width);
    }
}

} // namespace kx
