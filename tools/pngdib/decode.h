// One PNG to one image file, in the calling order a host follows: verify, init, open, DIB
// header, bands of rows, close. pngdib's own walk of the file comes first and finds where a
// file stops short; every chunk's CRC is checked beside the decode (a wrong one is a warning,
// the file is still converted).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output.h"
#include "output_format.h"
#include "plugin.h"

namespace pngdib {

// Default band: as many rows as fit in this many bytes.
constexpr std::uint64_t kDefaultBandBytes = 16u << 20;

struct DecodeRequest {
    std::string input, output;
    OutputFormat format = OutputFormat::Bmp;
    std::uint32_t bandRows = 0;  // 0: the default band
    OutputOptions outputOptions; // its inFileOrder is decided here
    // Palette, grey and RGB images with a tRNS chunk become 32-bit BMP rows with alpha (a PAM
    // takes the alpha of tRNS always).
    bool alpha = false;
    // Damaged image data, or a file cut short, still leaves an output with the rows that
    // decoded.
    bool keepPartial = false;
    // Every warning is a failure: nothing is written.
    bool strict = false;
    // Called after each band with rows done and rows in all.
    std::function<void(std::uint32_t done, std::uint32_t total)> progress;
};

struct DecodeResult {
    bool ok = false;
    std::string error;
    // What the file holds that did not stop the conversion: wrong CRCs, palette indices
    // beyond the palette.
    std::vector<std::string> warnings;
    bool partialKept = false; // failed, but the output holds the rows that decoded
    std::uint32_t width = 0, height = 0;
};

DecodeResult decode_image(const Plugin &plugin, const DecodeRequest &request);

} // namespace pngdib
