// The zlib backend: the stream is zlib's own z_stream, its state and window allocated through
// the plug-in's movable-memory callbacks. A restart resets the stream rather than ending and
// initialising it again, so a rewound image keeps its window block.
#include "core/zalloc.h"
#include "rows/inflater_backends.h"


namespace kx {

void zlib_inflater_start(PngImage &img) {
    inflater_begin(img.zs); // a failed start leaves no state: inflate() then refuses each call
}

void zlib_inflater_restart(PngImage &img) {
    if (img.zs.state == Z_NULL || inflateReset(&img.zs) != Z_OK) {
        inflateEnd(&img.zs);
        inflater_begin(img.zs);
    }
}

InflateStep zlib_inflater_step(PngImage &img) {
    switch (inflate(&img.zs, Z_PARTIAL_FLUSH)) {
    case Z_OK:
        return InflateStep::Progress;
    case Z_STREAM_END:
        return InflateStep::End;
    default:
        return InflateStep::Stuck; // Z_BUF_ERROR (nothing moved), or a data or state error
    }
}

void zlib_inflater_end(PngImage &img) { inflateEnd(&img.zs); }

} // namespace kx
