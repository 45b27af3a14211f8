// A PNG writer for test fixtures. It writes what it is told, legal or not: any chunk in any
// order, wrong CRCs, bit depths PNG forbids, filter types beyond 4, image data cut into chunks of
// any size (empty ones too). Every stage is exposed, so a test can take the pipeline apart at
// the point it wants to damage: pixels -> filtered stream -> zlib -> IDAT chunks -> file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct Chunk {
    std::string type; // written as given (four letters for a well-formed chunk)
    std::vector<uint8_t> data;
    bool badCrc = false; // write a CRC that does not match
};

Chunk make_chunk(std::string type, std::vector<uint8_t> data);
Chunk ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
           uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
Chunk text_chunk(const std::string &keyword, const std::string &text);                // tEXt
Chunk ztxt_chunk(const std::string &keyword, const std::string &text, int level = 9); // zTXt
Chunk phys_chunk(uint32_t xPerUnit, uint32_t yPerUnit, uint8_t unit);                 // pHYs
Chunk plte_chunk(const std::vector<uint8_t> &rgb);                                    // PLTE

// Signature (when asked) and the chunks, each with its length and CRC.
std::vector<uint8_t> png_bytes(const std::vector<Chunk> &chunks, bool signature = true);
// A stream that describes an image but holds none of its pixels: `header` (an IHDR), a palette
// of two entries when the header is a palette image's and `more` brings no PLTE, `more`, one
// empty IDAT chunk and IEND. A decoder takes its header; its rows find no data.
std::vector<uint8_t> header_png(const Chunk &header, std::vector<Chunk> more = {});
uint32_t crc32_of(const std::string &type, const std::vector<uint8_t> &data);
void append_be32(std::vector<uint8_t> &out, uint32_t v);

// Samples per pixel of a colour type (1 for types PNG does not define), and the pixel and row
// sizes that follow.
uint32_t channels_of(uint8_t colorType);
uint32_t bits_per_pixel(uint8_t bitDepth, uint8_t colorType);
size_t packed_row_bytes(uint32_t width, uint32_t bitsPerPixel);

// Pixels as PNG packs them: rows of (width * bitsPerPixel + 7) / 8 bytes, no filter byte,
// sub-byte pixels leftmost in the high bits, 16-bit samples most significant byte first.
struct Image {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 8, colorType = 0;
    std::vector<std::vector<uint8_t>> rows{};
    std::vector<uint8_t> palette{}; // RGB triples; written as PLTE whenever not empty
};

// Random samples (padding bits zero); colour type 3 also gets a palette of at least three
// quarters of 2^bitDepth entries, and indices below its size.
Image random_image(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
                   uint32_t seed);
// The pixel at (x, y) as one number: a sample or index, or the samples of a multi-sample
// pixel concatenated big-endian (at most 64 bits).
uint64_t pixel_at(const Image &, uint32_t x, uint32_t y);

struct EncodeOptions {
    bool interlace = false;
    // Filter type per filtered row, cycled over the rows of all passes in order. 0-4 filter
    // properly; 5-255 are written as given with the row's bytes unfiltered. Empty means {0}.
    std::vector<uint8_t> filters = {0};
    // Cut the zlib stream into IDAT chunks of these sizes, cycled; 0 is an empty IDAT chunk.
    // Empty: one chunk.
    std::vector<size_t> idatSizes{};
    int level = 6;
    std::vector<Chunk> beforeIdat{}; // after IHDR and PLTE
    std::vector<Chunk> afterIdat{};  // after the last IDAT, before IEND
    // zlib's deflateInit2 settings beside the level: the strategy (0 default, 1 filtered,
    // 2 Huffman codes only, 3 runs of one byte, 4 fixed codes), the window's size as a power
    // of two (9 to 15) and the memory level (1 to 9).
    int strategy = 0;
    int windowBits = 15;
    int memLevel = 8;
    std::vector<Chunk> beforePlte{}; // right after IHDR (where gAMA, cHRM, sBIT belong)
};

// Appends the filter-type byte `type` and `row` filtered against `prev` (the previous unfiltered
// row of the same pass, all zero for a pass's first row) with `bpp` bytes per pixel (1 for
// pixels of fewer bits). Types beyond 4 append the row as it stands.
void append_filtered(std::vector<uint8_t> &out, uint8_t type, const std::vector<uint8_t> &row,
                     const std::vector<uint8_t> &prev, size_t bpp);
// Filter bytes and filtered rows; every Adam7 pass in order when interlaced, empty passes
// omitted.
std::vector<uint8_t> filtered_stream(const Image &, const EncodeOptions &);
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &, int level);
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &, int level, int strategy,
                                   int windowBits, int memLevel);
// A zlib stream as zlib inflates it, as far as it goes: the tests' oracle.
struct ZlibInflated {
    std::vector<uint8_t> bytes; // everything it inflates to, up to its end or its damage
    size_t streamLength = 0;    // input taken: up to the stream's end, or all of it
    bool ended = false;         // the stream's end reached, its checksum matching
    std::string reason;         // zlib's message for a data error; empty otherwise
};
ZlibInflated zlib_inflate(const std::vector<uint8_t> &zdata);
// IDAT chunks carrying zdata, cut as EncodeOptions::idatSizes says. At least one chunk; when
// every size is 0 those empty chunks are followed by one chunk holding everything.
std::vector<Chunk> idat_chunks(const std::vector<uint8_t> &zdata, const std::vector<size_t> &sizes);
// IHDR, beforePlte, PLTE (when the image has a palette), beforeIdat, IDATs, afterIdat, IEND.
std::vector<Chunk> png_chunks(const Image &, const EncodeOptions &);
std::vector<uint8_t> encode_png(const Image &, const EncodeOptions & = {});

// The Adam7 pass table of the PNG standard, and a pass's size for an image.
struct Adam7Pass {
    uint32_t x0, y0, dx, dy;
};
extern const Adam7Pass kAdam7[7];
uint32_t pass_width(uint32_t width, int pass);
uint32_t pass_height(uint32_t height, int pass);

} // namespace kxtest
