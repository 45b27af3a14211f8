// The life of an image: created with its header read, opened at its image data, closed with
// the image kept, freed. Every block the image owns is released on every failure path.
#include "plugin/lifecycle.h"

#include <cstring>

#include "header/walk.h"
#include "inflate/inflate.h"
#include "options/store.h"
#include "plugin/blocks.h"
#include "plugin/host_io.h"
#include "rows/driver.h"
#include "rows/inflater.h"

namespace kx {

voidpf global_zalloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    const std::uint64_t bytes = std::uint64_t{items} * size;
    if (bytes > 0xFFFFFFFFu)
        return Z_NULL;
    // zlib writes every byte of its state and window before it reads it: zero-filling them
    // would cost each small image a sweep of 39 KiB.
    return alloc_locked_scratch(static_cast<std::size_t>(bytes));
}

void global_zfree(voidpf opaque, voidpf address) {
    (void)opaque;
    free_locked_block(address);
}

namespace {
void *allocate_inflate_block(void *, std::size_t bytes) { return alloc_locked_scratch(bytes); }
void release_inflate_block(void *, void *block) { free_locked_block(block); }
} // namespace

// Its state is written before it is read, like zlib's: scratch blocks, not zero-filled.
constexpr infl::Allocator kInflateBlocks{allocate_inflate_block, release_inflate_block, nullptr};

int inflater_begin(z_stream &zs) {
    zs.zalloc = global_zalloc;
    zs.zfree = global_zfree;
    zs.opaque = Z_NULL;
    return inflateInit(&zs);
}

namespace {

// Undoes a KXDLinit_image that cannot complete: the host's file stays open.
Status abandon_init(platform::MemHandle record, PngImage &img, ImageHandle *image, Status status) {
    img.file = nullptr;
    release_image(img);
    platform::mem_unlock(record);
    platform::mem_free(record);
    *image = nullptr;
    return status;
}

} // namespace

Status init_image(const char *fileName, ImageHandle *image, HostFile file,
                  std::uint32_t startOffset, const HostIoTable *io) {
    io->seek(file, startOffset + 8, KX_SEEK_SET);

    platform::MemHandle record = platform::mem_alloc(
        platform::MEM_MOVEABLE | platform::MEM_ZEROINIT | platform::MEM_DDESHARE, sizeof(PngImage));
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
    img->rowToggle = 1;
    img->options = createOptionStore();

    const Status header = read_header(*img);
    if (header != STATUS_OK)
        return abandon_init(record, *img, image, header);

    // Waiting inflated bytes are used where they lie in outBuf, so no spare block is needed
    // to move them: carryBuf stays null. Both buffers are filled before anything reads them.
    img->inBuf = alloc_locked_scratch(kStreamBufferSize);
    img->outBuf = alloc_locked_scratch(kStreamBufferSize);
    if (!img->inBuf || !img->outBuf)
        return abandon_init(record, *img, image, record_error(ERR_NO_MEMORY, STATUS_NO_ROOM));

    inflater_start(*img); // a failed start ends the first request quietly
    img->outConsumed = 0;

    platform::mem_unlock(record);
    return STATUS_OK;
}

Status open_image(PngImage &img) {
    if (!img.file) {
        if (img.io->open(img.fileName, 0, &img.file) != 1) {
            img.file = nullptr;
            return record_error(ERR_OPEN, STATUS_OPEN_ERROR);
        }
        host_seek(img, img.startOffset);
    }
    host_seek(img, img.dataStart);
    if (img.nextChunkPos == 0)
        img.nextChunkPos = img.dataStart;
    img.chunkRemaining = 0;
    return STATUS_OK;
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
    release_block(img.rowBuffer);
    release_block(img.rowPair);
    release_block(img.inBuf);
    release_block(img.outBuf);
    inflater_end(img);
}

} // namespace kx
