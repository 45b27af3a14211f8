// The row driver: a request inflates image data in 32 KiB fills, cuts it into filtered rows,
// unfilters each into one half of rowPair (runs of Average or Paeth rows several at once) and
// converts or places it straight into the host's buffer. Data that ends early or is damaged
// ends the request with every row decoded before the damage delivered (hosts show partial
// images), and the request reports it.
//
// A request may stop in the middle of a fill, so the driver's state between requests is the
// inflated window and where the row assembler stands in it:
// - The window is outBuf up to stream.nextOut: the bytes of the current fill. stream.availOut never
//   reaches past outBuf's end.
// - outConsumed is stream.totalOut (in 32 bits) as far as the row assembler has taken it. The
//   bytes not taken yet, waiting_bytes(), are always the last ones of the window, ending at
//   stream.nextOut; they stay there for the next request, and no inflate step runs while any
//   wait. When none wait, the fill is empty: stream.nextOut is outBuf.
// - rowFill counts the bytes of the current filtered row gathered in rowBuffer (a row cut by
//   the end of a fill); it never exceeds that row's length, current_row_length(), except once
//   the driver has given up (pass is kPassCount). While bytes wait, the gathered row is either
//   empty or complete: a request stops only at a row's end.
// - pass runs from 0 to kPassCount (every pass done, or decoding given up); an image without
//   interlace has only pass 0. currentRow is the next row to complete, a full-image row in an
//   interlaced image; a request delivers rows from firstRow up to endRow (exclusive).
// - curRow and prevRow, once a row is unfiltered, are the two halves of rowPair, curRow the
//   one rowToggle names. Within a request curRow may also be a row of rowSpare (Average or
//   Paeth rows unfiltered together) or a row of filter type None in the data, delivered from
//   there; the row after either is taken in the same request, so a request never ends on one.
// check_window() tests these in builds with assertions (the sanitizer stage's among them).
#include "rows/driver.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/adam7.h"
#include "core/blocks.h"
#include "core/byte_order.h"
#include "core/host_io.h"
#include "core/status.h"
#include "rows/convert.h"
#include "rows/inflater.h"
#include "rows/interlace.h"
#include "rows/unfilter.h"

namespace kx {
namespace {

// How the image data ended for the decoder (PngImage::streamEnd). Open until a step ends the
// stream; then kept until a rewind, so every later request meets the same end.
enum : std::uint8_t {
    kStreamOpen = 0,
    kStreamComplete, // the zlib stream ended whole, its checksum verified
    kStreamBroken,   // the data stopped short of the stream's end, or is not a valid stream
    kStreamNoMemory, // the inflater's memory, or a longer row's, could not be had
};

// The buffer of the request in progress. Rows are found by their distance from the request's
// first row, so no write can leave the `rows` rows the host passed. Rows of stride 0 have no
// byte to receive: they are decoded and dropped, at no cost per pixel.
struct Request {
    std::uint8_t *buffer;
    std::uint32_t rows;
    std::uint32_t stride;
    std::uint32_t sourceOffset;

