// PngImage: everything one image owns, in one zero-filled movable block whose handle is the
// host's ImageHandle. The record is locked only for the span of one entry point.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/stream.h"
#include "kxpng.h"

namespace kx {

struct OptionStore;

constexpr int kPassCount = 7;
constexpr std::uint32_t kStreamBufferSize = 32768; // inBuf, outBuf: parts of one block
constexpr std::uint32_t kPaletteBytes = 768;
// rowPair and rowBuffer start at most this long and grow as completed rows need them: the
// header alone may claim rows of 256 MiB, which only image data that fills them should cost.
constexpr std::uint32_t kRowBlockStart = 65536;

// The fields keep the record's documented order, so they are grouped by comments rather than
// moved: each run is headed by the stage that sets it ("header" is header/, the image header
// and metadata chunks; "rows" is the row driver and its inflater in rows/; "lifecycle" is
// plugin/lifecycle.cpp; "DIB header" is rows/dib_header.cpp). "Layout only" marks a field that
// nothing reads: it is kept so that the fields after it stay where they are.
struct PngImage {
    // -- lifecycle: the host's file, set when the image is created --------------------------
    const char *fileName;      // the host's name, handed back to io->open on reopen
    HostFile file;             // 0 while the file is closed
    const HostIoTable *io;     // held, not copied
    std::uint32_t startOffset; // where the PNG signature begins
    // -- rows: the request in progress ------------------------------------------------------
    std::uint32_t destStride; // layout only: the request's stride, written and never read
    // -- header -----------------------------------------------------------------------------
    std::uint32_t rowBytes; // one filtered row of the full image, filter byte included
    // -- rows -------------------------------------------------------------------------------
    std::uint32_t currentRow; // the next image row to complete (a full-image row when interlaced)
    // -- header: the image header chunk and the palette -------------------------------------
    std::uint32_t width;            // pixels
    std::uint32_t height;           // rows
    std::uint8_t bitDepth;          // bits per sample
    std::uint8_t colorType;         // PNG colour type 0, 2, 3, 4 or 6 (others are kept as read)
    std::uint8_t compressionMethod; // as the file states it
    std::uint8_t filterMethod;      // as the file states it
    std::uint8_t interlaceMethod;   // 0 none, 1 Adam7
    std::uint32_t bytesPerPixel;    // the unfilter distance, never 0
    std::uint32_t bitsPerPixel;     // bit depth times channels
    std::uint8_t palette[kPaletteBytes]; // red, green, blue triples in file order
    // -- header walk ------------------------------------------------------------------------
    std::uint32_t dataStart; // position of the first IDAT chunk's length field
    // -- rows: the compressed-data reader, the row assembler and the inflater ---------------
    std::uint32_t nextChunkPos;   // the next chunk header to read image data from
    std::uint32_t chunkRemaining; // bytes of the current IDAT chunk not read yet
    std::int32_t pass;            // the Adam7 pass, 0 without interlace; kPassCount when done
    std::uint32_t rowFill;        // bytes of the current filtered row gathered in rowBuffer
    std::uint8_t *destFirst; // layout only: the request's first buffer row, which nothing needs
    std::uint8_t *destRow;   // the buffer row that receives the row being delivered, or null
    std::uint8_t *rowBuffer; // gathers one filtered row; rowBufferBytes long so far
    std::uint8_t *rowWrite;  // layout only: rowBuffer + rowFill, kept but never read
    std::uint32_t passRowBytes[kPassCount]; // header: each pass's filtered row length, 0 if empty
    std::uint8_t *rowPair;        // current and previous unfiltered row, rowPairHalf bytes each
    std::uint32_t firstRow;       // first row to deliver; 32-bit so that images of 65536 rows and
                                  // more decode whole
    std::uint32_t endRow;         // the row at which the current request stops (exclusive)
    std::uint32_t rowToggle;      // which half of rowPair holds the current row
    InflateStream stream;         // the image data's stream, whichever backend inflates it: in over
                                  // inBuf, out over outBuf
    void *inflaterState;          // the backend's state: kxinflate's lies in the stream block after
                                  // outBuf, zlib's and igzip's are blocks of their own; null when
                                  // it could not be had
    std::uint8_t inflaterBackend; // which backend runs the stream, chosen when the image is
                                  // created
    std::uint8_t *inBuf;          // compressed bytes read from the file, kStreamBufferSize; the
                                  // start of the stream block (plugin/lifecycle.cpp)
    std::uint8_t *outBuf;         // inflated bytes, kStreamBufferSize, in the stream block
    std::uint8_t *carryBuf;       // layout only: never allocated (waiting bytes stay in outBuf)
    std::uint32_t outConsumed;    // stream.totalOut as far as the row assembler has taken it
    std::uint8_t *curRow;         // the current unfiltered row, a half of rowPair
    std::uint8_t *prevRow;        // the row above it, the other half
    std::uint8_t *srcPixel;       // layout only: never used
    std::uint8_t *dstPixel;       // layout only: never used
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
    // -- rows: how far the row blocks have grown --------------------------------------------
    std::uint32_t rowPairHalf;    // bytes of each half of rowPair, at most rowBytes
    std::uint32_t rowBufferBytes; // bytes of rowBuffer, at most rowBytes
    std::uint8_t *rowSpare;       // the middle rows of rows unfiltered together, each
                                  // rowSpareRow bytes; made with the row blocks where rows
                                  // can go more than two together (failing that, by the
                                  // first run that needs it), else null
    std::uint32_t rowSpareRow;    // at most rowBytes
    // -- rows: how the image data ended, if it has ------------------------------------------
    std::uint8_t streamEnd; // kept until a rewind, so later requests meet the same end
    // -- handles: marks a live record -------------------------------------------------------
    std::uintptr_t imageTag; // see plugin/image_handle.h
};

// The record lives in raw zero-filled memory: it must need no constructor or destructor.
static_assert(std::is_trivial_v<PngImage> && std::is_standard_layout_v<PngImage>);

} // namespace kx
