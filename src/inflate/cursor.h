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

// The margins of the loops of decode_fast.cpp, which read the input a word at a time and copy
// matches in whole words. A step of the fast loop refills the bit buffer twice at most, each
// time loading 8 bytes and moving on by 7 at most; it writes two literal entries of two bytes
// each and then a match, whose copy writes up to kMatchOverrun bytes past its end (a run of
// one byte goes 32 bytes a step; 16-byte steps stop within 15 bytes, 8-byte ones within 7).
constexpr std::size_t kFastInput = 32;
constexpr std::size_t kFastOutput = 258 + 40;
constexpr std::size_t kMatchOverrun = 31;
static_assert(kFastInput >= 7 + 8);
static_assert(kFastOutput >= 2 * 2 + kLongestMatch + kMatchOverrun);
static_assert(kWindowTail >= kLongestMatch + kMatchOverrun); // a window source's reads

// The fast loop, for the bulk of a block: decodes while the input holds at least kFastInput
// bytes and the room kFastOutput (entry and exit conditions in decode_fast.cpp).
void decode_fast(State &s, Cursor &c);
// The tail loop, for the last bytes before the room's end, where decode_fast stops: token by
// token, each match copied exactly (entry and exit conditions in decode_fast.cpp).
void decode_tail(State &s, Cursor &c);

} // namespace kx::infl
