// What decode writes its rows through: a BMP file (bmp_writer.h) or a PAM/PNM file
// (pnm_writer.h). Both take the rows of one BmpLayout band by band as the plug-in delivers
// them (bottom-up bands, top band first) and grow under a temporary name (output.h) until
// complete: a writer destroyed before commit() leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>

#include "bmp_format.h"
#include "image_rows.h"
#include "output.h"

namespace pngdib {

class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    // Whether the bands come in the order the file stores them when the image comes in
    // `bands` bands: a stream then needs no temporary file.
    virtual bool in_file_order(std::uint64_t bands) const = 0;
    // Starts `path`: the file's headers.
    virtual bool create(const std::string &path, const OutputOptions &options, std::string &error) = 0;
    // Writes a band as KXDLread_rows delivers it: `rows` rows of the layout's stride,
    // bottom-up, whose last row is image row `firstRow`. With `reached`, the pixels it does
    // not hold become the background: the band comes from a decode that stopped part-way.
    virtual bool write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                            const RowsReached *reached, std::string &error) = 0;
    // The rows use palette indices beyond the colour table: the file must cover them (black).
    virtual bool cover_indices_beyond_palette(std::string &error) = 0;
    // Completes the file and gives it its name.
    virtual bool commit(std::string &error) = 0;
    // What pixels a decode did not reach become, in words: "black", "palette entry 0", ...
    virtual std::string background() const = 0;
};

} // namespace pngdib
