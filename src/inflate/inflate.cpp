// The inflater's state machine: every step that can stop for want of input or room, resumable
// at any byte. The bulk of each block goes through decode_fast; this takes the headers, the
// stored blocks and every symbol near the end of the input or of the room. Each check is made
// as soon as the bits it needs are there, and not before, as zlib makes it, so that a stream
// cut anywhere ends as zlib's does: wanting more input, or damaged.
#include "inflate/inflate.h"

#include <cstring>
#include <iterator>
#include <new>

#include "inflate/adler32.h"
#include "inflate/cursor.h"

namespace kx::infl {
namespace {

constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// zlib's words for each Damage, in its order: inflate's `msg` for the same fault.
constexpr const char *kDamageReasons[] = {
    nullptr,
    "incorrect header check",
    "unknown compression method",
    "invalid window size",
    "need dictionary", // zlib's text for Z_NEED_DICT, what it answers instead of failing
    "invalid block type",
    "invalid stored block lengths",
    "too many length or distance symbols",
    "invalid code lengths set",
    "invalid bit length repeat",
    "invalid code -- missing end-of-block",
    "invalid literal/lengths set",
    "invalid distances set",
    "invalid literal/length code",
    "invalid distance code",
    "invalid distance too far back",
    "incorrect data check",
};
static_assert(std::size(kDamageReasons) == static_cast<std::size_t>(Damage::DataCheck) + 1);

// The stream is damaged, for `why`: it stays so until a reset.
void fail(State &s, Damage why) {
    s.mode = Mode::Bad;
    s.damage = why;
}

// zlib's checks of the header's two bytes, in its order.
Damage header_damage(std::uint32_t cmf, std::uint32_t flg) {
    if ((cmf << 8 | flg) % 31 != 0)
        return Damage::HeaderCheck;
    if ((cmf & 15) != 8)
        return Damage::Method;
    if ((cmf >> 4) > 7) // a window of more than 32 KiB
        return Damage::WindowSize;
    return Damage::None;
}

// The slow path's bit reader: one byte at a time, only as far as a step needs.
struct Reader {
    Cursor &c;

