// What each PNG pixel format becomes in the host's DIB rows: the one table that the DIB header,
// the conversion of whole rows, the placement of Adam7 pass rows and the choice of kernels all
// read. Only the formats the image header accepts have an entry; any other reads as
// kNoFormat, which delivers nothing.
#pragma once

#include <cstdint>

namespace kx {

// How an unfiltered row becomes a DIB row.
enum class Conversion : std::uint8_t {
    None,      // nothing is written
    Copy,      // the DIB bytes are the PNG bytes (red and blue exchanged where `exchange` says)
    Widen2,    // each byte of four 2-bit values becomes two bytes of two 4-bit values
    HighBytes, // the high byte of each 16-bit sample (red and blue exchanged after)
    FourBytes, // pixel by pixel: `sourceBytes` bytes become the 4 DIB bytes `pick` names
};

// How a pixel of an Adam7 pass row lands at its column of the DIB row.
enum class Placement : std::uint8_t {
    None,
    OrBits,     // below 8 bits: the value (times `widenFactor`) ORed into its bits
    StoreBytes, // whole bytes: the DIB bytes `pick` names, stored
};

struct RowFormat {
    std::uint8_t bitCount;    // DIB bits per pixel (the header's biBitCount)
    std::uint8_t sourceBits;  // PNG bits per pixel
    std::uint8_t sourceBytes; // PNG bytes per pixel; 0 below 8 bits
    std::uint8_t dibBytes;    // DIB bytes per pixel; 0 below 8 bits
    std::uint8_t exchange;    // red and blue exchanged in groups of this many DIB bytes, or 0
    std::uint8_t widenFactor; // 2-bit values become this times the value in 4 bits (grey 5,
                              // palette indices 1); 1 for every other format
    Conversion conversion;
    Placement placement;
    std::uint8_t pick[4]; // the source byte of each DIB byte, for FourBytes and StoreBytes

    // The odd rows of Adam7's last pass hold every pixel of their image row: where a row is
    // converted by copying or widening bytes, they are converted as whole rows are.
    constexpr bool pass_rows_convert_whole() const {
        return conversion == Conversion::Copy || conversion == Conversion::Widen2;
    }
};

inline constexpr RowFormat kNoFormat = {0, 0, 0, 0, 0, 1, Conversion::None, Placement::None, {}};

// The format of an image of colour type `colorType` and `bitDepth` bits per sample.
const RowFormat &row_format(std::uint8_t colorType, std::uint8_t bitDepth);

} // namespace kx
