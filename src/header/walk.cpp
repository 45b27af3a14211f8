// The header reader: every chunk from the signature to IEND, dispatched by type. It fails when
// a chunk header cannot be read whole, and when the image it describes is not one PNG allows:
// a bad or misplaced image header, no image data, a palette image without its palette, and when
// the host places a chunk where the walk has been already. CRCs and the order of the other
// chunks are not verified.
#include "header/walk.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "core/host_io.h"
#include "header/chunks.h"
#include "options/store.h"

namespace kx {
namespace {

constexpr std::uint32_t kChunkHeaderBytes = 8;
constexpr std::uint32_t kCrcBytes = 4;
constexpr std::uint32_t kLongestChunk = 0x7FFFFFFF; // PNG's own limit
constexpr std::uint8_t kSignatureHalf[4] = {137, 80, 78, 71};

using Handler = bool (*)(PngImage &, const Chunk &);

// A chunk type as the number its four bytes make in file order: the dispatch compares one
// number per handler instead of calling memcmp on each.
constexpr std::uint32_t type_tag(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[3]));
}

struct Dispatch {
    std::uint32_t tag;
    Handler handler;
};

constexpr Dispatch kHandlers[] = {
    {type_tag("IHDR"), handle_IHDR},     {type_tag("PLTE"), handle_PLTE},
    {type_tag("tRNS"), handle_tRNS},     {type_tag("bKGD"), handle_bKGD},
    {type_tag("pHYs"), handle_pHYs},     {type_tag("gAMA"), handle_raw_meta},
    {type_tag("cHRM"), handle_raw_meta}, {type_tag("sBIT"), handle_raw_meta},
    {type_tag("hIST"), handle_raw_meta}, {type_tag("tIME"), handle_raw_meta},
    {type_tag("tEXt"), handle_tEXt},     {type_tag("zTXt"), handle_zTXt},
};

bool is_type(const std::uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

// What PNG requires of the chunks around the image header and data, noted as the walk goes.
// A decoder given less would make up the picture: rows of a size nobody wrote, or colours
// from a palette that is not there.
class ChunkOrder {
public:
    // Whether the chunk may stand where it does, before it is handled.
    bool allows(const Chunk &chunk) const {
        if (is_type(chunk.type, "IHDR"))
            return chunk.length == kImageHeaderBytes;
        return seenHeader_;
    }
    void note(const Chunk &chunk) {
        if (is_type(chunk.type, "IHDR"))
            seenHeader_ = true;
        else if (is_type(chunk.type, "PLTE") && !seenImageData_)
            paletteBeforeData_ = true;
        else if (is_type(chunk.type, "IDAT"))
            seenImageData_ = true;
    }
    bool seen_image_data() const { return seenImageData_; }
    // At IEND: an image header, image data, and a palette before the data of a palette image.
    bool complete(const PngImage &img) const {
        return seenHeader_ && seenImageData_ && (img.colorType != 3 || paletteBeforeData_);
    }

private:
    static constexpr std::uint32_t kImageHeaderBytes = 13;
    bool seenHeader_ = false;
    bool seenImageData_ = false;
    bool paletteBeforeData_ = false;
};

Status bad_header() { return record_error(ERR_BAD_HEADER, STATUS_READ_ERROR); }

Handler handler_for(const std::uint8_t *type) {
    const std::uint32_t tag = load_be32(type);
    for (const Dispatch &d : kHandlers)
        if (d.tag == tag)
            return d.handler;
    return handle_unknown;
}

bool read_chunk_header(const PngImage &img, std::uint8_t (&header)[kChunkHeaderBytes]) {
    return host_read_full(img, header, kChunkHeaderBytes);
}

// Whether the walk can step over the chunk to the next header. A length of 2^31 or more is a
// relative seek that goes backwards on a host taking the distance as signed (as Windows does),
// which would walk the same chunks for ever; and a chunk ending past the last 32-bit position
// would wrap around. Neither can end inside a file the plug-in addresses: the stream is cut.
bool can_step_over(const Chunk &chunk) {
    return chunk.length <= kLongestChunk &&
           std::uint64_t{chunk.dataPos} + chunk.length + kCrcBytes < KX_SEEK_FAILED;
}

// Whether the host's answer for a chunk's data position lies at or after `earliest`, the
// first byte the walk has not yet passed over. A host that answers 0 as fseek does, or any
// position short of it, would have the walk read the same chunks again and again.
bool makes_progress(const Chunk &chunk, std::uint64_t earliest) {
    return chunk.dataPos >= earliest;
}

} // namespace

