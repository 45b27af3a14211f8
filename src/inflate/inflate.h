// A streaming zlib-format (RFC 1950) deflate (RFC 1951) inflater. Input may arrive split at any
// byte and output may be taken in any amounts: each call decodes what the given input and room
// allow and stops where either runs out, to go on from that byte at the next call. Its verdicts
// are zlib's (inflate with a 32 KiB window) at every call, whatever the room: the same bytes
// out, the same end, the same checks, the same reasons.
//
// Everything the inflater keeps lives in one block from the caller's allocator, with no pointer
// into itself, so the block may move between calls. It needs nothing of the plug-in but the
// stream's fields (core/stream.h), which the image record holds for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream.h"

namespace kx::infl {

struct State;

struct Allocator {
    void *(*allocate)(void *context, std::size_t bytes); // null when there is no memory
    void (*release)(void *context, void *block);
    void *context;
};

// The caller's view of the stream: where the next input is and the next output goes. Each call
// moves the pointers past what it used and adds to the totals.
using Stream = InflateStream;

enum class Result : std::uint8_t {
    Running,   // more input or more room may move the stream on (nothing moved if neither came)
    End,       // the stream is complete and checked; input after it is left unread
    DataError, // the stream is damaged (or asks for a preset dictionary); it stays so
};

// A state ready for a fresh stream, or null when the allocator has no block for it.
State *create(const Allocator &allocator);
// Makes the state ready for a fresh stream again, without allocating.
void reset(State &state);
void destroy(State *state, const Allocator &allocator);
// Decodes as far as the stream's input and room allow.
Result run(State &state, Stream &stream);
// Why a stream that ended in DataError is damaged, in zlib's words for the same fault (its
// `msg`; for a preset dictionary, which zlib asks for instead, its "need dictionary"), so that
// a report reads the same whichever of the two inflated the data; null while the stream is not
// damaged.
const char *damage_reason(const State &state);
// Bytes of the state's block.
std::size_t state_bytes();

} // namespace kx::infl