    std::uint8_t *row_for(const PngImage &img, std::uint32_t imageRow) const {
        const std::uint32_t k = imageRow - img.firstRow;
        if (!buffer || stride == 0 || imageRow < img.firstRow || k >= rows)
            return nullptr;
        return buffer + std::size_t{rows - 1 - k} * stride;
    }
};

std::uint32_t current_row_length(const PngImage &img) {
    return img.pass < kPassCount ? img.passRowBytes[img.pass] : 0;
}

bool is_interlaced(const PngImage &img) { return img.interlaceMethod != 0; }

// Every row of the image is decoded: what the stream holds beyond them is not image data.
bool image_complete(const PngImage &img) {
    return is_interlaced(img) ? img.pass >= kPassCount : img.currentRow >= img.height;
}

// Only as much as rows have used: the halves grow with them.
void clear_row_pair(PngImage &img) {
    if (img.rowPair)
        std::memset(img.rowPair, 0, std::size_t{img.rowPairHalf} * 2);
}

// The row blocks start short of long rows and grow as image data completes them, so a header
// that claims huge rows costs only what its data fills. Both keep what they hold.
bool reserve_row_buffer(PngImage &img, std::uint32_t bytes, std::uint32_t rowLength) {
    if (bytes <= img.rowBufferBytes)
        return true;
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(rowLength, std::max<std::uint64_t>(bytes, 2ull * img.rowBufferBytes)));
    std::uint8_t *grown = alloc_zeroed_block(want);
    if (!grown)
        return false;
    std::memcpy(grown, img.rowBuffer, std::min(img.rowFill, img.rowBufferBytes));
    release_block(img.rowBuffer);
    img.rowBuffer = grown;
    img.rowBufferBytes = want;
    return true;
}

bool reserve_row_pair(PngImage &img, std::uint32_t half) {
    if (half <= img.rowPairHalf)
        return true;
    std::uint8_t *grown = alloc_zeroed_block(std::size_t{half} * 2);
    if (!grown)
        return false;
    std::memcpy(grown, img.rowPair, img.rowPairHalf);
    std::memcpy(grown + half, img.rowPair + img.rowPairHalf, img.rowPairHalf);
    release_block(img.rowPair);
    img.rowPair = grown;
    img.rowPairHalf = half;
    return true;
}

// From `pass` on, the first pass that holds pixels; kPassCount when none is left.
void skip_empty_passes(PngImage &img) {
    while (img.pass < kPassCount && img.passRowBytes[img.pass] == 0)
        ++img.pass;
}

// The next IDAT chunk's header, at nextChunkPos; false when the image data ends there. Each
// chunk must begin past the one before: a host that reports its data where the header was read
// or earlier (a seek answering 0 as fseek does) ends the data instead of having the same
// zero-length chunks read for ever. A chunk whose end no 32-bit position reaches is the last.
bool next_idat_chunk(PngImage &img) {
    std::uint8_t header[8];
    host_seek(img, img.nextChunkPos);
    if (!host_read_full(img, header, sizeof header) || std::memcmp(header + 4, "IDAT", 4) != 0)
        return false;
    const std::uint32_t dataPos = host_tell(img);
    if (dataPos == KX_SEEK_FAILED ||
        std::uint64_t{dataPos} < std::uint64_t{img.nextChunkPos} + sizeof header)
        return false;
    img.chunkRemaining = load_be32(header);
    const std::uint64_t next = std::uint64_t{dataPos} + img.chunkRemaining + 4; // past the CRC
    img.nextChunkPos = next < KX_SEEK_FAILED ? static_cast<std::uint32_t>(next) : KX_SEEK_FAILED;
    return true;
}

// Bytes of image data, in file order, from the IDAT chunks from nextChunkPos on.
int read_idat(PngImage &img, std::uint8_t *dest, std::uint32_t count) {
    std::uint32_t placed = 0;
    while (placed < count) {
        if (img.chunkRemaining == 0) {
            if (img.nextChunkPos == KX_SEEK_FAILED || !next_idat_chunk(img))
                break;
            continue;
        }
        const std::uint32_t want = std::min(count - placed, img.chunkRemaining);
        const std::uint32_t got = host_read(img, dest + placed, want);
        if (got == 0)
            break;
        placed += got;
        img.chunkRemaining -= got;
    }
    return placed ? static_cast<int>(placed) : -1;
}

// Bytes inflated but not yet handed to the row assembler: always the last ones out, so they
// end at next_out. They stay where they were inflated until a later request uses them: no
// inflate call happens while any wait.
std::uint32_t waiting_bytes(const PngImage &img) {
    return static_cast<std::uint32_t>(img.stream.totalOut) - img.outConsumed;
}

std::uint8_t *waiting_data(const PngImage &img) { return img.stream.nextOut - waiting_bytes(img); }

void keep_waiting_bytes(PngImage &img, std::uint32_t count) {
    img.outConsumed = static_cast<std::uint32_t>(img.stream.totalOut) - count;
}

// The halves of rowPair: the one rowToggle names holds the current row, the other the row
// above it.
std::uint8_t *current_half(const PngImage &img) {
    return img.rowToggle ? img.rowPair : img.rowPair + img.rowPairHalf;
}

std::uint8_t *other_half(const PngImage &img) {
    return img.rowToggle ? img.rowPair + img.rowPairHalf : img.rowPair;
}

// The invariants stated at the top of this file; nothing in builds without assertions.
void check_window([[maybe_unused]] const PngImage &img) {
#if !defined(NDEBUG)
    const std::uint8_t *end = img.outBuf + kStreamBufferSize;
    const std::uint32_t waiting = waiting_bytes(img);
    const std::uint32_t length = current_row_length(img);
    assert(img.pass >= 0 && img.pass <= kPassCount);
    assert(img.stream.nextOut >= img.outBuf && img.stream.nextOut <= end);
    assert(img.stream.availOut <= static_cast<std::size_t>(end - img.stream.nextOut));
    assert(waiting <= static_cast<std::size_t>(img.stream.nextOut - img.outBuf));
    assert(waiting != 0 || img.stream.nextOut == img.outBuf);
    assert(img.rowFill <= length || img.pass == kPassCount);
    assert(waiting == 0 || img.rowFill == 0 || img.rowFill == length);
    assert(length <= img.rowBytes && img.rowPairHalf <= img.rowBytes);
    if (img.curRow) {
        assert(img.curRow == current_half(img));
        assert(img.prevRow == other_half(img));
    }
#endif
}

// Room for the next fill of outBuf, ending at the end of a row where rows are short enough:
// a row that does not straddle two fills is unfiltered where it was inflated instead of being
// gathered in rowBuffer first, and can be paired with the next.
std::uint32_t fill_room(const PngImage &img) {
    const std::uint32_t length = current_row_length(img);
    if (length == 0 || length > kStreamBufferSize || img.rowFill > length)
        return kStreamBufferSize;
    const std::uint32_t rest = (length - img.rowFill) % length; // the gathered row's missing bytes
    return rest + (kStreamBufferSize - rest) / length * length;
}

void mark_all_consumed(PngImage &img) {
    img.outConsumed = static_cast<std::uint32_t>(img.stream.totalOut);
    img.stream.nextOut = img.outBuf;
    img.stream.availOut = kStreamBufferSize;
}

// Memory for a longer row ran out: the image ends here, as when the inflater runs out, until a
// restart tries again.
void give_up_rows(PngImage &img) {
    img.streamEnd = kStreamNoMemory;
    img.pass = kPassCount;
    img.rowWrite = img.rowBuffer + img.rowFill;
    mark_all_consumed(img);
}

// Moves an interlaced image on by one pass row; false once every pass is done.
bool advance_pass_row(PngImage &img) {
    const Adam7Pass &pass = kAdam7[img.pass];
    if (std::uint64_t{img.currentRow} + pass.rowStep < img.height) {
        img.currentRow += pass.rowStep;
        return true;
    }
    ++img.pass;
    skip_empty_passes(img);
    if (img.pass >= kPassCount) {
        img.currentRow = std::max(img.currentRow, img.height);
        return false;
    }
    img.currentRow = kAdam7[img.pass].firstRow;
    clear_row_pair(img); // the first row of a pass is unfiltered against zeros
    return true;
}

// Turns to the next half of rowPair for the next row; the other half holds the row above.
void next_row_half(PngImage &img) {
    img.rowToggle = img.rowToggle ? 0 : 1;
    img.curRow = current_half(img);
    img.prevRow = other_half(img);
}

// Unfilters one complete filtered row into the next half of rowPair, against the row above:
// the other half, or `above` where that row was delivered from the data.
void unfilter_gathered_row(PngImage &img, const std::uint8_t *row, std::uint32_t length,
                           const std::uint8_t *above) {
    next_row_half(img);
    unfilter_row(img.curRow, row, length, above ? above : img.prevRow, img.bytesPerPixel);
}

// Delivers the row just unfiltered; false when the image is complete.
bool deliver_row(PngImage &img, const Request &req) {
    img.destRow = req.row_for(img, img.currentRow);
    if (!is_interlaced(img)) {
        if (img.destRow)
            convert_row(img, req.sourceOffset, req.stride);
        ++img.currentRow;
        return !image_complete(img);
    }
    if (img.destRow)
        place_pass_row(img, img.destRow, req.stride);
    return advance_pass_row(img);
}

// The extra rows a run of rows unfiltered together needs between its first and its last
// (which take the two halves of rowPair); false when the memory cannot be had, and the rows
// then go fewer at a time.
bool reserve_row_spare(PngImage &img, std::uint32_t length, std::uint32_t rows) {
    if (length <= img.rowSpareRow)
        return true;
    std::uint8_t *grown = alloc_zeroed_block(std::size_t{length} * rows);
    if (!grown)
        return false;
    release_block(img.rowSpare);
    img.rowSpare = grown;
    img.rowSpareRow = length;
    return true;
}

// Rows unfiltered ahead, in one pass with the first, and delivered one by one as the row
// assembler reaches them.
struct RowGroup {
    std::uint8_t *rows[kMostRowsTogether];
    std::uint32_t size = 0, next = 0;
};

// Of the rows at `rows` (`count` bytes of whole and cut rows), how many rows of the first's
// filter type from the first on lie whole in the data and belong to this request, at most
// kMostRowsTogether.
std::uint32_t same_type_run(const PngImage &img, const std::uint8_t *rows, std::uint32_t count,
                            std::uint32_t length) {
    const std::uint8_t type = rows[0];
    std::uint32_t run = 0;
    while (run < kMostRowsTogether && count >= length && rows[0] == type &&
           img.currentRow + run < img.endRow) {
        ++run;
        rows += length;
        count -= length;
    }
    return run;
}

// Unfilters the row at `rows` together with the rows of its type after it where the unfilterer
// takes them: the first goes to the next half of rowPair, the last onto the row above the first
// (the other half), those between to rowSpare. False, with nothing written, where the row goes
// alone.
bool unfilter_row_group(PngImage &img, RowGroup &group, const std::uint8_t *rows,
                        std::uint32_t count, std::uint32_t length) {
    if (is_interlaced(img))
        return false;
    const std::uint8_t *above = current_half(img); // the row just delivered
    const std::uint8_t type = rows[0];
    std::uint32_t size = rows_at_once(type, same_type_run(img, rows, count, length), above, length,
                                      img.bytesPerPixel);
    if (size > 2 && !reserve_row_spare(img, length, kMostRowsTogether - 2))
        size = rows_at_once(type, 2, above, length, img.bytesPerPixel);
    if (size < 2)
        return false;
    next_row_half(img);
    group.rows[0] = img.curRow;
    for (std::uint32_t k = 1; k + 1 < size; ++k)
        group.rows[k] = img.rowSpare + std::size_t{k - 1} * img.rowSpareRow;
    group.rows[size - 1] = img.prevRow;
    if (!unfilter_rows_together(group.rows, size, rows, length, img.bytesPerPixel)) {
        next_row_half(img); // back as it was
        return false;
    }
    group.size = size;
    group.next = 1;
    return true;
}

// Makes the next row of the group the current one; the last takes its half of rowPair as the
// current row, with the first's half as the row above it.
void next_group_row(PngImage &img, RowGroup &group) {
    if (group.next + 1 == group.size)
        next_row_half(img);
    else
        img.curRow = group.rows[group.next];
    if (++group.next == group.size)
        group.size = group.next = 0;
}

// Cuts `count` inflated bytes at `data` (the waiting bytes) into filtered rows and delivers
// them. A row that lies whole in the data is unfiltered where it was inflated; only a row cut
// by the end of one fill is gathered in rowBuffer.
void assemble_rows(PngImage &img, std::uint8_t *data, std::uint32_t count, const Request &req) {
    skip_empty_passes(img);
    std::uint32_t length = current_row_length(img);
    if (length == 0 || image_complete(img)) {
        mark_all_consumed(img); // nothing left to decode: the image is complete
        return;
    }
    RowGroup group; // rows unfiltered ahead, with the one that opened the group
    // A row of filter type None is its pixels already. Where the next row follows it whole in
    // the data, in this request, it is delivered from the data, not copied to rowPair first:
    // it stays there, untouched, until the next row has been unfiltered against it.
    const std::uint8_t *aboveInData = nullptr;
    while (true) {
        std::uint8_t *row = nullptr;
        bool unfiltered = false;
        const std::uint8_t *above = aboveInData;
        aboveInData = nullptr;
        if (img.rowFill == 0 && count >= length) {
            if (img.currentRow >= img.endRow)
                break; // the row opens the next request: it waits where it is
            if (!reserve_row_pair(img, length)) {
                give_up_rows(img);
                return;
            }
            row = data;
            data += length;
            count -= length;
            if (group.size != 0) {
                next_group_row(img, group);
                unfiltered = true;
            } else if (row[0] == FILTER_NONE && count >= length &&
                       img.currentRow + 1 < img.endRow && !is_interlaced(img)) {
                img.curRow = row + 1;
                aboveInData = img.curRow;
                unfiltered = true;
            } else if (!above && count >= length && goes_in_rows_together(row[0]) &&
                       row[length] == row[0]) {
                unfiltered = unfilter_row_group(img, group, row, count + length, length);
            }
        } else {
            const std::uint32_t take = std::min(count, length - img.rowFill);
            if (!reserve_row_buffer(img, img.rowFill + take, length)) {
                give_up_rows(img);
                return;
            }
            std::memcpy(img.rowBuffer + img.rowFill, data, take);
            img.rowWrite = img.rowBuffer + img.rowFill + take;
            img.rowFill += take;
            data += take;
            count -= take;
            if (img.rowFill < length || img.currentRow >= img.endRow)
                break; // a partial row, or a complete one that opens the next request
            if (!reserve_row_pair(img, length)) {
                give_up_rows(img);
                return;
            }
            img.rowFill = 0;
            img.rowWrite = img.rowBuffer;
            row = img.rowBuffer; // only now: growing the block above may have moved it
        }
        if (!unfiltered)
            unfilter_gathered_row(img, row, length, above);
        if (!deliver_row(img, req)) {
            mark_all_consumed(img);
            return;
        }
        length = current_row_length(img);
        if (count == 0 || img.currentRow >= img.endRow)
            break;
    }
    if (count > 0)
        keep_waiting_bytes(img, count);
    else
        mark_all_consumed(img);
}

void note_stream_end(PngImage &img, InflateStep step) {
    switch (step) {
    case InflateStep::Progress:
        return;
    case InflateStep::End:
        img.streamEnd = kStreamComplete;
        return;
    case InflateStep::NoMemory:
        img.streamEnd = kStreamNoMemory;
        return;
    case InflateStep::Stuck: // the image data is used up before the stream's end
    case InflateStep::Corrupt:
        img.streamEnd = kStreamBroken;
        return;
    }
}

// Inflates until the request has its rows or the stream ends. The request that completes the
// image goes on to the stream's end: only its checksum tells that the rows are the ones that
// were written, and a stream cut after the last row's bytes is damaged all the same.
void inflate_request(PngImage &img, const Request &req) {
    check_window(img);
    assert(img.endRow >= img.firstRow);
    // A row that a request of no rows completed waits whole in rowBuffer: it is this request's
    // first row even when the image data yields no further byte.
    skip_empty_passes(img);
    const bool rowWaits = img.rowFill != 0 && img.rowFill == current_row_length(img);
    if (waiting_bytes(img) != 0 || rowWaits)
        assemble_rows(img, waiting_data(img), waiting_bytes(img), req);
    while (img.streamEnd == kStreamOpen && (img.currentRow < img.endRow || image_complete(img))) {
        // Input runs dry only when the inflater has nothing of its own left to give: once the
        // image data is used up it is still stepped until it moves nothing.
        if (img.stream.nextOut == img.outBuf)
            img.stream.availOut = fill_room(img); // nothing waits: the fill is empty
        if (img.stream.availIn == 0 && img.stream.nextOut == img.outBuf) {
            const int got = read_idat(img, img.inBuf, kStreamBufferSize);
            img.stream.nextIn = img.inBuf;
            img.stream.availIn = got < 0 ? 0 : static_cast<std::size_t>(got);
        }
        const InflateStep step = inflater_step(img);
        if (waiting_bytes(img) != 0)
            assemble_rows(img, waiting_data(img), waiting_bytes(img), req);
        note_stream_end(img, step);
    }
}

// Of a request of `rows` rows from firstRow, the rows the image has: no work is done, and no
// row of the host's buffer touched, for rows past the image's last.
std::uint32_t rows_in_image(const PngImage &img, std::uint32_t rows) {
    return img.firstRow < img.height ? std::min(rows, img.height - img.firstRow) : 0;
}

// A request fails when the end of the data kept rows from it, or, once the image is complete,
// when its stream was not whole. A request reaching past the last row of a whole image misses
// nothing: there are no more rows.
Status request_status(const PngImage &img) {
    const bool failed = image_complete(img)
                            ? img.streamEnd != kStreamOpen && img.streamEnd != kStreamComplete
                            : img.streamEnd != kStreamOpen && img.currentRow < img.endRow;
    if (!failed)
        return STATUS_OK;
    if (img.streamEnd == kStreamNoMemory)
        return record_error(ERR_NO_MEMORY, STATUS_NO_ROOM);
    return record_error(is_interlaced(img) ? ERR_INTERLACE_READ : ERR_UNEXPECTED_END,
                        STATUS_READ_ERROR);
}

} // namespace