    bool pull() {
        if (c.in == c.inEnd)
            return false;
        c.bits |= std::uint64_t{*c.in++} << c.bitCount;
        c.bitCount += 8;
        return true;
    }
    bool need(std::uint32_t n) {
        while (c.bitCount < n)
            if (!pull())
                return false;
        return true;
    }
    std::uint32_t peek(std::uint32_t n) const {
        return static_cast<std::uint32_t>(c.bits & ((std::uint64_t{1} << n) - 1));
    }
    void drop(std::uint32_t n) {
        c.bits >>= n;
        c.bitCount -= n;
    }
    std::uint32_t take(std::uint32_t n) {
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    void align() { drop(c.bitCount & 7); }
    // The entry of the next code of `table`, once every bit of that code is there. Missing bits
    // read as zeros: the entry found then is the right one as soon as its code is that short.
    bool decode(const std::uint32_t *table, unsigned rootBits, std::uint32_t &e) {
        for (;;) {
            e = table[c.bits & ((1u << rootBits) - 1)];
            if (e & entry::kSubtable)
                e = table[entry::value(e) +
                          ((c.bits >> rootBits) & ((std::uint64_t{1} << entry::drop_bits(e)) - 1))];
            if (entry::code_bits(e) <= c.bitCount)
                return true;
            if (!pull())
                return false;
        }
    }
};

// Paired literals pay once the stream is long: a small image's few blocks decode faster with
// the table built plainly.
constexpr std::uint64_t kPairingPaysAfter = 16384;
bool pays_to_pair(const State &s, const Cursor &c) {
    return s.totalOut + static_cast<std::size_t>(c.out - c.outStart) >= kPairingPaysAfter;
}

void load_fixed_codes(State &s) {
    std::memcpy(s.litLen, fixed_lit_len_table(), kFixedLitLenSize * sizeof *s.litLen);
    std::memcpy(s.dist, fixed_distance_table(), kFixedDistSize * sizeof *s.dist);
    s.fixedLoaded = true;
}

// Reads the lengths of a dynamic block's codes; false to stop for input, or with the mode Bad
// on damage.
bool read_code_lengths(State &s, Reader &r, const Cursor &c) {
    const unsigned total = s.litLenCount + s.distCount;
    while (s.lengthsRead < total) {
        std::uint32_t e;
        if (!r.decode(s.codeLen, kCodeLenRootBits, e))
            return false;
        const std::uint32_t symbol = entry::value(e);
        const std::uint32_t bits = entry::code_bits(e);
        if (symbol < 16) {
            r.drop(bits);
            s.lengths[s.lengthsRead++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        const std::uint32_t extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        if (!r.need(bits + extra))
            return false;
        r.drop(bits);
        std::uint8_t length = 0;
        std::uint32_t repeat;
        if (symbol == 16) {
            if (s.lengthsRead == 0) {
                fail(s, Damage::LengthRepeat); // a repeat of no length before it
                return false;
            }
            length = s.lengths[s.lengthsRead - 1];
            repeat = 3 + r.take(2);
        } else {
            repeat = (symbol == 17 ? 3 : 11) + r.take(extra);
        }
        if (s.lengthsRead + repeat > total) {
            fail(s, Damage::LengthRepeat); // a repeat past the last length
            return false;
        }
        for (; repeat; --repeat)
            s.lengths[s.lengthsRead++] = length;
    }
    // zlib's order: the end-of-block code, then each set it refuses.
    if (s.lengths[256] == 0) {
        fail(s, Damage::NoEndCode);
        return false;
    }
    if (!build_table(s.litLen, s.lengths, s.litLenCount, Alphabet::LitLen, pays_to_pair(s, c))) {
        fail(s, Damage::LitLenSet);
        return false;
    }
    if (!build_table(s.dist, s.lengths + s.litLenCount, s.distCount, Alphabet::Distance)) {
        fail(s, Damage::DistanceSet);
        return false;
    }
    s.fixedLoaded = false;
    s.mode = Mode::Symbol;
    return true;
}

// One step of the slow path from the current mode; false when the call must return.
bool step(State &s, Cursor &c) {
    Reader r{c};
    switch (s.mode) {
    case Mode::Header: {
        if (!r.need(16))
            return false;
        const Damage damage = header_damage(r.peek(8), r.peek(16) >> 8);
        if (damage != Damage::None) {
            fail(s, damage);
            return true;
        }
        const std::uint32_t flg = r.peek(16) >> 8;
        r.drop(16);
        s.adler = 1;
        s.mode = (flg & 0x20) ? Mode::DictId : Mode::BlockHeader;
        return true;
    }
    case Mode::DictId:
        // zlib reads the identifier, then asks for the dictionary: this inflater has none.
        if (!r.need(32))
            return false;
        r.drop(32);
        fail(s, Damage::Dictionary);
        return true;
    case Mode::BlockHeader: {
        if (s.lastBlock) {
            r.align();
            s.mode = Mode::Check;
            return true;
        }
        if (!r.need(3))
            return false;
        s.lastBlock = r.take(1) != 0;
        switch (r.take(2)) {
        case 0:
            s.mode = Mode::StoredLength;
            break;
        case 1:
            if (!s.fixedLoaded)
                load_fixed_codes(s);
            s.mode = Mode::Symbol;
            break;
        case 2:
            s.mode = Mode::DynamicCounts;
            break;
        default:
            fail(s, Damage::BlockType);
            break;
        }
        return true;
    }
    case Mode::StoredLength: {
        r.align();
        if (!r.need(32))
            return false;
        const std::uint32_t v = r.take(32);
        if ((v & 0xFFFF) != ((v >> 16) ^ 0xFFFF)) {
            fail(s, Damage::StoredLengths);
            return true;
        }
        s.remaining = v & 0xFFFF;
        s.mode = Mode::StoredCopy;
        return true;
    }
    case Mode::StoredCopy: {
        if (s.remaining == 0) {
            s.mode = Mode::BlockHeader;
            return true;
        }
        if (c.out == c.outEnd)
            return false;
        if (c.bitCount >= 8) { // whole bytes the header's reading left in the buffer
            *c.out++ = static_cast<std::uint8_t>(r.take(8));
            --s.remaining;
            return true;
        }
        std::size_t n = std::min<std::size_t>(s.remaining, static_cast<std::size_t>(c.inEnd - c.in));
        n = std::min<std::size_t>(n, static_cast<std::size_t>(c.outEnd - c.out));
        if (n == 0)
            return false;
        std::memcpy(c.out, c.in, n);
        c.out += n;
        c.in += n;
        s.remaining -= static_cast<std::uint32_t>(n);
        return true;
    }
    case Mode::DynamicCounts:
        if (!r.need(14))
            return false;
        s.litLenCount = static_cast<std::uint16_t>(r.take(5) + 257);
        s.distCount = static_cast<std::uint16_t>(r.take(5) + 1);
        s.codeLenCount = static_cast<std::uint16_t>(r.take(4) + 4);
        s.lengthsRead = 0;
        if (s.litLenCount > 286 || s.distCount > 30)
            fail(s, Damage::CodeCounts);
        else
            s.mode = Mode::CodeLengthCodes;
        return true;
    case Mode::CodeLengthCodes:
        while (s.lengthsRead < s.codeLenCount) {
            if (!r.need(3))
                return false;
            s.lengths[kCodeLengthOrder[s.lengthsRead++]] = static_cast<std::uint8_t>(r.take(3));
        }
        for (unsigned i = s.codeLenCount; i < 19; ++i)
            s.lengths[kCodeLengthOrder[i]] = 0;
        if (!build_table(s.codeLen, s.lengths, 19, Alphabet::CodeLengths)) {
            fail(s, Damage::CodeLengthCode);
            return true;
        }
        s.lengthsRead = 0;
        s.mode = Mode::CodeLengths;
        return true;
    case Mode::CodeLengths:
        return read_code_lengths(s, r, c) || s.mode == Mode::Bad;
    case Mode::Symbol: {
        if (static_cast<std::size_t>(c.inEnd - c.in) >= kFastInput &&
            static_cast<std::size_t>(c.outEnd - c.out) >= kFastOutput) {
            decode_fast(s, c);
            if (s.mode != Mode::Symbol)
                return true;
        }
        if (static_cast<std::size_t>(c.inEnd - c.in) >= kFastInput && c.out < c.outEnd) {
            // The room's last bytes, with the input still ahead: a token at a time, but not a
            // bit at a time.
            decode_tail(s, c);
            if (s.mode != Mode::Symbol || c.out == c.outEnd)
                return true;
        }
        std::uint32_t e;
        if (!r.decode(s.litLen, kLitLenRootBits, e))
            return false;
        if (e & entry::kLiteral) { // the first literal alone, even where the entry holds two
            r.drop(entry::code_bits(e));
            s.remaining = entry::value(e) & 0xFF;
            s.mode = Mode::Literal;
            return true;
        }
        if (e & entry::kInvalid) {
            fail(s, Damage::LitLenCode);
            return true;
        }
        r.drop(entry::code_bits(e));
        if (e & entry::kEndOfBlock) {
            s.mode = Mode::BlockHeader;
        } else {
            s.pending = e;
            s.mode = Mode::LengthExtra;
        }
        return true;
    }
    case Mode::Literal:
        if (c.out == c.outEnd)
            return false;
        *c.out++ = static_cast<std::uint8_t>(s.remaining);
        s.mode = Mode::Symbol;
        return true;
    case Mode::LengthExtra: {
        const std::uint32_t extra = entry::drop_bits(s.pending) - entry::code_bits(s.pending);
        if (!r.need(extra))
            return false;
        s.remaining = entry::value(s.pending) + r.take(extra);
        s.mode = Mode::Distance;
        return true;
    }
    case Mode::Distance: {
        std::uint32_t e;
        if (!r.decode(s.dist, kDistRootBits, e))
            return false;
        if (e & entry::kInvalid) {
            fail(s, Damage::DistanceCode);
            return true;
        }
        r.drop(entry::code_bits(e));
        s.pending = e;
        s.mode = Mode::DistanceExtra;
        return true;
    }
    case Mode::DistanceExtra: {
        const std::uint32_t extra = entry::drop_bits(s.pending) - entry::code_bits(s.pending);
        if (!r.need(extra))
            return false;
        s.distance = entry::value(s.pending) + r.take(extra);
        s.mode = Mode::Match;
        return true;
    }
    case Mode::Match: {
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::size_t>(s.remaining, static_cast<std::size_t>(c.outEnd - c.out)));
        if (n == 0)
            return false;
        // No further back than the output so far. Tested once there is room, as zlib tests it:
        // a match read at the room's end returns for room first, and fails in the next call.
        if (s.distance > std::uint64_t{c.history} + static_cast<std::size_t>(c.out - c.outStart)) {
            fail(s, Damage::DistanceTooFar);
            return true;
        }
        c.out = copy_match_exact(s, c, c.out, s.distance, n);
        s.remaining -= n;
        if (s.remaining == 0)
            s.mode = Mode::Symbol;
        return true;
    }
    case Mode::Check:
        return false; // run() settles the checksum
    case Mode::Done:
    case Mode::Bad:
        return false;
    }
    return false;
}

// Keeps the last bytes out in the window, for matches of later calls, and sums every byte
// into the Adler-32: the bytes kept are summed as they are copied.
void remember_and_sum(State &s, const std::uint8_t *from, std::size_t n) {
    if (n >= kWindowSize) {
        s.adler = adler32(s.adler, from, n - kWindowSize);
        s.adler = adler32_copy(s.adler, s.window, from + n - kWindowSize, kWindowSize);
        std::memcpy(s.window + kWindowSize, s.window, kWindowTail);
        s.windowNext = 0;
        return;
    }
    const std::size_t first = std::min<std::size_t>(n, kWindowSize - s.windowNext);
    s.adler = adler32_copy(s.adler, s.window + s.windowNext, from, first);
    s.adler = adler32_copy(s.adler, s.window, from + first, n - first);
    s.windowNext = static_cast<std::uint32_t>((s.windowNext + n) & (kWindowSize - 1));
    std::memcpy(s.window + kWindowSize, s.window, kWindowTail);
}

// The trailer: the Adler-32 of every byte out, most significant byte first.
bool check_trailer(State &s, Cursor &c, const std::uint8_t *&summedTo) {
    Reader r{c};
    if (!r.need(32))
        return false;
    s.adler = adler32(s.adler, summedTo, static_cast<std::size_t>(c.out - summedTo));
    summedTo = c.out;
    const std::uint32_t v = r.take(32);
    const std::uint32_t expected = (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24;
    if (expected == s.adler)
        s.mode = Mode::Done;
    else
        fail(s, Damage::DataCheck);
    return true;
}

} // namespace

std::size_t state_bytes() { return sizeof(State); }

State *create(const Allocator &allocator) {
    void *block = allocator.allocate(allocator.context, sizeof(State));
    if (!block)
        return nullptr;
    State *s = new (block) State; // trivial: the window's bytes stay as they came
    reset(*s);
    return s;
}

void reset(State &s) {
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.mode = Mode::Header;
    s.damage = Damage::None;
    s.lastBlock = false;
    s.fixedLoaded = false;
    s.remaining = s.distance = s.pending = 0;
    s.adler = 1;
    s.totalOut = 0;
    s.windowNext = 0;
}

const char *damage_reason(const State &s) {
    return s.mode == Mode::Bad ? kDamageReasons[static_cast<std::size_t>(s.damage)] : nullptr;
}

void destroy(State *s, const Allocator &allocator) {
    if (s)
        allocator.release(allocator.context, s);
}

// The slow path's loop: one step at a time from the mode the last call stopped in, until a
// step needs input or room the call does not have. Entry: any mode; the stream's pointers and
// counts as the caller left them. Exit: mode Done (the trailer checked), Bad (its damage
// noted), or the mode that waits for the bits or the room it names; the bit buffer, the
// window and the Adler-32 hold everything this call took and made.
Result run(State &s, Stream &z) {
    Cursor c{z.nextIn,
             z.nextIn + z.availIn,
             z.nextOut,
             z.nextOut + z.availOut,
             z.nextOut,
             s.bitBuffer,
             s.bitCount,
             static_cast<std::uint32_t>(std::min<std::uint64_t>(s.totalOut, kWindowSize))};
    const std::uint8_t *summedTo = c.out;
    for (;;) {
        if (s.mode == Mode::Check) {
            if (!check_trailer(s, c, summedTo))
                break;
            continue;
        }
        if (!step(s, c))
            break;
    }
    const std::size_t made = static_cast<std::size_t>(c.out - c.outStart);
    // Still going: nothing of this call's output was summed (only the trailer sums, and it
    // ends the stream), and all of it is summed and kept. Ended: the trailer summed it all.
    // Damaged: the sum no longer matters.
    if (made && s.mode != Mode::Done && s.mode != Mode::Bad)
        remember_and_sum(s, c.outStart, made);
    s.totalOut += made;
    s.bitBuffer = c.bits;
    s.bitCount = c.bitCount;
    const std::size_t used = static_cast<std::size_t>(c.in - z.nextIn);
    z.nextIn = c.in;
    z.availIn -= used;
    z.totalIn += used;
    z.nextOut = c.out;
    z.availOut -= made;
    z.totalOut += made;
    if (s.mode == Mode::Done)
        return Result::End;
    if (s.mode == Mode::Bad)
        return Result::DataError;
    return Result::Running;
}

} // namespace kx::infl
