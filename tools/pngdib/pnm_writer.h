// PAM (P7) and binary PGM (P5) and PPM (P6) files written from the rows the plug-in delivers.
// Every sample has 8 bits (MAXVAL 255), the bits the rows hold: 16-bit samples keep their high
// byte, samples of fewer bits are scaled to 0-255 through the grey colour table, a palette is
// looked up (an index beyond it is black). A PAM holds grey (GRAYSCALE) or colour (RGB), and
// alpha where the rows have it (GRAYSCALE_ALPHA, RGB_ALPHA); a PPM drops the alpha; a PGM of a
// colour image holds its luma (ITU-R 601-2: 0.299 R + 0.587 G + 0.114 B). Rows go top-down, so
// the bands come in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_writer.h"
#include "output_format.h"

namespace pngdib {

class PnmWriter : public ImageWriter {
public:
    // `layout` describes the rows given (their colour table, alpha); `grey` says the image is
    // grey (PNG colour types 0 and 4), whose samples are the same in red, green and blue.
    PnmWriter(OutputFormat format, BmpLayout layout, bool grey);

    bool in_file_order(std::uint64_t) const override { return true; }
    bool create(const std::string &path, const OutputOptions &options, std::string &error) override;
    bool write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                    const RowsReached *reached, std::string &error) override;
    bool cover_indices_beyond_palette(std::string &) override { return true; }
    bool commit(std::string &error) override { return out_.commit(error); }
    std::string background() const override;

    // The file's header: "P7\nWIDTH 3\n...ENDHDR\n" or "P6\n3 2\n255\n".
    std::string header() const;
    std::uint32_t channels() const { return channels_; }

private:
    // One delivered row to `channels_` samples per pixel.
    void convert_row(const std::uint8_t *in, std::uint8_t *out) const;

    BmpLayout layout_;
    bool pam_ = false, greyOut_ = false, alphaOut_ = false;
    std::uint32_t channels_ = 0;
    std::uint8_t table_[256][4] = {}; // blue, green, red, alpha by index
    OutputFile out_;
    std::uint64_t rowsAt_ = 0;
    std::vector<std::uint8_t> converted_;
};

} // namespace pngdib
