// The DIB header block (BITMAPINFOHEADER and colour table) for the host, the palette
// background as a colour, and the buffer that gathers filtered rows.
#include "rows/dib_header.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "options/background.h"
#include "platform/platform.h"
#include "rows/formats.h"
#include "rows/row_decoder.h"

namespace kx {
namespace {

// Turns an image's size, depth and palette into the header block a host needs to show the rows as
// a DIB. The format is derived first, since the header, the table's size and the background lookup
// must agree on bit count and colour count. The header is composed on the stack, then copied with
// the colour table into a block from the host allocator. The row decoder is started in the same
// call, before the block's address is stored in the host's record.
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kTrailerBytes = 4;

void fill_info_header(std::uint8_t *h, const PngImage &img, const DibFormat &format) {
    // The DIB fields are pixels per metre. Unit 1 is PNG's metre; other values give no absolute
    // size, so both fields become 0.
    const bool metres = img.physUnit == 1;
    store_le32(h + 0, kInfoHeaderBytes);
    store_le32(h + 4, img.width);
    store_le32(h + 8, img.height); // positive: rows run bottom-up
    store_le16(h + 12, 1);
    store_le16(h + 14, static_cast<std::uint16_t>(format.bitCount));
    store_le32(h + 16, 0); // BI_RGB
    store_le32(h + 20, 0);
    store_le32(h + 24, metres ? img.xPixelsPerUnit : 0);
    store_le32(h + 28, metres ? img.yPixelsPerUnit : 0);
    store_le32(h + 32, format.colorCount);
    store_le32(h + 36, 0);
}

// DIB colour entries are blue, green, red and a zero byte, the reverse of the palette's order.
void set_entry(std::uint8_t *table, std::uint32_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t *e = table + 4 * i;
    e[0] = b;
    e[1] = g;
    e[2] = r;
    e[3] = 0;
}

void fill_color_table(std::uint8_t *table, const PngImage &img, const DibFormat &format) {
    const std::uint32_t n = format.colorCount;
    if (img.colorType == 0) {
        // Grey ramps, as far as the table reaches.
        const std::uint32_t levels = format.bitCount == 1 ? 2 : format.bitCount == 4 ? 16 : n;
        // The step spreads the levels over 0 to 255: with 16 levels, sample 5 becomes 5 * 17 = 85
        // and 15 becomes 255.
        const std::uint32_t step = format.bitCount == 1 ? 255 : format.bitCount == 4 ? 17 : 1;
        for (std::uint32_t i = 0; i < std::min(levels, n); ++i) {
            const auto v = static_cast<std::uint8_t>(i * step);
            set_entry(table, i, v, v, v);
        }
    } else if (img.colorType == 3) {
        for (std::uint32_t i = 0; i < n; ++i)
            set_entry(table, i, img.palette[3 * i], img.palette[3 * i + 1], img.palette[3 * i + 2]);
    }
}

// A palette image's background chunk names an entry; the host wants its colour.
void resolve_palette_background(PngImage &img, const DibFormat &format) {
    // Once resolved, the field holds a packed colour instead of an index, so a second header build
    // must not look it up again.
    if (img.colorType != 3 || img.backgroundResolved)
        return;
    if (img.background == 0 || img.background >= format.colorCount)
        return;
    const std::uint8_t *e = img.palette + 3 * img.background;
    img.background = pack_rgb(e[0], e[1], e[2]);
    img.backgroundResolved = true;
    add_background_option(img);
}

} // namespace

DibFormat dib_format(const PngImage &img) {
    const std::uint32_t bits = row_format(img.colorType, img.bitDepth).bitCount;
    std::uint32_t colors = img.paletteCount;
    // Without a palette the table covers every value of the depth, 16 entries for 4 bits.
    if (colors == 0 && (bits == 1 || bits == 4 || bits == 8))
        colors = 1u << bits;
    return {bits, std::min(colors, kPaletteBytes / 3)};
}

Status build_dib_head(PngImage &img, void *imageInfo) {
    const DibFormat format = dib_format(img);
    std::uint8_t info[kInfoHeaderBytes];
    fill_info_header(info, img, format);

    auto *record = static_cast<std::uint8_t *>(imageInfo);
    const std::uint32_t zero = 0, one = 1;
    std::memcpy(record + KX_IMAGE_INFO_ONE, &one, 4);
    std::memcpy(record + KX_IMAGE_INFO_WIDTH, &img.width, 4);
    std::memcpy(record + KX_IMAGE_INFO_HEIGHT, &img.height, 4);
    std::memcpy(record + KX_IMAGE_INFO_ZERO, &zero, 4);

    // Sixteen colours take 40 + 64 + 4 = 108 bytes.
    const std::size_t blockBytes = kInfoHeaderBytes + 4 * std::size_t{format.colorCount} +
                                   kTrailerBytes;
    auto *block = static_cast<std::uint8_t *>(platform::alloc_host_block(blockBytes));
    if (!block)
        return STATUS_NO_ROOM;
    std::memcpy(block, info, kInfoHeaderBytes);
    fill_color_table(block + kInfoHeaderBytes, img, format);
    resolve_palette_background(img, format);

    // The decoder is made once; a later header keeps it, and with it where decoding stands.
    const bool decoder = start_row_decoder(img);

    // The host gets the block even when the decoder could not start, whereas a failed allocation
    // returns earlier and leaves this field untouched.
    std::memcpy(record + KX_IMAGE_INFO_DIB_HEADER, &block, sizeof block);
    return decoder ? STATUS_OK : STATUS_NO_ROOM;
}

} // namespace kx