Status read_rows(PngImage &img, std::uint8_t *buffer, std::uint32_t rows, std::uint32_t stride,
                 std::uint32_t sourceOffset) {
    // The request's first row is the buffer's last: the rows the image has are the last ones
    // of the buffer, and only they are addressed. No address is formed from a null buffer.
    const std::uint32_t imageRows = rows_in_image(img, rows);
    std::uint8_t *imagePart = buffer && imageRows ? buffer + std::size_t{rows - imageRows} * stride
                                                  : nullptr;
    rows = imageRows;
    buffer = imagePart;
    const Request req{buffer, rows, stride, sourceOffset};
    img.endRow = img.firstRow + rows;
    img.destFirst = buffer ? buffer + std::size_t{rows - 1} * stride : nullptr;
    img.destRow = img.destFirst;
    img.destStride = stride;
    img.rowWrite = img.rowBuffer + img.rowFill;
    if (!img.rowBuffer || !img.rowPair || !img.inBuf)
        return STATUS_OK; // no DIB header built yet: nothing to gather rows in
    const std::uint32_t startRow = img.currentRow;
    inflate_request(img, req);
    check_window(img);
    if (buffer) {
        // The rows convert_row delivered in this request: decoded now and inside the buffer.
        std::uint32_t first = 0, count = 0;
        if (!is_interlaced(img)) {
            const std::uint64_t lo = std::max(startRow, img.firstRow);
            const std::uint64_t hi = std::min<std::uint64_t>(img.currentRow,
                                                             std::uint64_t{img.firstRow} + rows);
            if (hi > lo) {
                first = static_cast<std::uint32_t>(rows - (hi - img.firstRow));
                count = static_cast<std::uint32_t>(hi - lo);
            }
        }
        finish_rows(img, buffer, rows, stride, first, count);
    }
    img.firstRow = img.currentRow;
    return request_status(img);
}

