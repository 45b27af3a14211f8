// One zlib stream inflated on several threads: the parallel inflater. The caller's thread
// feeds the compressed bytes in order and pulls the inflated bytes in order; worker threads
// decode pieces of the input ahead of it (and the caller's thread takes a share while it would
// wait for them), each from a block start found by trial decoding, and each piece is checked
// to start where the one before it ended before its bytes are handed on. Whatever does not check
// out is decoded again in order, and wherever the stream is damaged or cut the stream's own
// inflater (inflate.h) decodes the rest, so that the bytes out and the verdict are always that
// inflater's: End, DataError after the same bytes, or Running with nothing more to give once the
// input has ended.
//
// The engine never calls the caller back: input comes only through the calls below. Every
// block it uses comes from the caller's allocator and together they stay within the settings'
// memory limit, whatever the stream (docs/parallel-inflate.md has the budget). Its threads
// start when a stream has two pieces to decode at once, and are joined by parallel_park (the
// caller parks the engine before it returns to whoever called it), parallel_restart and
// parallel_destroy: none outlives the engine.
//
// Every function is for one thread at a time (the caller's); the workers are the engine's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inflate/inflate.h"

namespace kx::infl {

class ParallelInflater;

constexpr std::size_t kParallelMemoryLimit = std::size_t{32} << 20;

struct ParallelSettings {
    unsigned workers = 0; // threads decoding pieces; 0: the stream inflater alone, no thread
    std::size_t memoryLimit = kParallelMemoryLimit; // every block of the engine together
    std::size_t regionLimit = 0; // most input of one piece (at least 1 KiB); 0: as the limit
                                 // allows, up to 1 MiB
};

struct ParallelStats {
    std::uint64_t pieces = 0;  // pieces decoded ahead and taken as they were
    std::uint64_t bridged = 0; // stretches decoded again in order by the caller's thread
    bool sequential = false;   // the stream inflater took the rest of the stream
    unsigned threads = 0;      // threads started, over the engine's life
    std::size_t memory = 0;    // bytes of every block the engine holds now
};

// An engine ready for a stream, or null when the allocator has no memory for it (or the limit
// is too small to hold its fixed part).
ParallelInflater *parallel_create(const Allocator &allocator, const ParallelSettings &settings);
// Joins the threads and releases every block.
void parallel_destroy(ParallelInflater *engine);

// ---- Input ------------------------------------------------------------------------------
// Where the next compressed bytes may be written, and how many (`room`); room 0 while the
// engine holds as much input as its bound allows (pull to make room).
std::uint8_t *parallel_input_space(ParallelInflater &engine, std::size_t &room);
// Takes `bytes` bytes written at the input space as the stream's next.
void parallel_input_commit(ParallelInflater &engine, std::size_t bytes);
// Copies as much of `data` as there is room for; returns the bytes taken.
std::size_t parallel_feed(ParallelInflater &engine, const std::uint8_t *data, std::size_t bytes);
// No more input will come: what there is decides the verdict.
void parallel_input_end(ParallelInflater &engine);

// ---- Output -----------------------------------------------------------------------------
// The next inflated bytes, at most `most` (at least 1), in `data` and `bytes`, valid until the
// next call on the engine. Running with bytes: more may follow. Running with none: more input
// is wanted (or, once the input has ended, the stream stops short: every byte it holds is out).
// End and DataError come with no bytes, once every byte before them is out, and stay.
Result parallel_pull(ParallelInflater &engine, std::size_t most, const std::uint8_t *&data,
                     std::size_t &bytes);
// The same into the caller's buffer: fills `room` bytes unless the stream ends, fails or wants
// input first; `made` says how many. Result as parallel_pull's after those bytes.
Result parallel_read(ParallelInflater &engine, std::uint8_t *out, std::size_t room,
                     std::size_t &made);

// ---- Control ----------------------------------------------------------------------------
// Back to a fresh stream: the input and everything decoded are dropped, the threads joined.
void parallel_restart(ParallelInflater &engine);
// Joins the threads, keeping the stream where it is: the next pull starts them again when
// there is work for them.
void parallel_park(ParallelInflater &engine);

// Compressed bytes the stream took once it ended (its trailer's last byte included).
std::uint64_t parallel_input_used(const ParallelInflater &engine);
// Why a stream that ended in DataError is damaged, in the stream inflater's words
// (damage_reason); null while it is not.
const char *parallel_damage_reason(const ParallelInflater &engine);
ParallelStats parallel_stats(ParallelInflater &engine);

} // namespace kx::infl
