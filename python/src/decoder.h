// One image decoded through the plug-in, in the host's calling order: verify, init, DIB
// header, open, then bands of rows converted to top-down pixels of one mode. Everything here
// runs without Python (the module releases the GIL around it); failures come back as a
// Failure for the module to raise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pixels.h"
#include "plugin.h"
#include "source.h"

namespace kxpy {

struct Failure {
    enum Kind {
        None,
        NotPng,   // no PNG signature
        Damaged,  // the plug-in refused the file, or its image data is damaged
        NoMemory, // the plug-in or the module ran out of memory
        Io,       // the file could not be opened or read (errnum)
        TooLarge, // beyond the plug-in's 32-bit file positions
    };
    Kind kind = None;
    int errnum = 0;
    std::string message;
    explicit operator bool() const { return kind != None; }
};

class Decoder {
public:
    explicit Decoder(const pngdib::Plugin &plugin) : plugin_(plugin) {}
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool open_path(const std::string &path, Failure &failure);
    // `data` must outlive the decoder.
    bool open_bytes(const std::uint8_t *data, std::uint64_t size, Failure &failure);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool interlaced() const { return head_.ihdr.interlace != 0; }
    Mode own_mode() const { return default_mode(head_.ihdr.colorType, head_.hasTrns); }
    // The most rows the file's compressed data could make (deflate expands at most 1032 to
    // 1): a file claiming more holds damaged data, and nothing is allocated for the rest.
    std::uint32_t rows_the_file_can_hold() const;

    // Chooses the pixels delivered from now on.
    bool set_mode(Mode mode, Failure &failure);
    Mode mode() const { return plan_.mode; }
    std::uint32_t next_row() const { return next_; }

    // Decodes up to `count` rows from next_row() into `out` (rows of width * channels bytes,
    // top-down). Returns the rows delivered whole; with damage, `failure` says so and the
    // rows before it are delivered.
    std::uint32_t read(std::uint8_t *out, std::uint32_t count, Failure &failure);

private:
    bool start(Failure &failure);
    std::uint32_t read_band(std::uint8_t *out, std::uint32_t rows, Failure &failure);
    std::uint32_t read_interlaced(std::uint8_t *out, std::uint32_t rows, Failure &failure);
    // After a band failed: delivers its rows one at a time up to the damage.
    std::uint32_t rows_before_damage(std::uint8_t *out, std::uint32_t rows);
    void convert_band(const std::uint8_t *dib, std::uint32_t rows, std::uint8_t *out) const;
    void damaged(Failure &failure, std::uint32_t rowsDone) const;
    void plugin_failure(Failure &failure, std::int32_t status, const char *step) const;

    const pngdib::Plugin &plugin_;
    Source source_;
    HeadChunks head_;
    PixelSource pixels_;
    PixelPlan plan_;
    ImageHandle image_ = nullptr;
    std::uint32_t width_ = 0, height_ = 0, stride_ = 0, next_ = 0;
    std::vector<std::uint8_t> band_;  // DIB rows of one request
    std::vector<std::uint8_t> whole_; // an interlaced image's DIB, decoded in one request
    bool wholeRead_ = false;
    bool wholeDamaged_ = false;
    std::string wholeMessage_;
};

} // namespace kxpy
