// A BMP file written from a DIB header (bmp_format.h) and bands of rows. A BMP stores its rows
// bottom-up, as the plug-in delivers them, so each band is one run of bytes in the file. When
// the rows use palette indices beyond the colour table, the table grows to every index the
// file's bit depth can hold (black), and the rows move on to make room.
#pragma once

#include <cstdint>
#include <string>

#include "image_writer.h"

namespace pngdib {

class BmpWriter : public ImageWriter {
public:
    explicit BmpWriter(BmpLayout layout) : layout_(std::move(layout)) {}

    bool in_file_order(std::uint64_t bands) const override;
    bool create(const std::string &path, const OutputOptions &options, std::string &error) override;
    bool write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                    const RowsReached *reached, std::string &error) override;
    bool cover_indices_beyond_palette(std::string &error) override;
    bool commit(std::string &error) override;
    std::string background() const override;

    // Bytes of the whole file, or 0 when the image does not fit a BMP (32-bit sizes).
    static std::uint64_t file_bytes(const BmpLayout &layout);

private:
    // Entries in the colour table, and those the rows may need.
    std::uint32_t colours() const;
    bool may_grow() const { return layout_.paletteReach > colours(); }
    bool write_headers(std::string &error);

    BmpLayout layout_;
    OutputFile out_;
    std::uint64_t pixelsAt_ = 0;
};

} // namespace pngdib
