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
    img->rowToggle = 1;
    img->options = createOptionStore();

    const Status header = read_header(*img);
    if (header != STATUS_OK)
        return abandon_init(record, *img, image, header);

    // Waiting inflated bytes are used where they lie in outBuf, so no spare block is needed
    // to move them: carryBuf stays null. Both buffers are filled before anything reads them.
    img->inBuf = alloc_scratch_block(kStreamBufferSize);
    img->outBuf = alloc_scratch_block(kStreamBufferSize);
    if (!img->inBuf || !img->outBuf)
        return abandon_init(record, *img, image, record_error(ERR_NO_MEMORY, STATUS_NO_ROOM));

    inflater_start(*img); // a failed start fails the first request for want of memory
    img->outConsumed = 0;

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
    release_block(img.rowBuffer);
    release_block(img.rowPair);
    release_block(img.inBuf);
    release_block(img.outBuf);
    inflater_end(img);
}

} // namespace kx
