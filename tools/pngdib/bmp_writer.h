// A BMP file written from the plug-in's DIB header block and bands of its rows. The file grows
// under a temporary name beside its final one and takes that name only when complete, so a
// failure never leaves a truncated BMP and never replaces a good one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp_format.h"

namespace pngdib {

class BmpWriter {
public:
    BmpWriter() = default;
    ~BmpWriter(); // removes the temporary file unless committed
    BmpWriter(const BmpWriter &) = delete;
    BmpWriter &operator=(const BmpWriter &) = delete;

    // Starts `path`: the file header, the DIB header and its colour table.
    bool create(const std::string &path, const BmpLayout &layout, std::string &error);
    // Writes a band as KXDLread_rows delivers it: `rows` rows of the layout's stride, bottom-up,
    // whose last row is image row `firstRow`. A BMP keeps its rows bottom-up too, so the band
    // is one run of bytes in the file.
    bool write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                    std::string &error);
    // Completes the file and gives it its name.
    bool commit(std::string &error);
    // Whether the file is still being written (created, not yet committed or discarded).
    bool open() const { return out_ != nullptr; }

    // Bytes of the whole file, or 0 when the image does not fit a BMP (32-bit sizes).
    static std::uint64_t file_bytes(const BmpLayout &layout);

private:
    bool fail(const std::string &what, std::string &error);
    void discard();

    std::FILE *out_ = nullptr;
    std::string path_, temp_;
    std::uint64_t pixelsAt_ = 0, stride_ = 0;
    std::uint32_t height_ = 0;
    bool committed_ = false;
};

} // namespace pngdib
