// pngdib's own reading of a PNG file's chunk structure, beside the plug-in's: every chunk with
// its place, length and CRC verdict, and the first rule of PNG the file breaks, said with the
// chunk and the byte where it happens. `check` reports it; `decode` and `info` use it to say
// where a file the plug-in refused goes wrong, and `info` takes the chunks the plug-in
// records no option for (pHYs, PLTE, iTXt) from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pngdib {

struct ChunkRecord {
    std::string type;         // four characters as in the file (unprintable bytes escaped)
    std::uint64_t offset = 0; // of the chunk's length field
    std::uint32_t length = 0; // data bytes the chunk claims
    bool complete = false;    // data and CRC lie within the file
    bool crcChecked = false;
    bool crcOk = false;
    std::uint32_t storedCrc = 0, computedCrc = 0;
    std::vector<std::uint8_t> data; // kept for the chunk types the caller asked for
    bool dataCut = false;           // kept data stops at the walk's limit
};

struct IhdrFields {
    bool present = false;
    std::uint32_t width = 0, height = 0;
    std::uint8_t bitDepth = 0, colorType = 0, compression = 0, filter = 0, interlace = 0;
};

struct ChunkWalk {
    std::vector<ChunkRecord> chunks;
    IhdrFields ihdr;
    std::uint64_t fileBytes = 0;
    std::string problem;  // the first rule broken; "" when the structure is sound
    bool readable = true; // false when the file could not be opened or read at all

    // The first chunk of `type`, or null.
    const ChunkRecord *find(const char *type) const;
};

struct WalkOptions {
    bool checkCrc = true;
    // Chunk types whose data is kept, each up to `keepLimit` bytes.
    std::vector<std::string> keep;
    std::uint32_t keepLimit = 1u << 20;
    // Bytes kept in all, over every chunk of the types in `keep`.
    std::uint64_t keepBudget = 64u << 20;
};

ChunkWalk walk_png(const std::string &path, const WalkOptions &options);

// A file opened for pngdib's own reading (the walk and the image-data check): a file by its
// UTF-8 name, or a stream ("-" for standard input, a FIFO, a device) as the run holds it
// (file_host.h), so the plug-in and this reading see the same bytes.
class PngFile {
public:
    PngFile() = default;
    ~PngFile();
    PngFile(const PngFile &) = delete;
    PngFile &operator=(const PngFile &) = delete;

    // False, with the reason in `why`, when `path` cannot be opened or read.
    bool open(const std::string &path, std::string &why);
    std::uint64_t size() const { return size_; }
    bool seek(std::uint64_t position);
    // Up to `bytes` bytes from the position on; fewer at the end of the file.
    std::size_t read(void *buffer, std::size_t bytes);

private:
    std::FILE *file_ = nullptr;
    const std::vector<std::uint8_t> *memory_ = nullptr; // a held stream's bytes
    std::uint64_t at_ = 0, size_ = 0;
};

// The fields of IHDR's 13 data bytes at `data`.
IhdrFields ihdr_fields(const std::uint8_t *data);

// The first IHDR rule `h` breaks, "" when it is a valid header.
std::string ihdr_problem(const IhdrFields &h);

// "greyscale", "RGB", "indexed-colour", "greyscale with alpha", "RGB with alpha".
const char *png_colour_type_name(int colorType);

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n);

} // namespace pngdib
