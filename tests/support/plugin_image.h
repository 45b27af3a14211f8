// Drives one image through the plug-in's entry points as a host does, over an in-memory file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxpng.h"
#include "mem_host.h"

namespace kxtest {

struct DibHeader {
    std::vector<uint8_t> block; // BITMAPINFOHEADER, colour table, 4 zero bytes
    uint32_t width = 0, height = 0, bitCount = 0, colorCount = 0, stride = 0;
};

class PluginImage {
public:
    // The file holds `prefix` bytes before the PNG stream when startOffset is not 0.
    explicit PluginImage(std::vector<uint8_t> file, uint32_t startOffset = 0);
    ~PluginImage(); // KXDLclose_image when the image exists

    int32_t init();       // KXDLinit_image; the handle is null unless it returns 1
    int32_t build_dib();  // KXDLbuildDIBhead; fills dib() and frees the host's copy
    int32_t open();       // KXDLopen
    int32_t close_keep(); // KXDLclose_keep
    int32_t set_row(uint32_t row);
    // KXDLread_rows into a zero-filled buffer of `rows` rows of `stride` bytes (the DIB
    // stride when 0); returns the buffer.
    std::vector<uint8_t> read(uint32_t rows, uint32_t stride = 0, uint32_t sourceOffset = 0);
    // The same, for a request that must end with `status` (damaged image data: 3).
    std::vector<uint8_t> read_expecting(int32_t status, uint32_t rows, uint32_t stride = 0,
                                        uint32_t sourceOffset = 0);
    // init, build_dib, open and one request for every row (asserting success).
    std::vector<uint8_t> decode_all();
    void close(); // KXDLclose_image

    std::string option_names(); // "" when the list cannot be had
    // The value of an option (empty when it does not exist); status and type on the side.
    std::vector<uint8_t> option(const std::string &name, uint32_t *type = nullptr,
                                int32_t *status = nullptr);
    std::string text_option(const std::string &name); // without its zero byte

    ImageHandle handle() const { return handle_; }
    MemHost &host() { return host_; }
    HostFile file() const { return file_; }
    const DibHeader &dib() const { return dib_; }
    uint8_t *info() { return info_; } // the image-description record

private:
    MemHost host_;
    uint32_t startOffset_;
    HostFile file_ = nullptr;
    ImageHandle handle_ = nullptr;
    DibHeader dib_;
    uint8_t info_[KX_IMAGE_INFO_MIN_SIZE] = {};
};

// Every per-image entry point refuses `handle` with status 8, touching none of the buffers
// it is given; KXDLset_ext still answers 1.
void expect_handle_refused(ImageHandle handle);

} // namespace kxtest
