// The inflater's inner loops. The fast one takes the bulk of a block: enough input that the bit
// buffer can be topped up with one unaligned 8-byte load and no test of the input's end, and
// enough room that a match can be copied in whole words of 8 or 16 bytes running past its end
// (to 32 bytes from its start, or kMatchOverrun past its end). The tail loop takes the last few
// hundred bytes before the room's end with the same input margin, each match copied exactly.
#include <cstring>

#include "inflate/cursor.h"

namespace kx::infl {
namespace {

// The bit budgets of both loops. After a refill every one of the buffer's 64 bits is the
// stream's (those above the count are the next bytes' own) and at least 56 are counted; a drop
// shifts zeros in at the top only. A lookup is right while the bits left hold the longest code,
// and a drop while the count covers it.
constexpr unsigned kBufferBits = 64;
constexpr unsigned kRefilledBits = 56; // what refill's `count |= 56` guarantees
constexpr unsigned kLengthBits = kMaxCodeBits + kMaxLengthExtraBits;     // a code and its extra
constexpr unsigned kDistanceBits = kMaxCodeBits + kMaxDistanceExtraBits; // bits, read whole
// Three literal entries on one refill, and the lookup after them.
static_assert(kRefilledBits >= 3 * kMaxCodeBits);
static_assert(kBufferBits - 3 * kMaxCodeBits >= kMaxCodeBits);
// A length and its distance on one refill, and the lookup after them: the distance's entry
// and extra bits after the length's, the next literal/length entry after both.
static_assert(kRefilledBits >= kLengthBits + kDistanceBits);
static_assert(kBufferBits - kLengthBits >= kDistanceBits);
static_assert(kBufferBits - kLengthBits - kDistanceBits >= kMaxCodeBits);

inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v; // the stream's byte order is little-endian, as the machines this runs on
}

inline void store64(std::uint8_t *p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }
inline void store16(std::uint8_t *p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }

__attribute__((always_inline)) inline std::uint64_t low_bits(std::uint64_t v, unsigned n) {
    return v & ((std::uint64_t{1} << n) - 1);
}

// Fills the bit buffer to at least kRefilledBits without a branch: the bits above the count are
// those of the bytes that follow, and the pointer moves past the whole bytes taken. Reads 8
// bytes at `in` and moves it on by 7 at most.
__attribute__((always_inline)) inline void refill(const std::uint8_t *&in, std::uint64_t &bits,
                                                  std::uint32_t &count) {
    bits |= load64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
}

// The entry for the next code in `table`, following a second-level pointer.
__attribute__((always_inline)) inline std::uint32_t lookup(const std::uint32_t *table,
                                                           unsigned rootBits, std::uint64_t bits) {
    std::uint32_t e = table[bits & ((1u << rootBits) - 1)];
    if (e & entry::kSubtable)
        e = table[entry::value(e) + low_bits(bits >> rootBits, entry::drop_bits(e))];
    return e;
}

// The value of a length or distance entry: its base plus its extra bits.
__attribute__((always_inline)) inline std::uint32_t with_extra(std::uint32_t e, std::uint64_t bits) {
    return entry::value(e) +
           static_cast<std::uint32_t>(low_bits(bits, entry::drop_bits(e)) >> entry::code_bits(e));
}

// A match of `length` bytes from `src`, which lies `distance` bytes before `out` or, for a
// source in the window, at least that far from anything the copy writes. Most matches are
// short: the first 32 bytes are copied without a test, so that a short match costs no loop
// exit to mispredict; writes up to max(32 bytes from its start, 15 past its end).
inline std::uint8_t *copy_match_fast(std::uint8_t *out, const std::uint8_t *src,
                                     std::uint32_t distance, std::uint32_t length) {
    std::uint8_t *const end = out + length;
    if (distance >= 16) {
        // Apart by 16 or more: no overlap within one step, and a step reads only bytes
        // written before it.
        std::memcpy(out, src, 16);
        std::memcpy(out + 16, src + 16, 16);
        for (out += 32, src += 32; out < end; out += 16, src += 16)
            std::memcpy(out, src, 16);
    } else if (distance >= 8) {
        store64(out, load64(src));
        store64(out + 8, load64(src + 8));
        store64(out + 16, load64(src + 16));
        store64(out + 24, load64(src + 24));
        for (out += 32, src += 32; out < end; out += 8, src += 8)
            store64(out, load64(src));
    } else if (distance == 1) {
        const std::uint64_t v = std::uint64_t{*src} * 0x0101010101010101u;
        for (;;) {
            store64(out, v);
            store64(out + 8, v);
            store64(out + 16, v);
            store64(out + 24, v);
            out += 32;
            if (out >= end)
                break;
        }
    } else {
        // A period under 8 bytes: a few bytes one by one, then whole words from the nearest
        // multiple of the period that is at least 8 back.
        const std::uint32_t stride = (8 + distance - 1) / distance * distance;
        std::uint32_t lead = stride - distance;
        if (lead > length)
            lead = length;
        for (std::uint32_t i = 0; i < lead; ++i)
            out[i] = src[i];
        out += lead;
        src = out - stride;
        while (out < end) {
            store64(out, load64(src));
            out += 8;
            src += 8;
        }
    }
    return end;
}

// A match reaching back before this call's output that runs on into it: the window's part
// (the window's tail makes it one run even where it wraps round the window's end: it is
// shorter than the match), then the rest from this call's output.
__attribute__((noinline)) std::uint8_t *copy_across_window(std::uint8_t *out, const std::uint8_t *src,
                                                           std::uint32_t distance,
                                                           std::uint32_t back, std::uint32_t length) {
    std::uint8_t *const end = copy_match_fast(out, src, kWindowSize, back);
    return copy_match_fast(end, end - distance, distance, length - back);
}

// A loop's end: whole bytes still in the bit buffer go back to the input, as far as the loop
// took them, and the cursor and the mode take the loop's locals.
__attribute__((always_inline)) inline void leave(State &s, Cursor &c, const std::uint8_t *in,
                                                 const std::uint8_t *inEntry, std::uint8_t *out,
                                                 std::uint64_t bits, std::uint32_t count, Mode mode) {
    std::uint32_t giveBack = count >> 3;
    if (giveBack > static_cast<std::uint32_t>(in - inEntry))
        giveBack = static_cast<std::uint32_t>(in - inEntry);
    in -= giveBack;
    count -= giveBack * 8;
    c.in = in;
    c.out = out;
    c.bits = low_bits(bits, count);
    c.bitCount = count;
    s.mode = mode;
}

// The fast loop, inlined into one copy built for the machine's baseline and one that may use
// BMI2's shifts and masks (shrx, bzhi: one micro-op each, no flags), which most x86-64 machines
// since 2013 have.
//
// Entry: mode Symbol, the current block's tables loaded, the bit buffer's bits above the count
// zero. It decodes while the input holds at least kFastInput bytes and the room kFastOutput.
// Exit: mode Symbol when either margin runs short (at once, if it was short on entry),
// BlockHeader just past an end-of-block code, or Bad with its damage noted. Whole bytes the
// loop read and did not use go back to the input, so the bit buffer keeps fewer than 8 bits
// beyond those it was given, its bits above the count zero.
__attribute__((always_inline)) inline void decode_loop(State &s, Cursor &c) {
    const std::uint8_t *in = c.in;
    const std::uint8_t *const inLimit = c.inEnd - kFastInput;
    std::uint8_t *out = c.out;
    std::uint8_t *const outLimit = c.outEnd - kFastOutput;
    std::uint64_t bits = c.bits;
    std::uint32_t count = c.bitCount;
    const std::uint8_t *const inEntry = in;
    // The tables and the window are reached through `s`, at fixed offsets from one register
    // (fewer values held across the loop: as locals of their own they were spilled).
    const std::size_t reach = c.history; // plus the bytes out in this call
    std::uint8_t *const outStart = c.outStart;
    // The window position of this call's first byte out, less its address: a source's window
    // position is its address plus this, in the low 15 bits.
    const std::uintptr_t windowBias = s.windowNext - reinterpret_cast<std::uintptr_t>(outStart);
    Mode mode = Mode::Symbol;

    auto drop = [&](std::uint32_t e) {
        bits >>= entry::drop_bits(e);
        count -= entry::drop_bits(e);
    };
    // One or two literals; writes two bytes either way.
    auto emit = [&](std::uint32_t e) {
        store16(out, static_cast<std::uint16_t>(entry::value(e)));
        out += 1 + ((e & entry::kSecondLiteral) != 0);
    };

    if (in > inLimit || out > outLimit)
        goto done;
    refill(in, bits, count);
    // The next code's entry is looked up as soon as its bits are there, ahead of the work that
    // does not need it, and each refill comes before the drop of the entry in hand, so that it
    // is not on the chain from one lookup to the next (entry -> shift -> next entry): the
    // refill depends on the count before the drop, known early.
    // Each step keeps to the bit budgets above.
    for (std::uint32_t e = lookup(s.litLen, kLitLenRootBits, bits);
         in <= inLimit && out <= outLimit;) {
        refill(in, bits, count); // count >= 56
        if (e & entry::kLiteral) {
            // Up to three literal entries on one refill: the lookup after the third has
            // kBufferBits - 3 * kMaxCodeBits bits, the count after it at least 11.
            drop(e);
            emit(e);
            e = lookup(s.litLen, kLitLenRootBits, bits);
            if (e & entry::kLiteral) {
                drop(e);
                emit(e);
                e = lookup(s.litLen, kLitLenRootBits, bits);
                if (e & entry::kLiteral) {
                    drop(e);
                    emit(e);
                    e = lookup(s.litLen, kLitLenRootBits, bits);
                    continue;
                }
            }
            // A length after up to 30 bits of literals: refilled before its drop.
            refill(in, bits, count); // count >= 56
        }
        if (e & (entry::kEndOfBlock | entry::kInvalid)) {
            if (e & entry::kInvalid) {
                s.damage = Damage::LitLenCode;
                mode = Mode::Bad;
                break;
            }
            drop(e);
            mode = Mode::BlockHeader;
            break;
        }
        // kLengthBits and kDistanceBits at most: the count stays at least 8, and the next
        // literal/length lookup has kBufferBits - kLengthBits - kDistanceBits bits.
        const std::uint32_t length = with_extra(e, bits);
        drop(e);
        const std::uint32_t d = lookup(s.dist, kDistRootBits, bits);
        if (d & entry::kInvalid) {
            s.damage = Damage::DistanceCode;
            mode = Mode::Bad;
            break;
        }
        const std::uint32_t distance = with_extra(d, bits);
        drop(d);
        e = lookup(s.litLen, kLitLenRootBits, bits);
        const std::size_t made = static_cast<std::size_t>(out - outStart);
        if (distance > made + reach) {
            s.damage = Damage::DistanceTooFar;
            mode = Mode::Bad;
            break;
        }
        // A match reaching back before this call's output has its source in the window. Which
        // one it is depends on the data, a branch mispredicted often: the source is picked by
        // masks without one (as a conditional the compiler turns it back into a branch). A
        // window source is copied as if 32 KiB away, i.e. without overlap; it starts before
        // the window's end and its reads, up to 31 bytes past the match, stay in the tail.
        // Only a match that runs on from the window into the output (rare: it must start
        // fewer than `length` bytes before the call's output) takes a branch of its own.
        const std::size_t back = distance - made; // where distance > made: at most 32768
        const std::uintptr_t pick = std::uintptr_t{0} - (distance > made); // ones: the window
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out) - distance;
        const std::uint32_t from = static_cast<std::uint32_t>(at + windowBias) & (kWindowSize - 1);
        const std::uint8_t *const src = reinterpret_cast<const std::uint8_t *>(
            (at & ~pick) | (reinterpret_cast<std::uintptr_t>(s.window + from) & pick));
        if (back - 1 < length - 1) { // 0 < back < length
            out = copy_across_window(out, src, distance, static_cast<std::uint32_t>(back), length);
            continue;
        }
        const std::uint32_t apart = distance | (kWindowSize & static_cast<std::uint32_t>(pick));
        out = copy_match_fast(out, src, apart, length);
    }

done:
    leave(s, c, in, inEntry, out, bits, count, mode);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KX_INFLATE_BMI2 1
__attribute__((target("bmi2"))) void decode_loop_bmi2(State &s, Cursor &c) { decode_loop(s, c); }
#endif

void decode_loop_baseline(State &s, Cursor &c) { decode_loop(s, c); }

} // namespace

