// The inflater's working view of one call: the input and output left, and the bit buffer, held
// in locals while the call runs and put back into the state when it returns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inflate/state.h"

namespace kx::infl {

struct Cursor {
    const std::uint8_t *in;
    const std::uint8_t *inEnd;
    std::uint8_t *out;
    std::uint8_t *outEnd;
    std::uint8_t *outStart; // this call's first byte out: matches behind it come from the window
    std::uint64_t bits;
    std::uint32_t bitCount;
    std::uint32_t history; // bytes of the window in use at the call's start
};

// Copies `n` bytes of a match reaching `distance` back, exactly, from the window where it
// reaches before this call's output and from the output itself after that.
inline std::uint8_t *copy_match_exact(const State &s, const Cursor &c, std::uint8_t *out,
                                      std::uint32_t distance, std::uint32_t n) {
    const std::size_t made = static_cast<std::size_t>(out - c.outStart);
    if (distance > made) {
        const std::uint32_t back = distance - static_cast<std::uint32_t>(made);
        std::uint32_t from = (s.windowNext - back) & (kWindowSize - 1);
        std::uint32_t take = std::min(back, n);
        n -= take;
        while (take) {
            const std::uint32_t run = std::min(take, kWindowSize - from);
            std::memcpy(out, s.window + from, run);
            out += run;
            take -= run;
            from = (from + run) & (kWindowSize - 1);
        }
    }
    // The rest comes from the output itself and may run into what this copy writes. Its bytes
    // repeat with period `distance`, so each step copies no more than lies between its source
    // and its destination, and the step doubles: what was just written continues the period,
    // and `out - step` stays the match's first source byte. A run of one byte is a fill.
    if (distance == 1 && n != 0) {
        std::memset(out, out[-1], n);
        return out + n;
    }
    for (std::uint32_t step = distance; n;) {
        const std::uint32_t run = std::min(step, n);
        std::memcpy(out, out - step, run);
        out += run;
        n -= run;
        step += step; // ends the loop before it could wrap: n is at most 258 here
    }
    return out;
}

// Decodes literal/length and distance codes while the input holds at least kFastInput bytes
// and the room kFastOutput (a match of 258 bytes, its copy's overrun of up to 31 where it runs
// on from the window into the output, and the 4 bytes of literals before it); stops at a
// block's end (mode BlockHeader), on damage (mode Bad), or with mode Symbol when either margin
// runs short.
constexpr std::size_t kFastInput = 32;
constexpr std::size_t kFastOutput = 258 + 40;
void decode_fast(State &s, Cursor &c);
// Decodes token by token while the input holds at least kFastInput bytes and there is room,
// each match copied exactly: the last bytes before the room's end, where decode_fast stops.
// Stops as decode_fast does, or in mode Match with a match the room's end cut.
void decode_tail(State &s, Cursor &c);

} // namespace kx::infl
