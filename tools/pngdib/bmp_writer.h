// A BMP file written from a DIB header (bmp_format.h) and bands of rows. A file grows
// under a temporary name beside its final one and takes that name only when complete, so a
// failure never leaves a truncated BMP and never replaces a good one (output.h says how
// streams and what stands at the name are treated).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp_format.h"
#include "output.h"

namespace pngdib {

class BmpWriter {
public:
    BmpWriter() = default;
    ~BmpWriter() = default; // the output removes its temporary file unless committed
    BmpWriter(const BmpWriter &) = delete;
    BmpWriter &operator=(const BmpWriter &) = delete;

    // Starts `path`: the file header, the DIB header and its colour table.
    bool create(const std::string &path, const BmpLayout &layout, const OutputOptions &options,
                std::string &error);
    // Writes a band as KXDLread_rows delivers it: `rows` rows of the layout's stride, bottom-up,
    // whose last row is image row `firstRow`. A BMP keeps its rows bottom-up too, so the band
    // is one run of bytes in the file.
    bool write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                    std::string &error);
    // Completes the file and gives it its name.
    bool commit(std::string &error);
    // Whether the file is still being written (created, not yet committed or discarded).
    bool open() const { return out_.is_open(); }

    // Bytes of the whole file, or 0 when the image does not fit a BMP (32-bit sizes).
    static std::uint64_t file_bytes(const BmpLayout &layout);

private:
    OutputFile out_;
    std::uint64_t pixelsAt_ = 0, stride_ = 0;
    std::uint32_t height_ = 0;
};

} // namespace pngdib
