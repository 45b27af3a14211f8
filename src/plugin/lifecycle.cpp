// The life of an image: created with its header read, opened at its image data, closed with
// the image kept, freed. Every block the image owns is released on every failure path.
#include "plugin/lifecycle.h"

#include <cstring>

#include "core/blocks.h"
#include "core/host_io.h"
#include "header/walk.h"
#include "options/store.h"
#include "plugin/image_handle.h"
#include "rows/driver.h"
#include "rows/inflater.h"
#include "rows/row_decoder.h"

namespace kx {

namespace {

// Undoes a KXDLinit_image that cannot complete. The host learns from the status alone who
// closes its file: the plug-in does when memory ran out (6), as it must when the record itself
// cannot be had, and leaves it open on every other failure.
Status abandon_init(platform::MemHandle record, PngImage &img, ImageHandle *image, Status status) {
    if (status != STATUS_NO_ROOM)
        img.file = nullptr; // release_image closes only a file it still holds
    release_image(img);
    platform::mem_unlock(record);
    platform::mem_free(record);
    *image = nullptr;
    return status;
}

// The stream block: inBuf, outBuf and the inflater's space, one after the other, each followed
// by its gap (kPartGapBytes, none outside sanitizer builds). One block instead of three costs
// a small image two allocations and two releases fewer. Every byte of each part is written
// before it is read: inBuf by the reader, outBuf by the inflater, the space by the
// inflater's start.
struct StreamLayout {
    std::size_t outAt, spaceAt, bytes;
};

StreamLayout stream_layout(std::size_t spaceBytes) {
    constexpr std::size_t kAlign = 16; // the inflater's state holds 64-bit fields
    const std::size_t outAt = kStreamBufferSize + kPartGapBytes;
    const std::size_t outEnd = outAt + kStreamBufferSize + kPartGapBytes;
    const std::size_t spaceAt = (outEnd + kAlign - 1) & ~(kAlign - 1);
    return {outAt, spaceAt, spaceAt + spaceBytes};
}

// Allocates the stream block and starts the inflater in it; false when there is no memory.
bool start_stream(PngImage &img) {
    const std::size_t spaceBytes = inflater_space_bytes(img);
    const StreamLayout layout = stream_layout(spaceBytes);
    std::uint8_t *block = alloc_scratch_block(layout.bytes);
    if (!block)
        return false;
    img.inBuf = block;
    img.outBuf = block + layout.outAt;
    close_part_gap(img.inBuf + kStreamBufferSize);
    close_part_gap(img.outBuf + kStreamBufferSize);
    // A start that fails leaves an inflater whose first request fails for want of memory.
    inflater_start(img, spaceBytes ? block + layout.spaceAt : nullptr);
    return true;
}

// Ends the inflater, whose state may lie in the stream block, and then frees the block.
void end_stream(PngImage &img) {
    inflater_end(img);
    if (img.inBuf) {
        open_part_gap(img.inBuf + kStreamBufferSize);
        open_part_gap(img.outBuf + kStreamBufferSize);
    }
    img.outBuf = nullptr; // a part of the block at inBuf
    release_block(img.inBuf);
}

} // namespace

Status init_image(const char *fileName, ImageHandle *image, HostFile file,
                  std::uint32_t startOffset, const HostIoTable *io) {
    io->seek(file, startOffset + 8, KX_SEEK_SET);

    platform::MemHandle record = platform::mem_alloc(platform::MEM_MOVEABLE | platform::MEM_ZEROINIT |
                                                         platform::MEM_DDESHARE,
                                                     sizeof(PngImage));
    *image = record;
    auto *img = record ? static_cast<PngImage *>(platform::mem_lock(record)) : nullptr;
    if (!img) {
        platform::mem_free(record);
        *image = nullptr;
        io->close(file);
        return record_error(ERR_NO_MEMORY, STATUS_NO_ROOM);
    }

    img->io = io;
    img->fileName = fileName;
    img->file = file;
    img->startOffset = startOffset;
    img->options = createOptionStore();

    const Status header = read_header(*img);
    if (header != STATUS_OK)
        return abandon_init(record, *img, image, header);

    if (!start_stream(*img))
        return abandon_init(record, *img, image, record_error(ERR_NO_MEMORY, STATUS_NO_ROOM));

    stamp_image(*img);
    platform::mem_unlock(record);
    return STATUS_OK;
}

Status open_image(PngImage &img) {
    const bool reopened = !img.file;
    if (reopened) {
        if (img.io->open(img.fileName, 0, &img.file) != 1) {
            img.file = nullptr;
            return record_error(ERR_OPEN, STATUS_OPEN_ERROR);
        }
    }
    // The reader finds its chunks by position; a host that does not report the file where it
    // was asked to be (an fseek-like 0, or any other place) has lost it, and is told so. The
    // image stays usable: every chunk read seeks again.
    const bool placed = (reopened ? host_seek_to(img, img.startOffset) : true) &&
                        host_seek_to(img, img.dataStart);
    if (img.nextChunkPos == 0)
        start_at_image_data(img);
    img.chunkRemaining = 0;
    return placed ? STATUS_OK : record_error(ERR_READ, STATUS_READ_ERROR);
}

Status close_keep(PngImage &img) {
    if (img.file) {
        img.io->close(img.file);
        img.file = nullptr;
    }
    rewind_decoder(img);
    return STATUS_OK;
}

void release_image(PngImage &img) {
    if (img.file) {
        img.io->close(img.file);
        img.file = nullptr;
    }
    if (img.options) {
        destroyOptionStore(img.options);
        img.options = nullptr;
    }
    release_row_decoder(img);
    end_stream(img);
}

} // namespace kx
