// kxinflate, the project's inflater (src/inflate), as a backend: its state and window lie in
// the space the image keeps for them in its stream block, placed there when the image is
// created and reset in place for every stream. It runs on the image's stream fields as they
// stand: nothing is copied in or out.
#include "rows/inflater_backends.h"

#include "inflate/inflate.h"

namespace kx {
namespace {

infl::State *state_of(const PngImage &img) { return static_cast<infl::State *>(img.inflaterState); }

// The "allocator" of the state: the space given as its context, which is the state's size
// (kxinflate_backend_space_bytes), and nothing to give back: the space goes with the stream
// block.
void *place_in_space(void *space, std::size_t bytes) {
    return bytes <= infl::state_bytes() ? space : nullptr;
}
void leave_in_space(void *, void *) {}

} // namespace

std::size_t kxinflate_backend_space_bytes() { return infl::state_bytes(); }

void kxinflate_backend_start(PngImage &img, void *space) {
    if (infl::State *s = state_of(img))
        infl::reset(*s);
    else if (space)
        img.inflaterState = infl::create(infl::Allocator{place_in_space, leave_in_space, space});
}

void kxinflate_backend_restart(PngImage &img) {
    if (infl::State *s = state_of(img))
        infl::reset(*s);
}

InflateStep kxinflate_backend_step(PngImage &img) {
    infl::State *s = state_of(img);
    if (!s)
        return InflateStep::NoMemory;
    const std::uint64_t inBefore = img.stream.totalIn, outBefore = img.stream.totalOut;
    const infl::Result result = infl::run(*s, img.stream);
    if (result == infl::Result::End)
        return InflateStep::End;
    if (result == infl::Result::DataError)
        return InflateStep::Corrupt;
    if (img.stream.totalIn == inBefore && img.stream.totalOut == outBefore)
        return InflateStep::Stuck;
    return InflateStep::Progress;
}

const char *kxinflate_backend_damage(const PngImage &img) {
    const infl::State *s = state_of(img);
    return s ? infl::damage_reason(*s) : nullptr;
}

void kxinflate_backend_end(PngImage &img) {
    infl::destroy(state_of(img), infl::Allocator{place_in_space, leave_in_space, nullptr});
    img.inflaterState = nullptr;
}

} // namespace kx
