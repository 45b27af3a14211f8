// Taking an existing PNG file apart into chunks, and putting it back with its image data cut
// differently.
#pragma once

#include <cstdint>
#include <vector>

#include "png_writer.h"

namespace kxtest {

// The chunks after the signature, up to and including IEND (or as far as the file holds whole
// chunks). CRCs are not checked; a chunk whose CRC is wrong keeps badCrc.
std::vector<Chunk> parse_chunks(const std::vector<uint8_t> &png);

// The same file with its image data re-cut into IDAT chunks of the given sizes, cycled
// (0 is an empty chunk), standing where the first IDAT stood.
std::vector<uint8_t> rechunk_idat(const std::vector<uint8_t> &png, const std::vector<size_t> &sizes);

// The image data of a file as one zlib stream: its IDAT chunks' data joined.
std::vector<uint8_t> image_data_of(const std::vector<uint8_t> &png);
// The same file with `zdata` as its image data, in one IDAT chunk where the first IDAT stood.
std::vector<uint8_t> with_image_data(const std::vector<uint8_t> &png,
                                     const std::vector<uint8_t> &zdata);

std::vector<uint8_t> read_file(const std::string &path);

} // namespace kxtest
