// The row decoder: it turns the image data into unfiltered rows, one row per call, of the
// image or of an Adam7 pass, in the order the data holds them. It owns everything between the
// compressed data and a row: the window of inflated bytes, the row blocks and the kernels,
// chosen once per image. Conversion and placement take its rows as arguments.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "rows/formats.h"
#include "rows/parallel_source.h"
#include "rows/unfilter.h"

namespace kx {

// One unfiltered row: `length` bytes at `pixels`, valid until the next call of next_row or
// rewind_row_decoder.
struct DecodedRow {
    const std::uint8_t *pixels;
    std::uint32_t length;
    std::uint32_t imageRow; // the image row it belongs to
    std::uint32_t nextRow;  // decoder_row's answer once it is given
    int pass;               // its Adam7 pass; 0 without interlace
};

// How the image data ended for the decoder: open until a step ends it, then kept until a
// rewind, so every later request meets the same end.
enum class StreamEnd : std::uint8_t {
    Open,
    Complete, // the zlib stream ended whole, its checksum verified
    Broken,   // the data stopped short of the stream's end, is not a valid stream, or holds a
              // row whose filter type is none of the five
    NoMemory, // the inflater's memory, or a longer row's, could not be had
};

// Creates the image's decoder (img.rows) where it has none, its row blocks sized for the first
// rows and its kernels chosen for the image's format; false when there is no memory.
bool start_row_decoder(PngImage &img);
void release_row_decoder(PngImage &img);
// Back to the first image-data chunk: row 0, pass 0, nothing waiting, a fresh inflater.
void rewind_row_decoder(PngImage &img);

// The next unfiltered row, or false, with nothing changed, once the image is complete or its
// data has ended (stream_end says how).
bool next_row(PngImage &img, DecodedRow &row);
// Where the decoder stands at the end of a request.
struct DecoderState {
    std::uint32_t row; // decoder_row's answer
    StreamEnd end;
    bool complete; // image_complete's answer
};
// The end of a request: once the image is complete, inflates what the stream holds after the
// last row, to its end, so that its checksum is checked; then where the decoder stands.
DecoderState finish_request(PngImage &img);

// A request that wants the rows up to `endRow` (exclusive) begins: a stream that has not
// started yet chooses its source by what the request needs when it first wants bytes.
void begin_request(PngImage &img, std::uint32_t endRow);
// The request is over: no thread of the decoder runs once this returns, and a stream that has
// ended gives its parallel source back.
void end_request(PngImage &img);
// The threads the image may use, instead of those KXPNG_THREADS asked for when the decoder was
// made; from the next stream on (a rewind starts one).
void set_thread_choice(PngImage &img, const ThreadChoice &choice);
// Threads the image's streams have started, over the decoder's life.
unsigned decoder_threads_started(const PngImage &img);
// Why the image data is damaged, once the inflater's verdict has ended the rows (in
// inflater_damage's words); null before, and where a row's filter type ended them first.
const char *decoder_damage(const PngImage &img);

// The image row at which the decoder stands: the row of the next row it gives (a full-image
// row of the current pass when interlaced); the image's height once every row is given.
std::uint32_t decoder_row(const PngImage &img);
bool image_complete(const PngImage &img);
StreamEnd stream_end(const PngImage &img);
// The format table's entry for the image, chosen with the kernels.
const RowFormat &decoder_format(const PngImage &img);

} // namespace kx