void rewind_decoder(PngImage &img) {
    img.chunkRemaining = 0;
    img.nextChunkPos = img.dataStart;
    img.currentRow = 0;
    img.pass = 0;
    img.rowFill = 0;
    img.rowWrite = img.rowBuffer;
    img.streamEnd = kStreamOpen;
    clear_row_pair(img);
    inflater_restart(img);
    img.outConsumed = static_cast<std::uint32_t>(img.stream.totalOut);
}

void reserve_rows_together(PngImage &img) {
    const std::uint32_t length = img.rowBytes; // filter byte included
    if (is_interlaced(img) || std::uint64_t{length} * 3 > kStreamBufferSize)
        return; // never three whole rows in a fill
    if (most_rows_at_once(length, img.bytesPerPixel) > 2)
        reserve_row_spare(img, length, kMostRowsTogether - 2);
}

void start_at_image_data(PngImage &img) {
    // A request before the first open looked for image data at the start of the file, found
    // none and ended the stream: that end was not the image's.
    if (img.streamEnd != kStreamOpen)
        rewind_decoder(img);
    img.nextChunkPos = img.dataStart;
}

Status set_row(PngImage &img, std::uint32_t row) {
    if (!is_interlaced(img) && row != 0 && row >= img.currentRow) {
        img.firstRow = row;
        return STATUS_OK;
    }
    // The decoder restarts whatever the host answers; a host that does not report the position
    // asked for has lost its place in the file, and is told so.
    const bool placed = !img.file || host_seek_to(img, img.dataStart);
    rewind_decoder(img);
    img.firstRow = row;
    return placed ? STATUS_OK : record_error(ERR_READ, STATUS_READ_ERROR);
}

} // namespace kx
