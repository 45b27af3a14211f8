// The chunks that describe the image itself: header, palette, transparency, background and
// physical pixel size, and what PNG allows an image header to hold. Values are stored as they
// come; the walk refuses a header that PNG does not allow.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/adam7.h"
#include "core/byte_order.h"
#include "core/host_io.h"
#include "header/chunks.h"
#include "options/background.h"
#include "options/store.h"

namespace kx {
namespace {

constexpr std::uint8_t kTrue = 1;

constexpr const char *kFilterMethodNames[] = {"NONE", "SUB", "UP", "AVERAGE", "PAETH"};

struct PixelLayout {
    bool known;
    std::uint32_t bytesPerPixel;
    std::uint32_t bitsPerPixel;
    std::uint64_t rowBytes; // wide, so that a row too long for the decoder can be refused
};

PixelLayout pixel_layout(std::uint32_t width, std::uint8_t bitDepth, std::uint8_t colorType) {
    const std::uint64_t w = width;
    auto whole = [&](std::uint32_t channels) {
        const std::uint32_t bpp = channels * (bitDepth / 8u);
        return PixelLayout{true, bpp, channels * bitDepth, w * bpp + 1};
    };
    auto packed = [&] { return PixelLayout{true, 1, bitDepth, (w * bitDepth + 7) / 8 + 1}; };
    switch (colorType) {
    case 0:
        return bitDepth < 8 ? packed() : whole(1);
    case 2:
        return whole(3);
    case 3:
        return packed();
    case 4:
        return whole(2);
    case 6:
        return whole(4);
    default:
        return PixelLayout{false, 0, 0, 0};
    }
}

void record_header_options(PngImage &img) {
    const std::uint8_t header[2] = {img.compressionMethod, img.colorType};
    addOwnedOption(img.options, "PNG_COMPRESS", &header[0], OPTTYPE_BYTE, 1);
    addOwnedOption(img.options, "COLORTYPE", &header[1], OPTTYPE_BYTE, 1);
    if (img.filterMethod < std::size(kFilterMethodNames))
        addOwnedOption(img.options, "PNG_FILTER", kFilterMethodNames[img.filterMethod],
                       OPTTYPE_TEXT, 0);
}

// The 8-bit channel a 2-byte background sample shows as in the delivered pixels.
std::uint32_t background_channel(const std::uint8_t *sample, std::uint8_t bitDepth) {
    if (bitDepth >= 16)
        return sample[0];
    if (bitDepth >= 1 && bitDepth < 8) {
        const std::uint32_t max = (1u << bitDepth) - 1;
        return (sample[1] & max) * 255u / max;
    }
    return sample[1];
}

// The byte a transparent RGB sample shows as in the delivered pixels.
std::uint32_t transparency_channel(const std::uint8_t *sample, std::uint8_t bitDepth) {
    return bitDepth >= 16 ? sample[0] : sample[1];
}

// Reads up to `count` bytes of the chunk into `dest`, and clears what the read did not deliver:
// a failed read leaves in the buffer whatever the host put there, which is no byte of the file.
void read_field(const PngImage &img, std::uint8_t *dest, std::uint32_t count) {
    const std::uint32_t got = host_read(img, dest, count);
    std::memset(dest + got, 0, count - got);
}

} // namespace

bool header_values_allowed(const PngImage &img) {
    constexpr std::uint32_t kLargestDimension = 0x7FFFFFFF;
    if (img.width == 0 || img.width > kLargestDimension || img.height == 0 ||
        img.height > kLargestDimension)
        return false;
    if (img.compressionMethod != 0 || img.filterMethod != 0 || img.interlaceMethod > 1)
        return false;
    const unsigned depth = img.bitDepth;
    switch (img.colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

bool handle_IHDR(PngImage &img, const Chunk &) {
    std::uint8_t field[13];
    read_field(img, field, sizeof field);
    img.width = load_be32(field);
    img.height = load_be32(field + 4);
    img.bitDepth = field[8];
    img.colorType = field[9];
    img.compressionMethod = field[10];
    img.filterMethod = field[11];
    img.interlaceMethod = field[12];

    const PixelLayout layout = pixel_layout(img.width, img.bitDepth, img.colorType);
    if (layout.known) {
        // Rows whose arithmetic leaves 31 bits cannot be decoded: refuse the image.
        if (std::uint64_t{img.width} * layout.bitsPerPixel + 7 > 0x7FFFFFFF)
            return false;
        img.bytesPerPixel = layout.bytesPerPixel;
        img.bitsPerPixel = layout.bitsPerPixel;
        img.rowBytes = static_cast<std::uint32_t>(layout.rowBytes);
    }
    if (img.bytesPerPixel == 0)
        img.bytesPerPixel = 1; // the unfilter distance of sub-byte and malformed pixels
    if (img.colorType == 4 || img.colorType == 6)
        addOwnedOption(img.options, "ALPHA", &kTrue, OPTTYPE_BOOL, 1);

    record_header_options(img);
    set_pass_row_bytes(img);
    if (img.interlaceMethod != 0)
        addOwnedOption(img.options, "INTERLACE", &kTrue, OPTTYPE_BOOL, 1);
    return true;
}

bool handle_PLTE(PngImage &img, const Chunk &chunk) {
    read_field(img, img.palette, std::min(chunk.length, kPaletteBytes));
    img.paletteCount = chunk.length % 3 == 0 ? std::min(chunk.length / 3, kPaletteBytes / 3) : 0;
    return true;
}

// A grey or RGB transparency, and every background, is at most three 2-byte samples: of a
// longer chunk only those are read.
constexpr std::uint32_t kMaxSampleBytes = 6;

bool handle_tRNS(PngImage &img, const Chunk &chunk) {
    const std::uint32_t used = img.colorType == 3 ? chunk.length
                                                  : std::min(chunk.length, kMaxSampleBytes);
    const std::vector<std::uint8_t> data = read_chunk_data(img, used);
    switch (img.colorType) {
    case 0:
        if (data.size() >= 2) {
            const std::uint32_t grey = data[1];
            const std::uint32_t value = pack_rgb(grey, grey, grey);
            addOwnedOption(img.options, "TRANSPARENCY_RGB", &value, OPTTYPE_BIT30 | OPTTYPE_DWORD, 4);
        }
        break;
    case 2:
        if (data.size() >= 6) {
            const std::uint32_t value = pack_rgb(transparency_channel(&data[0], img.bitDepth),
                                                 transparency_channel(&data[2], img.bitDepth),
                                                 transparency_channel(&data[4], img.bitDepth));
            addOwnedOption(img.options, "TRANSPARENCY_RGB", &value, OPTTYPE_BIT30 | OPTTYPE_DWORD, 4);
        }
        break;
    case 3:
        if (data.size() == 1) {
            addOwnedOption(img.options, "TRANSPARENCY_IDX", data.data(),
                           OPTTYPE_BIT30 | OPTTYPE_BYTE, 1);
        } else {
            std::vector<std::uint8_t> counted(data.size() + 1);
            counted[0] = static_cast<std::uint8_t>(data.size());
            std::copy(data.begin(), data.end(), counted.begin() + 1);
            addOwnedOption(img.options, "TRANSPARENCY_IDX_ARRAY", counted.data(),
                           OPTTYPE_ARRAY | OPTTYPE_BIT30 | OPTTYPE_BYTE,
                           static_cast<std::uint32_t>(counted.size()));
        }
        break;
    default:
        break;
    }
    return true;
}

bool handle_bKGD(PngImage &img, const Chunk &chunk) {
    std::uint8_t data[kMaxSampleBytes];
    const std::uint32_t want = std::min(chunk.length, kMaxSampleBytes);
    const std::uint32_t size = want ? host_read(img, data, want) : 0;
    img.background = 0;
    switch (img.colorType) {
    case 0:
    case 4:
        if (size >= 2) {
            const std::uint32_t grey = background_channel(&data[0], img.bitDepth);
            img.background = pack_rgb(grey, grey, grey);
            add_background_option(img);
        }
        break;
    case 2:
    case 6:
        if (size >= 6) {
            img.background = pack_rgb(background_channel(&data[0], img.bitDepth),
                                      background_channel(&data[2], img.bitDepth),
                                      background_channel(&data[4], img.bitDepth));
            add_background_option(img);
        }
        break;
    case 3:
        if (size >= 1)
            img.background = data[0]; // the palette index, resolved with the DIB header
        break;
    default:
        break;
    }
    return true;
}

bool handle_pHYs(PngImage &img, const Chunk &) {
    std::uint8_t field[9];
    read_field(img, field, sizeof field);
    img.xPixelsPerUnit = load_be32(field);
    img.yPixelsPerUnit = load_be32(field + 4);
    img.physUnit = field[8];
    return true;
}

} // namespace kx
