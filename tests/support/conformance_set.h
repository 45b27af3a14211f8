// The project's own conformance set, written by the fixture writer: every colour type and bit
// depth with and without interlace, each filter type alone, every size from 1 to 40 pixels,
// zlib's levels, strategies and window sizes, ancillary chunks before and after the image data,
// image data cut into odd chunks, and damaged copies of a few of those files. The same bytes on
// every run, so that a failure comes back and two builds can be compared on it file by file.
// The build writes it into a folder of its own (kxpng_conformance_set); the tests find it
// there with the PNG suite's and the corpus's files (suite_files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct SetFile {
    std::string name; // ends in ".png"
    std::vector<uint8_t> png;
};

// Every file of the set. A damaged copy's name begins with 'x', as the PNG suite names its
// broken files, and says how it was damaged and which file of the set it was made from; no
// other name begins with 'x'.
std::vector<SetFile> conformance_set();

enum class Damage {
    None,
    CutInHeader,         // the file ends inside its image header
    CutInImageData,      // the file ends inside its image data
    CutBeforeEnd,        // every byte but the end chunk
    FlippedBit,          // one bit of the zlib stream changed: zlib refuses the stream
    WrongAdler32,        // the stream's checksum does not match its data
    UndefinedFilterType, // the middle filtered row's type is 5 or more
};

// How a file of the set is damaged, and the name of the good file it was made from ("" and
// Damage::None for a good file, or a name that is not the set's).
struct DamagedCopy {
    Damage damage = Damage::None;
    std::string original;
};
DamagedCopy damaged_copy(const std::string &fileName);

} // namespace kxtest
