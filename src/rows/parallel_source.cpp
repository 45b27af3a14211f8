// The parallel inflater as the row decoder's source. The host's fills go to the engine as they
// would go to the image's own inflater: read_idat for kStreamBufferSize bytes, one after the
// other, into the engine's ring where it has room for a whole fill, else into inBuf, the
// stream's input fields (img.stream.nextIn, availIn) holding what the engine has not taken
// yet. Only the time differs: the engine is topped up before every pull,
// as far as its input ring has room, so the host is asked for fills the rows do not need yet.
// A fill that places nothing ends the input there; the engine still hands out every byte
// before it, and says End, DataError or nothing more exactly where the image's own inflater
// would on the same fills.
#include "rows/parallel_source.h"

#include <algorithm>
#include <new>

#include "core/adam7.h"
#include "core/blocks.h"
#include "inflate/parallel.h"
#include "platform/threads.h"
#include "rows/idat_reader.h"

namespace kx {

struct ParallelSource {
    infl::ParallelInflater *engine;
    unsigned workers;
    bool inputEnded; // a fill placed nothing: the engine has had its input end
};

namespace {

// Below these sizes the threads cost more than they give: starting and joining them, the
// engine's blocks, and the pieces' extra work, against the time one thread takes.
// A request joins its threads before it returns, waiting for the pieces in flight: requests of
// a few MiB of rows each pay that again and again, so a stream starts threads for a request of
// kParallelRequestBytes or for one that reads the image to its end.
constexpr std::uint64_t kParallelImageBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kParallelRequestBytes = std::uint64_t{8} << 20;
// The engine's blocks (up to kParallelSourceLimit) are for files that bring data enough to
// fill them: a header alone may claim any size.
constexpr std::uint64_t kParallelDataBytes = std::uint64_t{256} << 10;
// Where each byte of image data makes more than this many bytes of rows (long matches: a
// drawing, a chart), inflating is a small part of the image's time and quick on one thread,
// while the rows' own work stays on the calling thread: the engine's extra work, and its
// threads' start, cost more than the inflating they take over.
constexpr std::uint64_t kParallelRowsPerDataByte = 16;

void *allocate_block(void *, std::size_t bytes) { return alloc_scratch_block(bytes); }
void release_engine_block(void *, void *block) {
    auto *p = static_cast<std::uint8_t *>(block);
    release_block(p);
}
constexpr infl::Allocator kBlocks{allocate_block, release_engine_block, nullptr};

// Rows of Adam7 pass `pass` of an image of `height` rows.
std::uint64_t pass_rows(const PngImage &img, int pass) {
    const Adam7Pass &p = kAdam7[pass];
    return img.height > p.firstRow ? (img.height - p.firstRow + p.rowStep - 1) / p.rowStep : 0;
}

// Tops the engine's input up, a fill at a time, as far as its ring has room; a fill that
// places nothing ends the input. A fill goes straight into the ring where it has room for a
// whole one, else into inBuf, from where the ring takes what it can. False when nothing went in.
bool feed(PngImage &img, ParallelSource &s) {
    bool fed = false;
    while (!s.inputEnded) {
        if (img.stream.availIn == 0) {
            std::size_t room = 0;
            std::uint8_t *space = infl::parallel_input_space(*s.engine, room);
            const bool direct = space && room >= kStreamBufferSize;
            std::uint8_t *to = direct ? space : img.inBuf;
            const std::uint32_t placed = read_idat(img, to, kStreamBufferSize);
            if (placed == 0) {
                infl::parallel_input_end(*s.engine);
                s.inputEnded = true;
                return true;
            }
            if (direct) {
                infl::parallel_input_commit(*s.engine, placed);
                fed = true;
                continue;
            }
            img.stream.nextIn = img.inBuf;
            img.stream.availIn = placed;
        }
        const std::size_t taken = infl::parallel_feed(*s.engine, img.stream.nextIn,
                                                      img.stream.availIn);
        img.stream.nextIn += taken;
        img.stream.availIn -= taken;
        fed = fed || taken > 0;
        if (img.stream.availIn != 0)
            break; // the ring is full: pulls make room
    }
    return fed;
}

} // namespace

ThreadChoice default_thread_choice() {
    ThreadChoice choice;
    choice.threads = platform::requested_threads();
    choice.atMostCores = true;
    choice.imageBytes = kParallelImageBytes;
    choice.dataBytes = kParallelDataBytes;
    choice.rowsPerDataByte = kParallelRowsPerDataByte;
    choice.requestBytes = kParallelRequestBytes;
    return choice;
}

std::uint64_t image_data_bytes(const PngImage &img) {
    if (img.interlaceMethod == 0)
        return std::uint64_t{img.rowBytes} * img.height;
    std::uint64_t bytes = 0;
    for (int p = 0; p < kPassCount; ++p)
        bytes += std::uint64_t{img.passRowBytes[p]} * pass_rows(img, p);
    return bytes;
}

unsigned choose_workers(const PngImage &img, const ThreadChoice &choice, std::uint64_t requestBytes) {
    const std::uint64_t imageBytes = image_data_bytes(img);
    if (choice.threads <= 1 || imageBytes < choice.imageBytes ||
        img.imageDataBytes < choice.dataBytes ||
        (choice.rowsPerDataByte != 0 && imageBytes / choice.rowsPerDataByte > img.imageDataBytes) ||
        requestBytes < std::min(choice.requestBytes, imageBytes))
        return 0;
    const unsigned threads = choice.atMostCores ? std::min(choice.threads, platform::usable_cores())
                                                : choice.threads;
    return threads <= 1 ? 0 : std::min(threads, platform::kMaxThreads) - 1;
}

ParallelSource *create_parallel_source(unsigned workers, std::size_t regionLimit) {
    std::uint8_t *block = alloc_scratch_block(sizeof(ParallelSource));
    if (!block)
        return nullptr;
    infl::ParallelSettings settings;
    settings.workers = workers;
    settings.memoryLimit = kParallelSourceLimit - sizeof(ParallelSource);
    settings.regionLimit = regionLimit;
    infl::ParallelInflater *engine = infl::parallel_create(kBlocks, settings);
    if (!engine) {
        release_block(block);
        return nullptr;
    }
    return new (block) ParallelSource{engine, workers, false};
}

void destroy_parallel_source(ParallelSource *source) {
    if (!source)
        return;
    infl::parallel_destroy(source->engine);
    auto *block = reinterpret_cast<std::uint8_t *>(source);
    release_block(block);
}

void restart_parallel_source(ParallelSource &source) {
    infl::parallel_restart(*source.engine);
    source.inputEnded = false;
}

void park_parallel_source(ParallelSource &source) { infl::parallel_park(*source.engine); }

InflateStep parallel_fill(PngImage &img, ParallelSource &s, std::uint32_t room,
                          const std::uint8_t *&data, std::uint32_t &bytes) {
    data = nullptr;
    bytes = 0;
    for (;;) {
        const bool fed = feed(img, s);
        const std::uint8_t *at;
        std::size_t made;
        const infl::Result result = infl::parallel_pull(*s.engine, room, at, made);
        if (made != 0) {
            data = at;
            bytes = static_cast<std::uint32_t>(made);
            return InflateStep::Progress;
        }
        if (result == infl::Result::End)
            return InflateStep::End;
        if (result == infl::Result::DataError)
            return InflateStep::Corrupt;
        if (s.inputEnded)
            return InflateStep::Stuck;
        // The engine wants input it has no room for: it never should, and a decoder that
        // waited for it would never return.
        if (!fed) {
            infl::parallel_input_end(*s.engine);
            s.inputEnded = true;
        }
    }
}

const char *parallel_damage(const ParallelSource &source) {
    return infl::parallel_damage_reason(*source.engine);
}

unsigned parallel_threads_started(ParallelSource &source) {
    return infl::parallel_stats(*source.engine).threads;
}

unsigned parallel_workers(const ParallelSource &source) { return source.workers; }

} // namespace kx
