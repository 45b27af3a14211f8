// The project's own inflater as a backend (src/inflate): its state and window are one block of
// the image, allocated when the image is created and reset in place for every stream. The
// image's z_stream fields stay the driver's view of the stream: each step copies them in and
// out.
#include "rows/inflater_backends.h"

#include "inflate/inflate.h"
#include "plugin/blocks.h"

namespace kx {
namespace {

void *allocate_block(void *, std::size_t bytes) { return alloc_locked_scratch(bytes); }
void release_locked_block(void *, void *block) { free_locked_block(block); }
constexpr inflate::Allocator kImageBlocks{allocate_block, release_locked_block, nullptr};

inflate::State *state_of(PngImage &img) { return static_cast<inflate::State *>(img.inflaterState); }

} // namespace

void builtin_inflater_start(PngImage &img) {
    if (inflate::State *s = state_of(img))
        inflate::reset(*s);
    else
        img.inflaterState = inflate::create(kImageBlocks);
}

void builtin_inflater_restart(PngImage &img) {
    if (inflate::State *s = state_of(img))
        inflate::reset(*s);
}

InflateStep builtin_inflater_step(PngImage &img) {
    inflate::State *s = state_of(img);
    if (!s)
        return InflateStep::Stuck;
    inflate::Stream z{img.zs.next_in, img.zs.avail_in, img.zs.next_out, img.zs.avail_out, 0, 0};
    const inflate::Result result = inflate::run(*s, z);
    img.zs.next_in = const_cast<Bytef *>(z.nextIn);
    img.zs.avail_in = static_cast<uInt>(z.availIn);
    img.zs.next_out = z.nextOut;
    img.zs.avail_out = static_cast<uInt>(z.availOut);
    img.zs.total_in += static_cast<uLong>(z.totalIn);
    img.zs.total_out += static_cast<uLong>(z.totalOut);
    if (result == inflate::Result::End)
        return InflateStep::End;
    if (result == inflate::Result::DataError || (z.totalIn == 0 && z.totalOut == 0))
        return InflateStep::Stuck;
    return InflateStep::Progress;
}

void builtin_inflater_end(PngImage &img) {
    inflate::destroy(state_of(img), kImageBlocks);
    img.inflaterState = nullptr;
}

} // namespace kx