std::vector<std::uint8_t> read_chunk_data(const PngImage &img, std::uint32_t length) {
    // Grow with what arrives: a chunk that claims gigabytes in a small file costs what the
    // file holds, at most twice over.
    constexpr std::uint32_t kFirstStep = 64 * 1024;
    std::vector<std::uint8_t> data;
    std::uint32_t have = 0;
    while (have < length) {
        const std::uint32_t step = std::min(length - have, std::max(kFirstStep, have));
        data.resize(std::size_t{have} + step);
        const std::uint32_t got = host_read(img, data.data() + have, step);
        have += got;
        if (got < step)
            break;
    }
    data.resize(have);
    return data;
}

Status read_header(PngImage &img) {
    std::uint8_t header[kChunkHeaderBytes];
    // Where the file stands once the first chunk header is read: the walk starts just past the
    // signature. 32-bit, as the seek that put it there computed it.
    const std::uint32_t pastSignature = img.startOffset + 8;
    std::uint64_t earliest = std::uint64_t{pastSignature} + kChunkHeaderBytes;
    if (!read_chunk_header(img, header))
        return record_error(ERR_READ, STATUS_READ_ERROR);
    if (std::memcmp(header, kSignatureHalf, sizeof kSignatureHalf) == 0) {
        if (!read_chunk_header(img, header))
            return record_error(ERR_READ, STATUS_READ_ERROR);
        earliest += kChunkHeaderBytes;
    }

    addOwnedOption(img.options, "EXTENSION", "PNG", OPTTYPE_TEXT, 0);

    ChunkOrder order;
    bool refused = false;
    while (!is_type(header + 4, "IEND")) {
        Chunk chunk;
        chunk.length = load_be32(header);
        std::memcpy(chunk.type, header + 4, 4);
        chunk.dataPos = host_tell(img);
        if (!order.allows(chunk))
            return bad_header();
        if (!makes_progress(chunk, earliest) || !can_step_over(chunk))
            return record_error(ERR_READ, STATUS_READ_ERROR);
        earliest = std::uint64_t{chunk.dataPos} + chunk.length + kCrcBytes + kChunkHeaderBytes;

        if (is_type(chunk.type, "IDAT")) {
            if (!order.seen_image_data())
                img.dataStart = chunk.dataPos - kChunkHeaderBytes;
            img.imageDataBytes += chunk.length; // held: the walk reads the header after it
        } else {
            bool ok = false;
            try {
                ok = handler_for(chunk.type)(img, chunk);
            } catch (const std::bad_alloc &) {
            }
            // The header's values were stored before its rows were sized: one PNG does not
            // allow is refused as such, even where its rows could not have been decoded; but
            // only once the next chunk header shows that the file did not end inside it.
            refused = is_type(chunk.type, "IHDR") && !header_values_allowed(img);
            if (!ok && !refused)
                return record_error(ERR_NO_MEMORY, STATUS_NO_ROOM);
        }
        order.note(chunk);

        host_seek(img, chunk.dataPos);
        host_skip(img, chunk.length + kCrcBytes);
        if (!read_chunk_header(img, header))
            return record_error(ERR_READ, STATUS_READ_ERROR);
        if (refused)
            return bad_header();
    }
    return order.complete(img) ? STATUS_OK : bad_header();
}

} // namespace kx
