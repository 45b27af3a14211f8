// Where a PNG comes from: a file (read with pread at the position the plug-in keeps) or bytes
// in memory, behind the plug-in's callback table; and the host's own look at the file's first
// chunks (IHDR, tRNS), which the plug-in reports through no option in full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_walk.h"
#include "kxpng.h"

namespace kxpy {

// The plug-in addresses files with 32-bit positions; this is the largest file it can reach.
constexpr std::uint64_t kMaxSourceBytes = 0x7FFFFFFFu;
constexpr const char *kTooLargeMessage =
    "files of 2 GiB or more are beyond the plug-in's 32-bit file positions";

class Source {
public:
    Source() = default;
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // Opens the file at `path`; false with errno set when it cannot be opened or examined.
    bool open_file(const std::string &path);
    // Reads `size` bytes at `data`, which must outlive the source.
    void open_memory(const std::uint8_t *data, std::uint64_t size);

    // Up to `count` bytes at `position`, without moving the plug-in's position.
    std::uint64_t read_at(std::uint64_t position, void *buffer, std::uint64_t count);

    std::uint64_t size() const { return size_; }
    const std::string &name() const { return name_; }
    // The errno of the first failed read, 0 when none failed.
    int io_error() const { return ioError_; }
    // The handle to pass to KXDLinit_image with the table below.
    HostFile handle() { return this; }

    static const HostIoTable &table();

private:
    static std::uint32_t KXAPI read_cb(HostFile file, void *buffer, std::uint32_t count);
    static std::uint32_t KXAPI seek_cb(HostFile file, std::uint32_t position, std::uint32_t origin);
    static void KXAPI close_cb(HostFile file);
    static std::int32_t KXAPI open_cb(const char *name, std::int32_t mode, HostFile *file);

    int fd_ = -1;
    const std::uint8_t *memory_ = nullptr;
    std::uint64_t size_ = 0, position_ = 0;
    int ioError_ = 0;
    std::string name_;
};

// The image header as the file's first chunk gives it, and the transparency chunk's data as
// the file holds it (a grey or RGB key keeps its 16-bit samples here).
struct HeadChunks {
    pngdib::IhdrFields ihdr; // `present` when the first chunk is a 13-byte IHDR
    bool hasTrns = false;
    std::vector<std::uint8_t> trns;
};

// Reads IHDR after the 8-byte signature, and every chunk before the first IDAT looking for
// tRNS.
HeadChunks read_head_chunks(Source &source);

} // namespace kxpy
