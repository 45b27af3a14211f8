// PngImage: everything one image owns, in one zero-filled movable block whose handle is the
// host's ImageHandle. The record is locked only for the span of one entry point.
#pragma once

#include <cstdint>
#include <type_traits>

#include <zlib.h>

#include "kxpng.h"

namespace kx {

struct OptionStore;

constexpr int kPassCount = 7;
constexpr std::uint32_t kStreamBufferSize = 32768; // inBuf, outBuf
constexpr std::uint32_t kPaletteBytes = 768;
// rowPair and rowBuffer start at most this long and grow as completed rows need them: the
// header alone may claim rows of 256 MiB, which only image data that fills them should cost.
constexpr std::uint32_t kRowBlockStart = 65536;

struct PngImage {
    const char *fileName;     // the host's name, handed back to io->open on reopen
    HostFile file;            // 0 while the file is closed
    const HostIoTable *io;    // held, not copied
    std::uint32_t startOffset; // where the PNG signature begins
    std::uint32_t destStride;
    std::uint32_t rowBytes; // one filtered row of the full image, filter byte included
    std::uint32_t currentRow;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bitDepth;
    std::uint8_t colorType;
    std::uint8_t compressionMethod;
    std::uint8_t filterMethod;
    std::uint8_t interlaceMethod;
    std::uint32_t bytesPerPixel; // the unfilter distance, never 0
    std::uint32_t bitsPerPixel;
    std::uint8_t palette[kPaletteBytes];
    std::uint32_t dataStart; // position of the first IDAT chunk's length field
    std::uint32_t nextChunkPos;
    std::uint32_t chunkRemaining;
    std::int32_t pass;
    std::uint32_t rowFill;
    std::uint8_t *destFirst;
    std::uint8_t *destRow;
    std::uint8_t *rowBuffer; // gathers one filtered row; rowBufferBytes long so far
    std::uint8_t *rowWrite;
    std::uint32_t passRowBytes[kPassCount];
    std::uint8_t *rowPair; // current and previous unfiltered row, rowPairHalf bytes each
    std::uint32_t firstRow; // 32-bit so that images of 65536 rows and more decode whole
    std::uint32_t endRow;
    std::uint32_t rowToggle;
    z_stream zs;            // the stream as the row driver sees it, whichever inflater runs it
    void *inflaterState;    // a block of the inflater's own, when its backend keeps one
    std::uint8_t inflaterBackend; // which backend runs zs, chosen when the image is created
    std::uint8_t inflaterStopped; // the stream ended or failed (a backend without zlib's own
                                  // memory of it keeps it here)
    std::uint8_t *inBuf;
    std::uint8_t *outBuf;
    std::uint8_t *carryBuf; // never allocated: waiting bytes stay where they were inflated
    std::uint32_t outConsumed;
    std::uint8_t *curRow;
    std::uint8_t *prevRow;
    std::uint8_t *srcPixel;
    std::uint8_t *dstPixel;
    OptionStore *options;
    std::uint32_t xPixelsPerUnit;
    std::uint32_t yPixelsPerUnit;
    std::uint8_t physUnit;
    std::uint32_t background;
    std::uint32_t paletteCount;
    bool backgroundResolved; // a palette index in `background` has become its colour
    std::uint32_t rowPairHalf;    // bytes of each half of rowPair, at most rowBytes
    std::uint32_t rowBufferBytes; // bytes of rowBuffer, at most rowBytes
    std::uintptr_t imageTag; // marks a live record: see plugin/image_handle.h
};

// The record lives in raw zero-filled memory: it must need no constructor or destructor.
static_assert(std::is_trivial_v<PngImage> && std::is_standard_layout_v<PngImage>);

} // namespace kx
