// The zlib backend: zlib's own z_stream, with the reason of its damage, in the space the image
// keeps for it in its stream block; zlib's state and window are allocated through the
// plug-in's movable-memory callbacks. zlib's state points back at its z_stream, which stays
// where it was placed: the stream block stays locked for as long as it lives. Each step hands
// the image's stream fields to the z_stream and takes them back. A restart resets the stream
// rather than ending and initialising it again, so a rewound image keeps its window block.
// This is the one file of the plug-in that includes zlib.
#include <cstddef>
#include <cstdint>
#include <new>

#include <zlib.h>

#include "core/blocks.h"
#include "rows/inflater_backends.h"

namespace kx {
namespace {

struct ZlibInflater {
    z_stream zs;
    const char *damage; // zlib's words for the stream's damage; null while it has none
};

ZlibInflater *inflater_of(const PngImage &img) {
    return static_cast<ZlibInflater *>(img.inflaterState);
}

voidpf allocate(voidpf, uInt items, uInt size) {
    const std::uint64_t bytes = std::uint64_t{items} * size;
    if (bytes > 0xFFFFFFFFu)
        return Z_NULL;
    // zlib writes every byte of its state and window before it reads it: zero-filling them
    // would cost each small image a sweep of 39 KiB.
    return alloc_scratch_block(static_cast<std::size_t>(bytes));
}

void release(voidpf, voidpf address) { release_block(address); }

// Starts (or restarts) zlib's inflater with the plug-in's allocators. A start that fails leaves
// no state: each step then answers NoMemory.
void begin(ZlibInflater &z) {
    z.zs.zalloc = allocate;
    z.zs.zfree = release;
    z.zs.opaque = Z_NULL;
    z.damage = nullptr;
    inflateInit(&z.zs);
}

} // namespace

std::size_t zlib_backend_space_bytes() { return sizeof(ZlibInflater); }

void zlib_backend_start(PngImage &img, void *space) {
    if (inflater_of(img)) {
        zlib_backend_restart(img);
        return;
    }
    if (!space)
        return; // no state: each step answers NoMemory
    auto *z = new (space) ZlibInflater{};
    img.inflaterState = z;
    begin(*z);
}

void zlib_backend_restart(PngImage &img) {
    ZlibInflater *z = inflater_of(img);
    if (!z)
        return;
    z->damage = nullptr;
    if (z->zs.state == Z_NULL || inflateReset(&z->zs) != Z_OK) {
        inflateEnd(&z->zs);
        begin(*z);
    }
}

InflateStep zlib_backend_step(PngImage &img) {
    ZlibInflater *z = inflater_of(img);
    if (!z || z->zs.state == Z_NULL)
        return InflateStep::NoMemory; // the start could not allocate the state
    z_stream &zs = z->zs;
    InflateStream &stream = img.stream;
    zs.next_in = const_cast<Bytef *>(stream.nextIn);
    zs.avail_in = static_cast<uInt>(stream.availIn); // within one 32 KiB fill
    zs.next_out = stream.nextOut;
    zs.avail_out = static_cast<uInt>(stream.availOut);
    const int result = inflate(&zs, Z_PARTIAL_FLUSH);
    stream.totalIn += stream.availIn - zs.avail_in;
    stream.totalOut += stream.availOut - zs.avail_out;
    stream.nextIn = zs.next_in;
    stream.availIn = zs.avail_in;
    stream.nextOut = zs.next_out;
    stream.availOut = zs.avail_out;
    switch (result) {
    case Z_OK:
        return InflateStep::Progress;
    case Z_STREAM_END:
        return InflateStep::End;
    case Z_BUF_ERROR:
        return InflateStep::Stuck; // nothing moved: the driver gives room, so input is missing
    case Z_MEM_ERROR:
        return InflateStep::NoMemory; // the window, allocated on the first output
    default: // Z_DATA_ERROR; Z_NEED_DICT, which sets no message (PNG has no preset dictionary)
        z->damage = zs.msg ? zs.msg : zError(result);
        return InflateStep::Corrupt;
    }
}

const char *zlib_backend_damage(const PngImage &img) {
    const ZlibInflater *z = inflater_of(img);
    return z ? z->damage : nullptr;
}

// The z_stream goes with the stream block.
void zlib_backend_end(PngImage &img) {
    if (ZlibInflater *z = inflater_of(img))
        inflateEnd(&z->zs);
    img.inflaterState = nullptr;
}

} // namespace kx
