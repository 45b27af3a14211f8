// The files a bench run decodes, read into memory once, with what the decoders and the
// inflater floors need to know about each: the image header and its image data joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The sets the bench knows by name: a folder's files are the set named after the folder. The
// corpus and the PNG suite are folders of real files; kxpng_bench_images writes the others.
inline constexpr const char *kCorpusSet = "corpus";
inline constexpr const char *kSuiteSet = "pngsuite";
inline constexpr const char *kPhotoSet = "photo";
inline constexpr const char *kScreenshotSet = "screenshot";
inline constexpr const char *kFlatSet = "flat";

struct PngFile {
    std::string set;  // the folder it came from, e.g. "corpus"
    std::string name; // file name
    std::string path;
    std::vector<std::uint8_t> bytes;

    // From the image header; all 0 when the file has none that can be read.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 0;
    std::uint8_t colorType = 0;
    std::uint8_t interlace = 0;
    bool hasHeader = false;

    // Every IDAT chunk's data in file order, as the plug-in's inflater sees the stream.
    std::vector<std::uint8_t> imageData;

    double megapixels() const { return double(width) * double(height) / 1e6; }
    std::string kind() const; // e.g. "rgb8", "pal4", "ga16i"
};

// Reads `path`: a PNG file, or a folder whose *.png files are taken in name order. Returns
// false with a message when nothing can be read there.
bool add_path(const std::string &path, std::vector<PngFile> &files, std::string &error);

// The DIB row size the host gives the plug-in for whole rows, from the bit count the plug-in
// reports in its DIB header.
inline std::uint32_t dib_stride(std::uint32_t width, std::uint32_t bitCount) {
    return std::uint32_t((std::uint64_t(width) * bitCount + 31) / 32 * 4);
}

} // namespace bench
