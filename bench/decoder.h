// What every contestant of the bench looks like: a name and a decode of one preloaded file
// into an output area that is reused from run to run, so that timed runs allocate only what
// the decoder itself allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_set.h"

namespace bench {

struct Output {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t *> rows; // row pointers, for decoders that want them

    // Where the last decode left the image, top row first, for the output checks.
    const std::uint8_t *top = nullptr;
    std::ptrdiff_t pitch = 0;   // from one image row to the next below it (negative: bottom-up)
    std::uint32_t rowBits = 0;  // meaningful bits per row
    std::uint32_t bitCount = 0; // bits per pixel delivered

    // Grows the area to at least `bytes` (zero-filled, so its pages are mapped before timing).
    std::uint8_t *reserve(std::size_t bytes) {
        if (pixels.size() < bytes)
            pixels.resize(bytes);
        return pixels.data();
    }
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // True when the decoder delivered an image.
    virtual bool decode(const PngFile &file, Output &out) = 0;
};

std::unique_ptr<Decoder> make_libpng();
std::unique_ptr<Decoder> make_spng();
std::unique_ptr<Decoder> make_stb();
std::unique_ptr<Decoder> make_lodepng();
// The inflater floors: the file's image data inflated, nothing else; zlib, the plug-in's own
// inflater and ISA-L through 32 KiB buffers, libdeflate in one call into one buffer.
std::unique_ptr<Decoder> make_zlib_floor();
std::unique_ptr<Decoder> make_libdeflate_floor();
std::unique_ptr<Decoder> make_kxinflate_floor();
// Null, and an empty version, when the bench is built without ISA-L.
std::unique_ptr<Decoder> make_isal_floor();
std::string isal_version();

} // namespace bench
