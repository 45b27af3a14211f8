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

// Where the host's buffer begins: this many bytes past a 4096-byte boundary. A host's large
// block from a C heap begins a block header past a page (16 bytes with glibc), not on a cache
// line, and stores into the buffer run at different speeds as its start lies on a cache line
// or not; so every program that times the plug-in puts the buffer at the same place, whatever
// the image sizes before it. Set once, before the first Output grows.
inline constexpr std::size_t kDefaultBufferOffset = 16;
std::size_t host_buffer_offset();
void set_host_buffer_offset(std::size_t bytes); // below 4096

struct Output {
    std::vector<std::uint8_t *> rows; // row pointers, for decoders that want them

    // Where the last decode left the image, top row first, for the output checks.
    const std::uint8_t *top = nullptr;
    std::ptrdiff_t pitch = 0;   // from one image row to the next below it (negative: bottom-up)
    std::uint32_t rowBits = 0;  // meaningful bits per row
    std::uint32_t bitCount = 0; // bits per pixel delivered

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    Output(Output &&other) noexcept;
    ~Output();

    // The area, grown to at least `bytes` when it is smaller (zero-filled, so its pages are
    // mapped before timing; what it held is not kept), at host_buffer_offset().
    std::uint8_t *reserve(std::size_t bytes);

private:
    std::uint8_t *block_ = nullptr; // page-aligned
    std::size_t capacity_ = 0;      // bytes usable from the area's start
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // True when the decoder delivered an image.
    virtual bool decode(const PngFile &file, Output &out) = 0;
    // What a host does before it asks a decoder for the image and that is no part of the
    // decoder's work (the zero fill that the plug-in's interlaced images need of the host's
    // buffer): done before each timed decode, outside its time, for every contestant alike.
    virtual void prepare(const PngFile &, Output &) {}
    // Around all the runs of one file (the untimed first one included): what a host sets once
    // for all its images, as the environment variable a contestant's plug-in reads, set
    // outside the decodes' time.
    virtual void begin_runs() {}
    virtual void end_runs() {}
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
