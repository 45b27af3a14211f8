// The exported entry points. Each one traces, locks its image, calls into the subsystem and
// unlocks again; nothing thrown inside ever crosses into the host.
#include <cstring>

#include "core/image.h"
#include "core/status.h"
#include "kxpng.h"
#include "options/queries.h"
#include "platform/platform.h"
#include "plugin/image_handle.h"
#include "plugin/lifecycle.h"
#include "plugin/trace.h"
#include "rows/dib_header.h"
#include "rows/driver.h"

namespace kx {
namespace {

// The C interface a host calls: image calls turn a handle into a locked PngImage for the length of
// one call, hand the work to the lifecycle, row, header or option code, and return its status
// number. KXDLinit_image produces the handle the others take, and KXDLclose_image ends its life.
// Calls that take no handle answer from constants, their arguments or the error slot.
constexpr unsigned char kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr char kVersionText[] = "PNG File Reader V1.0";

// Runs `body` on the locked record of `image`. A handle that does not lock is refused with
// error 4 before anything is touched; `onThrow` is the status for a failure that escaped.
template <typename Body> Status with_image(ImageHandle image, Status onThrow, Body &&body) {
    PngImage *img = lock_image(image);
    if (!img)
        return record_error(ERR_BAD_HANDLE, STATUS_BAD_HANDLE);
    // The status starts as onThrow because a throwing body never completes the assignment below;
    // the empty catch then leaves this value to be returned.
    Status status = onThrow;
    try {
        status = body(*img);
    } catch (...) {
    }
    // Reached after a normal return and after a throw alike, so the one lock taken by lock_image
    // is always given back.
    platform::mem_unlock(image);
    return status;
}

// Bits 16 to 31 of an address, paired with low16 for the trace: 0x12345678 gives 0x1234 and
// 0x5678. On a 64-bit build the bits above 31 are dropped.
std::uint32_t high16(const void *p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) >> 16) & 0xFFFFu;
}
std::uint32_t low16(const void *p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)) & 0xFFFFu;
}

} // namespace
} // namespace kx

using namespace kx;

extern "C" {

KXPNG_EXPORT int32_t KXAPI KXDLset_ext(ImageHandle image, const char *text) {
    // Neither argument is examined beyond this trace, so the call succeeds for any handle.
    trace(kTraceLevel, "\t%s-->set_ext(%d,%s)", kSourceName, image, text);
    return STATUS_OK;
}

KXPNG_EXPORT int32_t KXAPI KXDLinit_image(const char *fileName, ImageHandle *image, HostFile file,
                                          uint32_t startOffset, void *reserved,
                                          const HostIoTable *io) {
    (void)reserved;
    // with_image cannot serve here, as there is no handle to lock until init_image has made one.
    try {
        return init_image(fileName, image, file, startOffset, io);
    } catch (...) {
        return record_error(ERR_NO_MEMORY, STATUS_NO_ROOM);
    }
}

KXPNG_EXPORT int32_t KXAPI KXDLclose_image(ImageHandle image) {
    trace(kTraceLevel, "\t%s-->close_image(%d)", kSourceName, image);
    // Locked by hand because with_image would unlock after its body, and here the block must be
    // freed after the unlock.
    PngImage *img = lock_image(image);
    if (!img)
        return record_error(ERR_BAD_HANDLE, STATUS_BAD_HANDLE);
    // The order matters: releasing and unstamping both go through the locked record, so the unlock
    // and the free come last.
    release_image(*img);
    unstamp_image(*img);
    platform::mem_unlock(image);
    platform::mem_free(image);
    return STATUS_OK;
}

KXPNG_EXPORT int32_t KXAPI KXDLopen(ImageHandle image) {
    return with_image(image, STATUS_OPEN_ERROR, [](PngImage &img) { return open_image(img); });
}

KXPNG_EXPORT int32_t KXAPI KXDLclose_keep(ImageHandle image) {
    trace(kTraceLevel, "\t%s-->close_keep(%d)", kSourceName, image);
    return with_image(image, STATUS_OK, [](PngImage &img) { return close_keep(img); });
}

KXPNG_EXPORT int32_t KXAPI KXDLread_rows(ImageHandle image, void *buffer, uint32_t rows,
                                         uint32_t stride, uint32_t sourceOffset, void *reserved) {
    trace(kTraceLevel, "\t%s-->%s(%d, %x:%x, %u, %u, %u, %x:%x)", kSourceName, "read_rows", image,
          high16(buffer), low16(buffer), rows, stride, sourceOffset, high16(reserved),
          low16(reserved));
    return with_image(image, STATUS_OK, [&](PngImage &img) {
        return read_rows(img, static_cast<std::uint8_t *>(buffer), rows, stride, sourceOffset);
    });
}

KXPNG_EXPORT int32_t KXAPI KXDLset_row(ImageHandle image, uint32_t row) {
    trace(kTraceLevel, "\t%s-->set_row(%d,%d)", kSourceName, image, row);
    return with_image(image, STATUS_OK, [&](PngImage &img) { return set_row(img, row); });
}

KXPNG_EXPORT int32_t KXAPI KXDLbuildDIBhead(ImageHandle image, void *imageInfo) {
    trace(kTraceLevel, "\t%s-->buildDIBhead(%d)", kSourceName, image);
    // An exception while the header is built is reported as running out of memory.
    return with_image(image, STATUS_NO_ROOM,
                      [&](PngImage &img) { return build_dib_head(img, imageInfo); });
}

KXPNG_EXPORT int32_t KXAPI KXDLprint(void) { return STATUS_NOT_AVAILABLE; }

KXPNG_EXPORT int32_t KXAPI KXDLrender(void) { return 0; }

KXPNG_EXPORT int32_t KXAPI KXDLerror_string(char *buffer, int32_t size) {
    // The result can be ignored: load_string refuses a null buffer or a size below 1, and an id
    // without a string leaves an empty text. On Windows the slot belongs to the calling thread, so
    // the host must ask on the thread whose error it wants.
    platform::load_string(static_cast<unsigned>(platform::error_slot_get()), buffer, size);
    return STATUS_OK;
}

// The text is static; the host must not free it.
KXPNG_EXPORT const char *KXAPI KXDLget_ver(void) { return kVersionText; }

KXPNG_EXPORT int32_t KXAPI KXDLimg_name(ImageHandle image) {
    // The empty body makes this a pure check of the handle.
    return with_image(image, STATUS_OK, [](PngImage &) { return STATUS_OK; });
}

KXPNG_EXPORT int32_t KXAPI KXDLescape(void) { return STATUS_NOT_PERFORMED; }

KXPNG_EXPORT int32_t KXAPI KXDLverify_img(const void *bytes) {
    // Gives 1 or 0 rather than a status. A non-null pointer must have eight readable bytes behind
    // it.
    return bytes && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0 ? 1 : 0;
}

KXPNG_EXPORT int32_t KXAPI KXDLOptionNames(ImageHandle image, char *buffer, uint32_t *size) {
    return with_image(image, STATUS_NO_ROOM,
                      [&](PngImage &img) { return option_names(img, buffer, size); });
}

KXPNG_EXPORT int32_t KXAPI KXDLOptionValue(ImageHandle image, const char *name, void *buffer,
                                           uint32_t *typeOut, uint32_t *size) {
    return with_image(image, STATUS_NO_ROOM,
                      [&](PngImage &img) { return option_value(img, name, buffer, typeOut, size); });
}

} // extern "C"
