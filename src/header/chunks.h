// The chunk handlers the walk dispatches to. Each is called with the file standing at the
// chunk's first data byte; where it leaves the file does not matter. A handler returns false
// when memory runs out or, for IHDR, when the rows are too long to decode: either abandons the
// image. IHDR stores its values before it looks at them, so the walk can judge them first.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.h"

namespace kx {

struct Chunk {
    std::uint32_t length; // as the file claims it, host order
    std::uint8_t type[4];
    std::uint32_t dataPos; // file position of the first data byte
};

// The chunk's data as far as the file delivers it: never more than it claims, and never a
// buffer sized by the claim alone.
std::vector<std::uint8_t> read_chunk_data(const PngImage &img, std::uint32_t length);

// image_chunks.cpp
bool handle_IHDR(PngImage &img, const Chunk &chunk);
bool handle_PLTE(PngImage &img, const Chunk &chunk);
bool handle_tRNS(PngImage &img, const Chunk &chunk);
bool handle_bKGD(PngImage &img, const Chunk &chunk);
bool handle_pHYs(PngImage &img, const Chunk &chunk);

// meta_chunks.cpp
bool handle_raw_meta(PngImage &img, const Chunk &chunk); // gAMA cHRM sBIT hIST tIME
bool handle_tEXt(PngImage &img, const Chunk &chunk);
bool handle_zTXt(PngImage &img, const Chunk &chunk);
bool handle_unknown(PngImage &img, const Chunk &chunk);

// Whether the image header's values are ones PNG allows: a size of 1 to 2^31 - 1 each way, a
// colour type with one of its bit depths, compression and filter method 0, interlace 0 or 1.
bool header_values_allowed(const PngImage &img);

} // namespace kx
