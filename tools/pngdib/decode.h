// One PNG to one BMP, in the calling order a host follows: verify, init, open, DIB header,
// bands of rows, close.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "output.h"
#include "plugin.h"

namespace pngdib {

// Default band: as many rows as fit in this many bytes.
constexpr std::uint64_t kDefaultBandBytes = 16u << 20;

struct DecodeRequest {
    std::string input, output;
    std::uint32_t bandRows = 0;  // 0: the default band
    OutputOptions outputOptions; // its inFileOrder is decided here
    // Palette, grey and RGB images with a tRNS chunk become 32-bit rows with alpha.
    bool alpha = false;
    // Damaged image data still leaves a BMP with the rows that decoded.
    bool keepPartial = false;
    // Called after each band with rows done and rows in all.
    std::function<void(std::uint32_t done, std::uint32_t total)> progress;
};

struct DecodeResult {
    bool ok = false;
    std::string error;
    bool partialKept = false; // failed, but the output holds the rows that decoded
    std::uint32_t width = 0, height = 0;
};

DecodeResult decode_to_bmp(const Plugin &plugin, const DecodeRequest &request);

} // namespace pngdib
