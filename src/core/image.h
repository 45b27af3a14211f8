// PngImage: everything one image owns, in one zero-filled movable block whose handle is the
// host's ImageHandle. The record is locked only for the span of one entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/stream.h"
#include "kxpng.h"

namespace kx {

struct OptionStore;
struct RowDecoder; // rows/row_decoder.cpp

constexpr int kPassCount = 7;
constexpr std::uint32_t kStreamBufferSize = 32768; // inBuf, outBuf: parts of one block
constexpr std::uint32_t kPaletteBytes = 768;
// The row decoder's row blocks start at most this long and grow as completed rows need them:
// the header alone may claim rows of 256 MiB, which only image data that fills them should
// cost.
constexpr std::uint32_t kRowBlockStart = 65536;

// The fields keep the record's documented order, so they are grouped by comments rather than
// moved: each run is headed by the stage that sets it ("header" is header/, the image header
// and metadata chunks; "rows" is the row driver and the compressed-data reader in rows/;
// "lifecycle" is plugin/lifecycle.cpp; "DIB header" is rows/dib_header.cpp). The decoding
// state between the compressed data and a row (where the decoder stands, the inflated window,
// the row blocks, the kernels) is the row decoder's own, behind `rows`: the fields marked
// "unused" are those the documented layout gives that state, kept zero so that the fields
// after them stay where they are.
struct PngImage {
    // -- lifecycle: the host's file, set when the image is created --------------------------
    const char *fileName;      // the host's name, handed back to io->open on reopen
    HostFile file;             // 0 while the file is closed
    const HostIoTable *io;     // held, not copied
    std::uint32_t startOffset; // where the PNG signature begins
    std::uint32_t destStride;  // unused: a request's stride is an argument of its own
    // -- header -----------------------------------------------------------------------------
    std::uint32_t rowBytes;   // one filtered row of the full image, filter byte included
    std::uint32_t currentRow; // unused: the row decoder's (decoder_row)
    // -- header: the image header chunk and the palette -------------------------------------
    std::uint32_t width;                 // pixels
    std::uint32_t height;                // rows
    std::uint8_t bitDepth;               // bits per sample
    std::uint8_t colorType;              // PNG colour type 0, 2, 3, 4 or 6
    std::uint8_t compressionMethod;      // as the file states it
    std::uint8_t filterMethod;           // as the file states it
    std::uint8_t interlaceMethod;        // 0 none, 1 Adam7
    std::uint32_t bytesPerPixel;         // the unfilter distance, never 0
    std::uint32_t bitsPerPixel;          // bit depth times channels
    std::uint8_t palette[kPaletteBytes]; // red, green, blue triples in file order
    // -- header walk ------------------------------------------------------------------------
    std::uint32_t dataStart; // position of the first IDAT chunk's length field
    // -- rows: the compressed-data reader ---------------------------------------------------
    std::uint32_t nextChunkPos;             // the next chunk header to read image data from
    std::uint32_t chunkRemaining;           // bytes of the current IDAT chunk not read yet
    std::int32_t pass;                      // unused: the row decoder's
    std::uint32_t rowFill;                  // unused: the row decoder's
    std::uint8_t *destFirst;                // unused: a request's rows are found from its buffer
    std::uint8_t *destRow;                  // rows: the last request's buffer, told by address
                                            // only, never read or written through
    std::uint8_t *rowBuffer;                // unused: the row decoder's
    std::uint8_t *rowWrite;                 // unused: the row decoder's
    std::uint32_t passRowBytes[kPassCount]; // header: each pass's filtered row length, 0 if empty
    std::uint8_t *rowPair;                  // unused: the row decoder's
    std::uint32_t firstRow;       // rows: the first row the next request delivers; 32-bit so that
                                  // images of 65536 rows and more decode whole
    std::uint32_t endRow;         // unused: a request's end is its own
    std::uint32_t rowToggle;      // unused: the row decoder's
    InflateStream stream;         // the image data's stream as the row decoder sees it, whichever
                                  // backend inflates it: in over inBuf, out over outBuf
    void *inflaterState;          // the backend's state: kxinflate's, or zlib's z_stream, in the
                                  // stream block after outBuf; igzip's, a block of its own; null
                                  // when it could not be had
    std::uint8_t inflaterBackend; // which backend runs the stream, chosen when the image is
                                  // created
    std::uint8_t *inBuf;          // compressed bytes read from the file, kStreamBufferSize; the
                                  // start of the stream block (plugin/lifecycle.cpp)
    std::uint8_t *outBuf;         // inflated bytes, kStreamBufferSize, in the stream block: the
                                  // row decoder's window
    std::uint8_t *carryBuf;       // unused: waiting inflated bytes stay in outBuf
    std::uint32_t outConsumed;    // unused: the row decoder's
    std::uint8_t *curRow;         // unused: conversion and placement take their row
    std::uint8_t *prevRow;        // unused: the row decoder's
    std::uint8_t *srcPixel;       // unused
    std::uint8_t *dstPixel;       // unused
    // -- lifecycle --------------------------------------------------------------------------
    OptionStore *options; // the image's named metadata values; may be null
    // -- header: the physical pixel size, the background and the palette's size ------------
    std::uint32_t xPixelsPerUnit; // 0 without a pHYs chunk
    std::uint32_t yPixelsPerUnit;
    std::uint8_t physUnit;      // 1: the densities are per metre
    std::uint32_t background;   // 0x00RRGGBB; a palette index until the DIB header resolves it
    std::uint32_t paletteCount; // palette entries read
    // -- DIB header -------------------------------------------------------------------------
    bool backgroundResolved; // a palette index in `background` has become its colour
    RowDecoder *rows;        // made with the DIB header; null before
    // -- header walk: what the file holds of the image data --------------------------------
    std::uint64_t imageDataBytes; // the IDAT chunks' data bytes, each chunk followed by the
                                  // next chunk's header in the file
    // -- handles: marks a live record -------------------------------------------------------
    std::uintptr_t imageTag; // see plugin/image_handle.h
};

// The record lives in raw zero-filled memory: it must need no constructor or destructor.
static_assert(std::is_trivial_v<PngImage> && std::is_standard_layout_v<PngImage>);

// Whether a block of `bytes` has the record's size, as a handle's lock asks before it reads
// the record's tag (plugin/image_handle.h): a block may report a little more than was asked
// for it (Windows rounds sizes up). No other block of an image is made of such a size.
constexpr std::size_t kRecordSizeSlack = 16;
constexpr bool is_record_size(std::size_t bytes) {
    return bytes >= sizeof(PngImage) && bytes - sizeof(PngImage) < kRecordSizeSlack;
}

} // namespace kx