void decode_fast(State &s, Cursor &c) {
#if defined(KX_INFLATE_BMI2)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) {
        decode_loop_bmi2(s, c);
        return;
    }
#endif
    decode_loop_baseline(s, c);
}

// Near the end of the room, where the fast loop's margin for a match's copy is gone: token by
// token, with the fast loop's refill and lookups, each match copied exactly, until the room or
// the input margin runs out. Each check is the fast loop's, made at the same point of the
// stream; one refill a token covers a length and its distance (kLengthBits + kDistanceBits).
//
// Entry: as the fast loop's, with at least kFastInput bytes of input and some room. Exit: as
// the fast loop's, or mode Match with `remaining` bytes from `distance` back still to copy (a
// match the room's end cut), which the slow path finishes when there is room again.
void decode_tail(State &s, Cursor &c) {
    const std::uint8_t *in = c.in;
    const std::uint8_t *const inLimit = c.inEnd - kFastInput;
    std::uint8_t *out = c.out;
    std::uint8_t *const outEnd = c.outEnd;
    std::uint64_t bits = c.bits;
    std::uint32_t count = c.bitCount;
    const std::uint8_t *const inEntry = in;
    Mode mode = Mode::Symbol;
    while (in <= inLimit && out < outEnd) {
        refill(in, bits, count);
        const std::uint32_t e = lookup(s.litLen, kLitLenRootBits, bits);
        if (e & entry::kLiteral) {
            if ((e & entry::kSecondLiteral) && outEnd - out >= 2) {
                store16(out, static_cast<std::uint16_t>(entry::value(e)));
                out += 2;
                bits >>= entry::drop_bits(e);
                count -= entry::drop_bits(e);
            } else {
                *out++ = static_cast<std::uint8_t>(entry::value(e));
                bits >>= entry::code_bits(e);
                count -= entry::code_bits(e);
            }
            continue;
        }
        if (e & (entry::kEndOfBlock | entry::kInvalid)) {
            if (e & entry::kInvalid) {
                s.damage = Damage::LitLenCode;
                mode = Mode::Bad;
                break;
            }
            bits >>= entry::drop_bits(e);
            count -= entry::drop_bits(e);
            mode = Mode::BlockHeader;
            break;
        }
        const std::uint32_t length = with_extra(e, bits);
        bits >>= entry::drop_bits(e);
        count -= entry::drop_bits(e);
        const std::uint32_t d = lookup(s.dist, kDistRootBits, bits);
        if (d & entry::kInvalid) {
            s.damage = Damage::DistanceCode;
            mode = Mode::Bad;
            break;
        }
        const std::uint32_t distance = with_extra(d, bits);
        bits >>= entry::drop_bits(d);
        count -= entry::drop_bits(d);
        if (distance > static_cast<std::size_t>(out - c.outStart) + c.history) {
            s.damage = Damage::DistanceTooFar;
            mode = Mode::Bad;
            break;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::size_t>(length, static_cast<std::size_t>(outEnd - out)));
        out = copy_match_exact(s, c, out, distance, n);
        if (n < length) {
            s.remaining = length - n;
            s.distance = distance;
            mode = Mode::Match;
            break;
        }
    }
    leave(s, c, in, inEntry, out, bits, count, mode);
}

} // namespace kx::infl
