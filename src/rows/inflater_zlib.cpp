// The zlib backend: the stream is zlib's own z_stream, its state and window allocated through
// the plug-in's movable-memory callbacks. A restart resets the stream rather than ending and
// initialising it again, so a rewound image keeps its window block.
#include "core/zalloc.h"
#include "rows/inflater_backends.h"

namespace kx {
namespace {

// Starts (or restarts) zlib's inflater with the plug-in's allocators.
int inflater_begin(z_stream &zs) {
    zs.zalloc = global_zalloc;
    zs.zfree = global_zfree;
    zs.opaque = Z_NULL;
    return inflateInit(&zs);
}

} // namespace

void zlib_backend_start(PngImage &img) {
    inflater_begin(img.zs); // a failed start leaves no state: inflate() then refuses each call
}

void zlib_backend_restart(PngImage &img) {
    if (img.zs.state == Z_NULL || inflateReset(&img.zs) != Z_OK) {
        inflateEnd(&img.zs);
        inflater_begin(img.zs);
    }
}

InflateStep zlib_backend_step(PngImage &img) {
    if (img.zs.state == Z_NULL)
        return InflateStep::NoMemory; // the start could not allocate the state
    switch (inflate(&img.zs, Z_PARTIAL_FLUSH)) {
    case Z_OK:
        return InflateStep::Progress;
    case Z_STREAM_END:
        return InflateStep::End;
    case Z_BUF_ERROR:
        return InflateStep::Stuck; // nothing moved: the driver gives room, so input is missing
    case Z_MEM_ERROR:
        return InflateStep::NoMemory; // the window, allocated on the first output
    default:
        return InflateStep::Corrupt; // Z_DATA_ERROR, Z_NEED_DICT (PNG has no preset dictionary)
    }
}

void zlib_backend_end(PngImage &img) { inflateEnd(&img.zs); }

} // namespace kx
