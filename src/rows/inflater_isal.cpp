// The ISA-L backend: igzip's streaming inflater, zlib-wrapped (ISAL_ZLIB: header and Adler-32
// tested as zlib tests them). Its state is one block of the image, allocated when the image is
// created and cleared in place for every stream; igzip itself allocates nothing. Each step
// hands the image's stream fields to igzip's state and takes them back.
#include "rows/inflater_backends.h"

#include <cstring>

#include <isa-l/igzip_lib.h>

#include "core/blocks.h"

namespace kx {
namespace {

// igzip, unlike zlib, does not stay stopped after an error: called again it would read on past
// the damage. Once a stream has ended or failed it answers so until it is restarted.
enum : std::uint8_t { kRunning, kEnded, kFailed };

struct IsalInflater {
    inflate_state state;
    std::uint8_t stopped;
    int error; // igzip's code for the stream's damage, while stopped is kFailed
};

IsalInflater *inflater_of(const PngImage &img) {
    return static_cast<IsalInflater *>(img.inflaterState);
}

// igzip does not test a match's distance against the output it has made: in a damaged stream a
// match reaching back before the stream began is copied from whatever its history buffer held,
// which after a rewind is this image's earlier output and in a fresh block another image's.
// Every stream therefore starts from a state cleared in full, so that such bytes are zeros and
// a restart delivers what the first read did.
void clear(IsalInflater &z) {
    std::memset(&z, 0, sizeof z);
    isal_inflate_init(&z.state);
    z.state.crc_flag = ISAL_ZLIB;
    z.stopped = kRunning;
}

} // namespace

void isal_backend_start(PngImage &img) {
    if (!img.inflaterState)
        img.inflaterState = alloc_scratch_block(sizeof(IsalInflater));
    if (IsalInflater *z = inflater_of(img))
        clear(*z);
}

void isal_backend_restart(PngImage &img) {
    if (IsalInflater *z = inflater_of(img))
        clear(*z);
}

InflateStep isal_backend_step(PngImage &img) {
    IsalInflater *z = inflater_of(img);
    if (!z)
        return InflateStep::NoMemory;
    if (z->stopped == kFailed)
        return InflateStep::Corrupt;
    if (z->stopped == kEnded)
        return InflateStep::End;
    inflate_state &s = z->state;
    InflateStream &stream = img.stream;
    const auto inBefore = static_cast<std::uint32_t>(stream.availIn);   // within one fill
    const auto outBefore = static_cast<std::uint32_t>(stream.availOut); // of 32 KiB
    s.next_in = const_cast<std::uint8_t *>(stream.nextIn);
    s.avail_in = inBefore;
    s.next_out = stream.nextOut;
    s.avail_out = outBefore;
    const int result = isal_inflate(&s);
    stream.nextIn = s.next_in;
    stream.availIn = s.avail_in;
    stream.nextOut = s.next_out;
    stream.availOut = s.avail_out;
    stream.totalIn += inBefore - s.avail_in;
    stream.totalOut += outBefore - s.avail_out;
    if (result < 0 || result == ISAL_NEED_DICT) { // PNG's streams have no preset dictionary
        z->stopped = kFailed;
        z->error = result;
        return InflateStep::Corrupt;
    }
    // igzip may hold finished output of its own: the stream is over only once a call leaves
    // room unfilled with the final block done.
    if (s.block_state == ISAL_BLOCK_FINISH && s.avail_out > 0) {
        z->stopped = kEnded;
        return InflateStep::End;
    }
    if (s.avail_in == inBefore && s.avail_out == outBefore)
        return InflateStep::Stuck;
    return InflateStep::Progress;
}

// igzip's codes tell fewer faults apart than zlib's messages: where one is the same fault, its
// reason is zlib's message; otherwise igzip's own word for it.
const char *isal_backend_damage(const PngImage &img) {
    const IsalInflater *z = inflater_of(img);
    if (!z || z->stopped != kFailed)
        return nullptr;
    switch (z->error) {
    case ISAL_INVALID_BLOCK:
        return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
        return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
        return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
        return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
        return "incorrect data check";
    case ISAL_NEED_DICT:
        return "need dictionary";
    default:
        return "damaged data";
    }
}

void isal_backend_end(PngImage &img) { release_block(img.inflaterState); }

} // namespace kx
