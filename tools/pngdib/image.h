// One image in the plug-in, from KXDLinit_image to KXDLclose_image, with the host's side of it:
// the open file, the image-description record and the DIB header block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_walk.h"
#include "kxpng.h"
#include "plugin.h"

namespace pngdib {

// The DIB header block as the plug-in built it.
struct DibHead {
    const std::uint8_t *block = nullptr; // BITMAPINFOHEADER and colour table
    std::uint32_t width = 0;             // from the image-description record
    std::uint32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t colours = 0; // biClrUsed
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;

    std::uint64_t header_bytes() const { return 40 + 4ull * colours; }
    // Bytes of one DIB row, the stride of whole-row requests.
    std::uint64_t stride() const { return (std::uint64_t(width) * bitCount + 31) / 32 * 4; }
};

// The image header as the host reads it itself from the file's first chunk (the plug-in
// reports the bit depth through no option). `present` is false when that chunk is not IHDR.
using PngHeader = IhdrFields;

// One option's value and type code as the queries deliver it.
struct OptionValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    std::string error; // set when the value could not be fetched
};

// Why an image could not be loaded.
enum class LoadFailure {
    None,
    Input,  // the input cannot be read: missing, a folder, too large, not permitted
    NotPng, // it does not start with the PNG signature
    Plugin, // the plug-in refused it; the message names what the plug-in said
};

class PluginImage {
public:
    explicit PluginImage(const Plugin &plugin) : plugin_(plugin) {}
    ~PluginImage();
    PluginImage(const PluginImage &) = delete;
    PluginImage &operator=(const PluginImage &) = delete;

    // Opens the file, checks its signature and creates the image (KXDLinit_image). False, with
    // the message in `error` and its kind in failure(), when it cannot.
    bool load(const std::string &path, std::string &error);
    LoadFailure failure() const { return failure_; }
    // Positions the file at the image data (KXDLopen).
    bool open(std::string &error);
    // Has the plug-in build the DIB header block and prepare row reading (KXDLbuildDIBhead).
    bool build_dib(std::string &error);
    // Delivers the next `rows` rows bottom-up into `buffer` (KXDLread_rows, whole rows) and
    // returns the plug-in's status: anything but STATUS_OK means the image data is damaged
    // or could not be read, though the rows that decoded are still delivered.
    int32_t read_rows(void *buffer, std::uint32_t rows, std::uint32_t stride);

    // Every option in listing order, values fetched (from the file too).
    std::vector<OptionValue> options() const;
    // One option's value; false when there is none of that name.
    bool option(const std::string &name, OptionValue &out) const;
    // True when the image must be read in one request.
    bool interlaced() const;

    const DibHead &dib() const { return dib_; }
    const PngHeader &header() const { return header_; }

private:
    void release();

    const Plugin &plugin_;
    HostFile file_ = nullptr;
    ImageHandle image_ = nullptr;
    alignas(8) std::uint8_t imageInfo_[256] = {}; // the host's image-description record
    DibHead dib_;
    PngHeader header_;
    LoadFailure failure_ = LoadFailure::None;
};

} // namespace pngdib
