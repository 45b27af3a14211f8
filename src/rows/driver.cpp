// The row driver: a request takes rows from the row decoder and converts or places each
// straight into the host's buffer, in the order of a bottom-up DIB. Data that ends early or is
// damaged ends the request with every row decoded before the damage delivered (hosts show
// partial images), and the request reports it; the buffer's other rows keep the host's bytes.
#include "rows/driver.h"

#include <algorithm>

#include "core/host_io.h"
#include "rows/convert.h"
#include "rows/interlace.h"
#include "rows/row_decoder.h"

namespace kx {
namespace {

// Requests whose buffer holds this many bytes or more, more than a last-level cache keeps, have
// their copied rows written around the caches: the buffer's first rows are evicted long before
// the host reads them, and a cached store first reads the line it lands in. A smaller buffer
// stays cached for the host, and its stores are cheaper cached. So does a large image read in
// small bands into a band buffer of the host's; but bands that the host lays one below the
// other in one buffer of the whole image's size make up such a buffer all the same.
constexpr std::uint64_t kStreamingBufferBytes = 16u << 20;

// Whether the request's rows go around the caches: its own buffer is that large, or it goes on
// from the previous request in one buffer the whole image fills (its last row just below the
// previous request's first). Only addresses are compared; nothing is read or written there.
bool written_around_caches(const PngImage &img, const std::uint8_t *buffer, std::uint32_t rows,
                           std::uint32_t stride, std::uint32_t imageRows) {
    if (std::uint64_t{stride} * imageRows >= kStreamingBufferBytes)
        return true;
    if (!buffer || std::uint64_t{stride} * img.height < kStreamingBufferBytes)
        return false;
    const auto below = reinterpret_cast<std::uintptr_t>(buffer) + std::uint64_t{rows} * stride;
    return below == reinterpret_cast<std::uintptr_t>(img.destRow);
}

// The buffer of the request in progress, holding the request's rows from firstRow. Rows are
// found by their distance from the request's first row, so no write can leave the `rows` rows
// the host passed. Rows of stride 0 have no byte to receive: they are decoded and dropped, at
// no cost per pixel.
struct Request {
    std::uint8_t *buffer;
    std::uint32_t rows, stride, firstRow;

    std::uint8_t *row_for(std::uint32_t imageRow) const {
        const std::uint32_t k = imageRow - firstRow;
        if (!buffer || stride == 0 || imageRow < firstRow || k >= rows)
            return nullptr;
        return buffer + std::size_t{rows - 1 - k} * stride;
    }
};

// Of a request of `rows` rows from firstRow, the rows the image has: no work is done, and no
// row of the host's buffer touched, for rows past the image's last.
std::uint32_t rows_in_image(const PngImage &img, std::uint32_t rows) {
    return img.firstRow < img.height ? std::min(rows, img.height - img.firstRow) : 0;
}

// A request fails when the end of the data kept rows from it, or, once the image is complete,
// when its stream was not whole. A request reaching past the last row of a whole image misses
// nothing: there are no more rows.
Status request_status(const PngImage &img, const DecoderState &state, std::uint32_t endRow) {
    const StreamEnd end = state.end;
    const bool failed = state.complete ? end != StreamEnd::Open && end != StreamEnd::Complete
                                       : end != StreamEnd::Open && state.row < endRow;
    if (!failed)
        return STATUS_OK;
    if (end == StreamEnd::NoMemory)
        return record_error(ERR_NO_MEMORY, STATUS_NO_ROOM);
    return record_error(img.interlaceMethod != 0 ? ERR_INTERLACE_READ : ERR_UNEXPECTED_END,
                        STATUS_READ_ERROR);
}

// The request's rows as the decoder gives them, each converted into the host's row, up to
// endRow.
void convert_rows(PngImage &img, const Request &req, std::uint32_t endRow,
                  std::uint32_t sourceOffset, bool streaming) {
    const RowFormat &format = decoder_format(img);
    DecodedRow row;
    while (next_row(img, row)) {
        if (std::uint8_t *dest = req.row_for(row.imageRow)) // else below firstRow: dropped
            convert_row(format, row.pixels, row.length, img.width, sourceOffset,
                        DibRow{dest, req.stride, streaming});
        if (row.nextRow >= endRow)
            return;
    }
}

// The same for pass rows, each placed into the host's rows it covers.
void place_rows(PngImage &img, const Request &req, std::uint32_t endRow, bool streaming) {
    // Chosen once for the request's rows.
    const PassPlacement placement = pass_placement(decoder_format(img), best_unfilter_level());
    DecodedRow row;
    while (next_row(img, row)) {
        if (std::uint8_t *dest = req.row_for(row.imageRow))
            place_pass_row(placement, row.pass, row.pixels, row.length, img.width,
                           DibRow{dest, req.stride, streaming});
        if (row.nextRow >= endRow)
            return;
    }
}

} // namespace

Status read_rows(PngImage &img, std::uint8_t *buffer, std::uint32_t rows, std::uint32_t stride,
                 std::uint32_t sourceOffset) {
    if (!img.rows || !img.inBuf)
        return STATUS_OK; // no DIB header built yet: no decoder to give rows
    // The request's first row is the buffer's last: the rows the image has are the last ones
    // of the buffer, and only they are addressed. No address is formed from a null buffer.
    const std::uint32_t imageRows = rows_in_image(img, rows);
    std::uint8_t *imagePart = buffer && imageRows ? buffer + std::size_t{rows - imageRows} * stride
                                                  : nullptr;
    const Request req{imagePart, imageRows, stride, img.firstRow};
    const std::uint32_t endRow = img.firstRow + imageRows;
    const bool streaming = written_around_caches(img, buffer, rows, stride, imageRows);
    img.destRow = buffer;
    begin_request(img, endRow);
    if (decoder_row(img) < endRow) {
        if (img.interlaceMethod != 0)
            place_rows(img, req, endRow, streaming);
        else
            convert_rows(img, req, endRow, sourceOffset, streaming);
    }
    // Only the stream's checksum tells that the rows are the ones that were written, and a
    // stream cut after the last row's bytes is damaged all the same.
    const DecoderState state = finish_request(img);
    end_request(img); // no thread of the decoder runs while the host has control
    const Status status = request_status(img, state, endRow);
    img.firstRow = state.row;
    return status;
}

void rewind_decoder(PngImage &img) {
    img.chunkRemaining = 0;
    img.nextChunkPos = img.dataStart;
    rewind_row_decoder(img);
}

void start_at_image_data(PngImage &img) {
    // A request before the first open looked for image data at the start of the file, found
    // none and ended the stream: that end was not the image's.
    if (stream_end(img) != StreamEnd::Open)
        rewind_decoder(img);
    img.nextChunkPos = img.dataStart;
}

Status set_row(PngImage &img, std::uint32_t row) {
    if (img.interlaceMethod == 0 && row != 0 && row >= decoder_row(img)) {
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
