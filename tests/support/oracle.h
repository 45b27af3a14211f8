// The independent oracle: libpng decodes the samples, and this file maps them to the DIB rows,
// header and colour table the plug-in must deliver for the same file.
//
// Pixels come from libpng alone (no transformation that changes a sample; interlace handling
// for full rows; bad CRCs, bad Adler-32 checksums, unknown critical chunks and benign errors
// accepted, as the plug-in accepts them). The DIB header block follows the plug-in's own reading
// of the header chunks: the last IHDR, PLTE and pHYs win, and PLTE and pHYs are taken from
// their data position whatever their length says. Files whose expected output is left open
// (a palette of more than 256 entries, a stream without IEND, chunks that run off the end) and
// files libpng refuses make oracle_decode return false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct ExpectedDib {
    uint32_t width = 0, height = 0, bitCount = 0, colorCount = 0;
    uint32_t stride = 0; // ((width * bitCount + 31) / 32) * 4
    // 40-byte BITMAPINFOHEADER, colorCount RGBQUADs, 4 zero bytes: exactly the block the
    // plug-in must hand over.
    std::vector<uint8_t> headerBlock;
    // height * stride bytes in DIB bottom-up order (buffer row 0 = the image's last row); bytes
    // after a row's last pixel are 0.
    std::vector<uint8_t> rows;

    // What libpng decoded, for tests of the fixture writer: the image's rows in top-down
    // order, packed as PNG packs them (no filter byte, 16-bit samples most significant first).
    uint8_t bitDepth = 0, colorType = 0;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> samples;
};

// false, with the reason in why, when libpng refuses the file or its DIB is left open.
bool oracle_decode(const std::vector<uint8_t> &png, ExpectedDib &out, std::string &why);

// Compares delivered DIB rows with the expected ones over pixel bits only (what follows a row's
// last pixel is unspecified). "" when equal, else a message naming the first differing row and
// byte with both values.
std::string compare_dib_rows(const std::vector<uint8_t> &actual, const ExpectedDib &expected);

// The bytes of one DIB row that hold pixel bits, and the mask of the pixel bits in the last of
// them (0xFF when the row's pixels end on a byte boundary).
uint32_t dib_pixel_bytes(const ExpectedDib &);
uint8_t dib_last_byte_mask(const ExpectedDib &);

} // namespace kxtest
