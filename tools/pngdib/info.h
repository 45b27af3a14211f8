// What `pngdib info` shows: the image description and every option, decoded by type code,
// as text for people or as one JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace pngdib {

struct ImageReport {
    std::string file;
    std::uint32_t width = 0, height = 0;
    int colorType = -1; // -1: unknown
    int bitDepth = -1;
    bool interlaced = false;
    DibHead dib; // block not kept
    std::vector<OptionValue> options;
};

// Reads the description and the options of `path`; false with `error` when it cannot.
bool collect_report(const Plugin &plugin, const std::string &path, ImageReport &report,
                    std::string &error);

std::string report_text(const ImageReport &report);
std::string report_json(const ImageReport &report);

// "RGB", "palette", ... for a PNG colour type.
const char *color_type_name(int colorType);
// "raw", "byte", "dword", "text", "bool" for the base kind of a type code.
std::string type_kind(std::uint32_t type);
// The flags of a type code: "array", "bit30", "in-file".
std::vector<std::string> type_flags(std::uint32_t type);

} // namespace pngdib
