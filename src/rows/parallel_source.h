// The image data through the parallel inflater (inflate/parallel.h), for the row decoder's
// window: the host's reads feed the engine on the host's thread, in the very fills the image's
// own inflater would take (read_idat, kStreamBufferSize at a time, in file order), only
// earlier; the engine's workers inflate ahead, and its bytes are handed to the window where
// they lie. The bytes and the verdict are those of the image's own inflater on the same fills:
// a fill that places nothing ends the image data for both, wherever it comes.
//
// Which streams go this way is chosen here too (choose_workers): a stream of the image, from
// its first byte, when the host asked for threads and the image and the request are large
// enough for threads to pay, and its file holds enough image data for the engine's blocks to be
// in proportion to it. Every other stream, and every small image, runs on the calling thread
// alone and starts no thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "rows/inflater.h"

namespace kx {

struct ParallelSource;

// The threads an image may use, and where they pay: read once per image from the host's
// KXPNG_THREADS (default_thread_choice), or set by a test.
struct ThreadChoice {
    unsigned threads = 1;         // threads in all, the host's own included: 1 starts none
    std::uint64_t imageBytes = 0; // inflated bytes (rowBytes times rows) an image needs at least
    std::uint64_t dataBytes = 0;  // bytes of image data its file must hold at least
    std::uint64_t rowsPerDataByte = 0; // inflated bytes a byte of image data may make at most
                                       // (0: any)
    std::uint64_t requestBytes = 0; // inflated bytes the first request of a stream needs at least,
                                    // unless it reads the whole image
    std::size_t regionLimit = 0;    // the engine's most input per piece (0: its own choice)
    bool atMostCores = false;       // threads capped at the cores the process may run on, counted
                                    // only for an image that would take threads
};

// The host's request, as KXPNG_THREADS says it (read here, once per call), with the sizes
// below which threads do not pay, and at most the cores this process may run on.
ThreadChoice default_thread_choice();

// Inflated bytes of the image's data: every row of every pass, filter bytes included.
std::uint64_t image_data_bytes(const PngImage &img);

// Worker threads for a stream of `img` whose first request needs `requestBytes` inflated
// bytes; 0: the image's own inflater on the calling thread.
unsigned choose_workers(const PngImage &img, const ThreadChoice &choice, std::uint64_t requestBytes);

// Bytes every block of a source holds at most together.
constexpr std::size_t kParallelSourceLimit = (std::size_t{32} << 20) - (std::size_t{256} << 10);

// A source with `workers` workers, its blocks the image's movable memory; null when there is
// no memory for it (the stream then runs on the image's own inflater).
ParallelSource *create_parallel_source(unsigned workers, std::size_t regionLimit);
// Joins its threads and releases every block.
void destroy_parallel_source(ParallelSource *source);
// Back to the image data's first byte, the blocks kept (the reader's place is the caller's).
void restart_parallel_source(ParallelSource &source);
// Joins its threads, keeping the stream where it is: before every return to the host.
void park_parallel_source(ParallelSource &source);

// The next inflated bytes, at most `room`, reading from the host as the engine has room:
// Progress with `bytes` bytes at `data` (valid until the next call), or the stream's end with
// none: End, Corrupt (the image's own inflater would say so after the same bytes) or Stuck
// (the image data has ended before the stream did).
InflateStep parallel_fill(PngImage &img, ParallelSource &source, std::uint32_t room,
                          const std::uint8_t *&data, std::uint32_t &bytes);
// Why the stream is damaged, once a fill has answered Corrupt, in the inflater's words.
const char *parallel_damage(const ParallelSource &source);
// Threads the source has started in all, over its life.
unsigned parallel_threads_started(ParallelSource &source);
unsigned parallel_workers(const ParallelSource &source);

} // namespace kx
