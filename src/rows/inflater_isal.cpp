// The ISA-L backend: igzip's streaming inflater, zlib-wrapped (ISAL_ZLIB: header and Adler-32
// tested as zlib tests them). Its state is one block of the image, allocated when the image is
// created and cleared in place for every stream; igzip itself allocates nothing. The image's
// z_stream fields stay the driver's view of the stream: each step copies them in and out.
#include "rows/inflater_backends.h"

#include <cstring>

#include <isa-l/igzip_lib.h>

#include "core/blocks.h"

namespace kx {
namespace {

inflate_state *state_of(PngImage &img) { return static_cast<inflate_state *>(img.inflaterState); }

// igzip, unlike zlib, does not stay stopped after an error: called again it would read on past
// the damage. Once a stream has ended or failed it answers so until it is restarted.
constexpr std::uint8_t kRunning = 0, kEnded = 1, kFailed = 2;

// igzip does not test a match's distance against the output it has made: in a damaged stream a
// match reaching back before the stream began is copied from whatever its history buffer held,
// which after a rewind is this image's earlier output and in a fresh block another image's.
// Every stream therefore starts from a state cleared in full, so that such bytes are zeros and
// a restart delivers what the first read did.
void clear_state(inflate_state &s) {
    std::memset(&s, 0, sizeof s);
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
}

} // namespace

void isal_backend_start(PngImage &img) {
    if (!img.inflaterState)
        img.inflaterState = alloc_scratch_block(sizeof(inflate_state));
    if (inflate_state *s = state_of(img))
        clear_state(*s);
    img.inflaterStopped = kRunning;
}

void isal_backend_restart(PngImage &img) {
    if (inflate_state *s = state_of(img))
        clear_state(*s);
    img.inflaterStopped = kRunning;
}

InflateStep isal_backend_step(PngImage &img) {
    inflate_state *s = state_of(img);
    if (!s)
        return InflateStep::NoMemory;
    if (img.inflaterStopped == kFailed)
        return InflateStep::Corrupt;
    if (img.inflaterStopped == kEnded)
        return InflateStep::End;
    const std::uint32_t inBefore = img.zs.avail_in;
    const std::uint32_t outBefore = img.zs.avail_out;
    s->next_in = img.zs.next_in;
    s->avail_in = inBefore;
    s->next_out = img.zs.next_out;
    s->avail_out = outBefore;
    const int result = isal_inflate(s);
    img.zs.next_in = s->next_in;
    img.zs.avail_in = s->avail_in;
    img.zs.next_out = s->next_out;
    img.zs.avail_out = s->avail_out;
    img.zs.total_in += inBefore - s->avail_in;
    img.zs.total_out += outBefore - s->avail_out;
    if (result < 0 || result == ISAL_NEED_DICT) { // PNG's streams have no preset dictionary
        img.inflaterStopped = kFailed;
        return InflateStep::Corrupt;
    }
    // igzip may hold finished output of its own: the stream is over only once a call leaves
    // room unfilled with the final block done.
    if (s->block_state == ISAL_BLOCK_FINISH && s->avail_out > 0) {
        img.inflaterStopped = kEnded;
        return InflateStep::End;
    }
    if (s->avail_in == inBefore && s->avail_out == outBefore)
        return InflateStep::Stuck;
    return InflateStep::Progress;
}

void isal_backend_end(PngImage &img) { release_block(img.inflaterState); }

} // namespace kx
