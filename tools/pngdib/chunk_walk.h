// pngdib's own reading of a PNG file's chunk structure, beside the plug-in's: every chunk with
// its place, length and CRC verdict, and every rule of PNG the file breaks, said with the chunk
// and the byte where it happens and weighed by what it costs the image (chunk_rules.h holds the
// rules). `check` reports the findings; `decode` warns of wrong CRCs and names the finding that
// explains a file the plug-in refused; `info` takes the chunks the plug-in records no option
// for (pHYs, PLTE, iTXt) from the walk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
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

// What a broken rule costs. A file with an Error or a Fatal finding fails `check`.
enum class Severity {
    Warning, // the file keeps PNG's rules, but a reader may want to know (extra image data)
    Error,   // a rule of PNG is broken, yet the image can be decoded as it stands
    Fatal,   // the image cannot be decoded from the file as it stands
};

struct Finding {
    Severity severity = Severity::Error;
    bool crc = false;         // a chunk's CRC does not match its bytes
    std::uint64_t offset = 0; // the byte the finding is about: its chunk's, or the file's end
    std::string text;         // "the IDAT chunk at byte 49 has a wrong CRC (...)"
};

// Where a file stops short of its IEND chunk, for a host that presents what the file holds
// with an end of its own (file_host.h): the file's bytes up to `keptBytes`, an IDAT chunk cut
// by the file's end shortened to the data it holds, then IEND.
struct EarlyEnd {
    bool ends = false;              // the file ends before an IEND chunk
    bool hasImageData = false;      // an IDAT chunk's data lies before that end
    std::uint64_t keptBytes = 0;    // the file's bytes to present
    std::uint64_t cutIdat = 0;      // the offset of an IDAT chunk the end cuts; 0 for none
    std::uint32_t cutIdatBytes = 0; // the data bytes the file holds of it
};

struct ChunkWalk {
    // The chunks in file order, at most kMaxChunkRecords of them: a file of millions of empty
    // chunks costs no more. `chunksDropped` counts the chunks walked but not kept.
    std::vector<ChunkRecord> chunks;
    std::size_t chunksDropped = 0;
    std::uint64_t firstIdat = 0; // the offset of the first IDAT chunk; 0 for none
    IhdrFields ihdr;
    std::uint64_t fileBytes = 0;
    // Every rule the file breaks, in file order, a chunk's own in the order that explains it
    // best; at most kMaxFindings, `findingsDropped` counts the rest.
    std::vector<Finding> findings;
    std::size_t findingsDropped = 0;
    bool readable = true;   // false when the file could not be opened or read at all
    std::string unreadable; // why, then
    EarlyEnd earlyEnd;

    static constexpr std::size_t kMaxFindings = 64;
    static constexpr std::size_t kMaxChunkRecords = 1u << 16;

    // The first chunk of `type`, or null.
    const ChunkRecord *find(const char *type) const;
    // The first finding at `severity` or above, or null.
    const Finding *first(Severity severity) const;
    // The text of the first Error or Fatal finding; "" when there is none.
    std::string problem() const;
    // Adds a finding, or a chunk, within the limit.
    void note(Finding finding);
    void keep(ChunkRecord chunk);
};

// A keyword's longest (79 characters) and the zero byte that ends it: what the walk keeps of
// every chunk that starts with one, to check it.
constexpr std::uint32_t kKeywordBytes = 80;

struct WalkOptions {
    bool checkCrc = true;
    // Chunk types whose data is kept whole, each up to `keepLimit` bytes (the chunks the rules
    // read are kept always; of those with a keyword, its bytes).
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
    std::span<const std::uint8_t> memory_; // a held input's bytes, when there is no `file_`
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
