// The module's seams to pngdib: the description and option decoding of `pngdib info --json`,
// and the BMP files of `pngdib decode`, from the same code, over the module's plug-in.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "plugin.h"

namespace kxpy {

// The JSON document `pngdib info --json PATH` prints; false with `error` when the file cannot
// be described.
bool info_json(const pngdib::Plugin &plugin, const std::string &path, std::string &json,
               std::string &error);
// The same for the bytes of a file, read in memory.
bool info_json(const pngdib::Plugin &plugin, std::span<const std::uint8_t> bytes, std::string &json,
               std::string &error);

// Writes the BMP file `pngdib decode INPUT OUTPUT` writes (under a temporary name, renamed
// when complete) and counts its pixels; false with `error` when it cannot.
bool decode_to_bmp(const pngdib::Plugin &plugin, const std::string &input,
                   const std::string &output, std::uint64_t &pixels, std::string &error);

} // namespace kxpy
