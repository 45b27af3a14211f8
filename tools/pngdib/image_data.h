// pngdib's own reading of the image data: the IDAT chunks inflated and followed row by row,
// to say where and how a damaged stream goes wrong ("the image data ends after row 211 of
// 512") where the plug-in can only say that it does. Nothing is unfiltered or kept: rows are
// counted as their bytes pass.
#pragma once

#include <cstdint>
#include <string>

#include "chunk_walk.h"
#include "image.h"

namespace pngdib {

struct ImageDataReport {
    std::string problem;            // "" when the stream holds every row and ends as it must
    std::string warning;            // "" unless the stream holds more than the rows
    std::uint64_t rowsComplete = 0; // filtered rows complete, over all passes
    std::uint64_t rowsInAll = 0;
};

// Follows the image data of the IDAT chunks `walk` found in `path`. Says nothing (an empty
// report) when the header is not a valid one, as rows cannot be counted then.
ImageDataReport check_image_data(const std::string &path, const ChunkWalk &walk);

// The first problem pngdib's own reading of `path` finds that stops its image from being
// decoded: of the chunk structure `walk` found, then of the image data; "" when it finds none.
// It says why the plug-in refused a file: a wrong CRC or a broken rule of a metadata chunk
// may come first in the file, but the plug-in reads past those.
std::string first_fatal_problem(const std::string &path, const ChunkWalk &walk);

// Why `path` could not be loaded, said once: the input's own problem; for a file that is not
// a PNG file, how its signature is wrong; for a file the plug-in refused, the problem pngdib's
// reading finds first, then what the plug-in said (`error`).
std::string load_refusal(const std::string &path, const ChunkWalk &walk, LoadFailure failure,
                         const std::string &error);

} // namespace pngdib
