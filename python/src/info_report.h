// The module's seams to pngdib: the description and option decoding of `pngdib info --json`,
// and the BMP files of `pngdib decode`, from the same code.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kxpy {

// Loads pngdib's binding of the plug-in at `pluginPath`; once, before any report.
bool load_info_plugin(const std::string &pluginPath, std::string &error);

// The JSON document `pngdib info --json PATH` prints; false with `error` when the file cannot
// be described.
bool info_json(const std::string &path, std::string &json, std::string &error);
// The same for the bytes of a file, read in memory.
bool info_json(std::span<const std::uint8_t> bytes, std::string &json, std::string &error);

// Writes the BMP file `pngdib decode INPUT OUTPUT` writes (under a temporary name, renamed
// when complete) and counts its pixels; false with `error` when it cannot.
bool decode_to_bmp(const std::string &input, const std::string &output, std::uint64_t &pixels,
                   std::string &error);

} // namespace kxpy
