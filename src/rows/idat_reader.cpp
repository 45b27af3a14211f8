// The IDAT chunks one after the other, from nextChunkPos on: a chunk's data is read from where
// the file stands, so nothing may move the file between two reads (option queries put it back).
#include "rows/idat_reader.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/host_io.h"

namespace kx {
namespace {

// The next IDAT chunk's header, at nextChunkPos; false when the image data ends there. Each
// chunk must begin past the one before: a host that reports its data where the header was read
// or earlier (a seek answering 0 as fseek does) ends the data instead of having the same
// zero-length chunks read for ever. A chunk whose end no 32-bit position reaches is the last.
bool next_idat_chunk(PngImage &img) {
    std::uint8_t header[8];
    host_seek(img, img.nextChunkPos);
    if (!host_read_full(img, header, sizeof header) || std::memcmp(header + 4, "IDAT", 4) != 0)
        return false;
    const std::uint32_t dataPos = host_tell(img);
    if (dataPos == KX_SEEK_FAILED ||
        std::uint64_t{dataPos} < std::uint64_t{img.nextChunkPos} + sizeof header)
        return false;
    img.chunkRemaining = load_be32(header);
    const std::uint64_t next = std::uint64_t{dataPos} + img.chunkRemaining + 4; // past the CRC
    img.nextChunkPos = next < KX_SEEK_FAILED ? static_cast<std::uint32_t>(next) : KX_SEEK_FAILED;
    return true;
}

} // namespace

std::uint32_t read_idat(PngImage &img, std::uint8_t *dest, std::uint32_t count) {
    std::uint32_t placed = 0;
    while (placed < count) {
        if (img.chunkRemaining == 0) {
            if (img.nextChunkPos == KX_SEEK_FAILED || !next_idat_chunk(img))
                break;
            continue;
        }
        const std::uint32_t want = std::min(count - placed, img.chunkRemaining);
        const std::uint32_t got = host_read(img, dest + placed, want);
        if (got == 0)
            break;
        placed += got;
        img.chunkRemaining -= got;
    }
    return placed;
}

} // namespace kx
