// pngdib's own reading of the image data: the IDAT chunks inflated and followed row by row,
// to say where and how a damaged stream goes wrong ("the image data ends after row 211 of
// 512") where the plug-in can only say that it does. Nothing is unfiltered or kept: rows are
// counted as their bytes pass.
#pragma once

#include <cstdint>
#include <string>

#include "chunk_walk.h"

namespace pngdib {

struct ImageDataReport {
    std::string problem;            // "" when the stream holds every row and ends as it must
    std::uint64_t rowsComplete = 0; // filtered rows complete, over all passes
    std::uint64_t rowsInAll = 0;
};

// Follows the image data of the IDAT chunks `walk` found in `path`. Says nothing (an empty
// report) when the header is not a valid one, as rows cannot be counted then.
ImageDataReport check_image_data(const std::string &path, const ChunkWalk &walk);

// The first problem pngdib's own reading finds in `path`: of the chunk structure, then of the
// image data; "" when it finds none. Used to say why the plug-in refused a file.
std::string first_problem(const std::string &path);

} // namespace pngdib
