// What `pngdib info` shows: the image description, its metadata read for people, the palette
// on request, and every option the plug-in records, decoded by type code; as text for people
// or as one JSON document whose layout docs/pngdib-info-json.md describes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunk_walk.h"
#include "image.h"
#include "png_meta.h"

namespace pngdib {

// The version of the JSON layout: raised whenever a field changes its meaning or type.
constexpr int kInfoJsonSchema = 1;

struct PaletteEntry {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct ImageReport {
    std::string file;
    std::uint32_t width = 0, height = 0;
    int colorType = -1; // -1: unknown
    int bitDepth = -1;
    bool interlaced = false;
    DibHead dib; // block not kept
    std::vector<OptionValue> options;

    // From pngdib's own reading of the chunks; each `has` says the file holds it.
    bool hasPhysical = false, hasGamma = false, hasChromaticities = false, hasTime = false;
    Physical physical;
    double gamma = 0;
    Chromaticities chromaticities;
    std::vector<std::pair<std::string, int>> significantBits;
    std::string time; // ISO 8601
    std::vector<TextEntry> texts;
    std::vector<PaletteEntry> palette; // the PLTE chunk, alpha from tRNS
    int renderingIntent = -1;          // sRGB's, or -1
    bool hasProfile = false, hasCodePoints = false, hasBackground = false, hasAnimation = false;
    IccProfile profile;
    CodePoints codePoints;
    Background background;
    std::vector<SuggestedPalette> suggestedPalettes;
    std::vector<unsigned> histogram;
    bool hasExif = false;
    std::string exifByteOrder;
    std::uint64_t exifBytes = 0;
    Animation animation;
};

struct InfoRequest {
    std::vector<std::string> files;
    bool json = false;
    bool palette = false; // list the palette in the text form (JSON always holds it)
};

// Describes every file; one that cannot be read is reported on standard error (and in the
// JSON document's "errors") and the others are still described. Returns 0 when all were.
int run_info_report(const Plugin &plugin, const InfoRequest &request);

// Reads the description and the options of `path`; false with `error` when it cannot.
bool collect_report(const Plugin &plugin, const std::string &path, ImageReport &report,
                    std::string &error);
// The same for a file held in memory: `bytes` read as the file `name` (which no file of that
// name shadows, and which the report and the messages give as the file).
bool collect_report(const Plugin &plugin, const std::string &name,
                    std::span<const std::uint8_t> bytes, ImageReport &report, std::string &error);

std::string report_text(const ImageReport &report, bool palette);
// The JSON document of one file.
std::string report_json(const ImageReport &report);

// "RGB", "palette", ... for a PNG colour type.
const char *color_type_name(int colorType);
// One option's value read for people: text as text, bytes and bools as numbers, packed colours
// as #RRGGBB, the chunks pngdib knows (gAMA, cHRM, sBIT, tIME, iTXt, sRGB, iCCP, cICP, eXIf, sPLT,
// hIST, acTL, fcTL) decoded, other raw data as hex; `colorType` is the image's, for sBIT.
std::string option_value_text(const OptionValue &v, int colorType);
// What a value does not say for itself ("" mostly).
std::string option_note(const OptionValue &v);
// One option as the JSON object of `info --json` (docs/pngdib-info-json.md).
std::string option_json(const OptionValue &v, int colorType);

// The options in natural order: names compared with their runs of digits as numbers, so that
// PNG_fcTL_2 comes before PNG_fcTL_10 (the plug-in lists them by their characters).
std::vector<OptionValue> in_natural_order(std::vector<OptionValue> options);
bool natural_less(const std::string &a, const std::string &b);

// "raw", "byte", "dword", "text", "bool" for the base kind of a type code.
std::string type_kind(std::uint32_t type);
// The flags of a type code in words: "array", "rendering", "in-file".
std::vector<std::string> type_flags(std::uint32_t type);

} // namespace pngdib
