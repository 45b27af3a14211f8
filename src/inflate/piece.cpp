// Decoding a piece block by block. Headers are read here, whole (a piece has all its input at
// once, so nothing needs to stop half-way); the bytes of a block go through the stream
// inflater's fast loop (decode_fast) with the piece's history as its window, and the wide part
// through a loop of its own that writes markers. Every check is the stream inflater's, from the
// same tables (build_table): a piece accepts no block that it would refuse.
#include "inflate/piece.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "inflate/cursor.h"

namespace kx::infl {
namespace {

constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
// Room a wide step may write past the values counted: a match of 258 values and the 7 that
// its whole-step copy may run over, or six literal values.
constexpr std::size_t kWideStep = 258 + 8;
// How far past the input's end the loops' refills may run: the input's last symbols are in
// reach, and the slack's reads stay in it. Whatever they take from there is checked against
// the end afterwards.
constexpr std::size_t kLoopOverrun = 16;
// Values between the wide loop's looks at whether the markers have ended.
constexpr std::size_t kMarkerCheckpoint = 4096;
static_assert(kLoopOverrun + kFastInput + 16 <= kPieceInputSlack + kFastInput &&
              kLoopOverrun + 16 <= kPieceInputSlack);

__attribute__((always_inline)) inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A header reader over the whole input: any bit below bytes * 8 is there, and a read of up
// to 32 bits never loads past the slack.
struct HeaderBits {
    const PieceInput &in;
    std::uint64_t bit;

    bool has(unsigned n) const { return bit + n <= std::uint64_t{in.bytes} * 8; }
    std::uint32_t peek(unsigned n) const {
        return static_cast<std::uint32_t>((load64(in.data + bit / 8) >> (bit & 7)) &
                                          ((std::uint64_t{1} << n) - 1));
    }
    bool take(unsigned n, std::uint32_t &v) {
        if (!has(n))
            return false;
        v = peek(n);
        bit += n;
        return true;
    }
};

bool read_lengths(HeaderBits &r, State &s, unsigned total) {
    unsigned read = 0;
    while (read < total) {
        const std::uint32_t e = s.codeLen[r.peek(kCodeLenRootBits)];
        const std::uint32_t bits = entry::code_bits(e);
        if (!r.has(bits))
            return false;
        r.bit += bits;
        const std::uint32_t symbol = entry::value(e);
        if (symbol < 16) {
            s.lengths[read++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint32_t extra;
        std::uint8_t length = 0;
        std::uint32_t repeat;
        if (symbol == 16) {
            if (read == 0 || !r.take(2, extra))
                return false; // a repeat of no length before it
            length = s.lengths[read - 1];
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!r.take(3, extra))
                return false;
            repeat = 3 + extra;
        } else {
            if (!r.take(7, extra))
                return false;
            repeat = 11 + extra;
        }
        if (read + repeat > total)
            return false; // a repeat past the last length
        for (; repeat; --repeat)
            s.lengths[read++] = length;
    }
    return true;
}

// The wide loop's outcome.
enum class Wide : std::uint8_t { BlockEnd, Known, Bad, Room, Input };

struct WideOut {
    std::uint8_t *buffer; // 16-bit values, unaligned
    std::size_t capacity; // values that fit
    std::size_t count;
    std::size_t lastMarker; // one past the last value written by a step that wrote a marker
    std::uint32_t reach;
};

inline std::uint16_t wide_at(const std::uint8_t *buffer, std::size_t i) {
    std::uint16_t v;
    std::memcpy(&v, buffer + 2 * i, 2);
    return v;
}
inline void set_wide(std::uint8_t *buffer, std::size_t i, std::uint16_t v) {
    std::memcpy(buffer + 2 * i, &v, 2);
}

__attribute__((always_inline)) inline std::uint32_t lookup(const std::uint32_t *table,
                                                           unsigned rootBits, std::uint64_t bits) {
    std::uint32_t e = table[bits & ((1u << rootBits) - 1)];
    if (e & entry::kSubtable)
        e = table[entry::value(e) +
                  ((bits >> rootBits) & ((std::uint64_t{1} << entry::drop_bits(e)) - 1))];
    return e;
}

__attribute__((always_inline)) inline std::uint32_t with_extra(std::uint32_t e, std::uint64_t bits) {
    return entry::value(e) +
           static_cast<std::uint32_t>((bits & ((std::uint64_t{1} << entry::drop_bits(e)) - 1)) >>
                                      entry::code_bits(e));
}

// A marker's bits in four wide values read as one word.
constexpr std::uint64_t kMarkerBits = 0xFF00FF00FF00FF00u;

inline void store_wide_pair(std::uint16_t *to, std::uint32_t pair) { std::memcpy(to, &pair, 4); }

#if defined(__SSE2__)
// Sixteen bytes of wide values, as a copy moves them and or-s them together.
struct Words {
    __m128i v;
    static Words load(const std::uint16_t *p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
    }
    void store(std::uint16_t *p) const { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    Words operator|(Words o) const { return {_mm_or_si128(v, o.v)}; }
    std::uint64_t fold() const {
        return static_cast<std::uint64_t>(
            _mm_cvtsi128_si64(_mm_or_si128(v, _mm_unpackhi_epi64(v, v))));
    }
};
#else
struct Words {
    std::uint64_t a, b;
    static Words load(const std::uint16_t *p) {
        Words w;
        std::memcpy(&w, p, 16);
        return w;
    }
    void store(std::uint16_t *p) const { std::memcpy(p, this, 16); }
    Words operator|(Words o) const { return {a | o.a, b | o.b}; }
    std::uint64_t fold() const { return a | b; }
};
#endif

// Copies a match of wide values `distance` back, all within the piece's values, and returns the
// values copied or-ed together four to a word: a marker among them shows in kMarkerBits. Most
// matches are short: apart by 16 values or more, the first 16 are copied without a test, then
// 8 a step; apart by 8 to 15, 8 a step, each step's source written before it. Nearer, a
// period's values are or-ed, a few copied one by one, then words of 4 from the nearest multiple
// of the period at least 4 back. The copies write up to max(16 values from the start, 7 past
// the end) (the room's kWideStep); the values read past the match lie below what is written,
// so they are the piece's own: at worst a marker among them holds the markers' end back.
__attribute__((always_inline)) inline std::uint64_t
copy_wide(std::uint16_t *to, std::uint32_t distance, std::uint32_t length) {
    const std::uint16_t *from = to - distance;
    if (distance >= 16) {
        const Words w0 = Words::load(from), w1 = Words::load(from + 8);
        w0.store(to);
        w1.store(to + 8);
        Words seen = w0 | w1;
        for (std::uint32_t i = 16; i < length; i += 8) {
            const Words w = Words::load(from + i);
            w.store(to + i);
            seen = seen | w;
        }
        return seen.fold();
    }
    if (distance >= 8) {
        Words seen = Words::load(from);
        seen.store(to);
        for (std::uint32_t i = 8; i < length; i += 8) {
            const Words w = Words::load(from + i);
            w.store(to + i);
            seen = seen | w;
        }
        return seen.fold();
    }
    std::uint64_t seen = 0;
    for (std::uint32_t i = 0; i < distance; ++i)
        seen |= from[i];
    const std::uint32_t stride = (4 + distance - 1) / distance * distance;
    const std::uint32_t lead = std::min(stride - distance, length);
    for (std::uint32_t i = 0; i < lead; ++i)
        to[i] = from[i];
    for (std::uint32_t i = lead; i < length; i += 4)
        std::memcpy(to + i, to + i - stride, 8);
    return seen;
}

// A match reaching into the unknown window before the piece (only within the piece's first
// kWindowSize values): markers for the part before the piece, the piece's values after it.
__attribute__((noinline)) void copy_from_window(std::uint16_t *out, std::size_t n,
                                                std::uint32_t distance, std::uint32_t length) {
    const std::uint32_t back = static_cast<std::uint32_t>(distance - n);
    const std::uint32_t fromWindow = std::min(back, length);
    const std::uint32_t first = kWindowSize - back;
    for (std::uint32_t i = 0; i < fromWindow; ++i)
        out[n + i] = static_cast<std::uint16_t>(kMarkerBase + first + i);
    for (std::uint32_t i = fromWindow; i < length; ++i)
        out[n + i] = out[n + i - distance];
}

// Decodes symbols into wide values until the block's end, damage, the room's or the input's
// end, or the moment the last kWindowSize values hold no marker (Known). `bit` moves past
// what was taken. Its steps are the fast loop's (decode_fast.cpp), within the same bit
// budgets: the next code's entry is looked up as soon as its bits are there, each refill
// comes before the drop of the entry in hand, up to three literal entries go on one refill,
// and a length and its distance on one.
__attribute__((always_inline)) inline Wide wide_loop(const State &s, const PieceInput &in,
                                                     std::uint64_t &bit, WideOut &o) {
    if (o.capacity < kWideStep)
        return Wide::Room;
    const std::uint8_t *p = in.data + bit / 8;
    const std::uint8_t *const pLimit = in.data + in.bytes + kLoopOverrun;
    // The slot is the allocator's block: aligned for 16-bit values.
    std::uint16_t *const first = reinterpret_cast<std::uint16_t *>(o.buffer);
    std::uint16_t *out = first + o.count;
    const std::uint16_t *lastMarker = first + o.lastMarker;
    // The loop's one test of the output: the room's end, or the next checkpoint, where it
    // looks whether the markers have ended. The test depends on `out` alone: made to depend on
    // the last marker, which a copy's loads decide, it would wait on those loads every step.
    const std::size_t room = o.capacity - kWideStep;
    auto checkpoint = [&] {
        return first + std::min(room, static_cast<std::size_t>(out - first) + kMarkerCheckpoint);
    };
    std::uint16_t *until = checkpoint();
    std::uint64_t bits = 0;
    std::uint32_t count = 0;
    if (bit & 7) {
        bits = *p++ >> (bit & 7);
        count = 8 - (bit & 7);
    }
    auto refill = [&] {
        bits |= load64(p) << count;
        p += (63 - count) >> 3;
        count |= 56;
    };
    auto drop = [&](std::uint32_t e) {
        bits >>= entry::drop_bits(e);
        count -= entry::drop_bits(e);
    };
    // One or two literals from a literal entry, as two values written in one store; the
    // second counts only for a pair.
    auto emit = [&](std::uint32_t e) {
        const std::uint32_t v = entry::value(e);
        store_wide_pair(out, (v | v << 8) & 0x00FF00FFu);
        out += 1 + ((e & entry::kSecondLiteral) != 0);
    };
    Wide why;
    refill();
    for (std::uint32_t e = lookup(s.litLen, kLitLenRootBits, bits);;) {
        if (out >= until || p > pLimit) {
            if (p > pLimit) {
                why = Wide::Input;
                break;
            }
            if (out - lastMarker >= kWindowSize) {
                why = Wide::Known;
                break;
            }
            if (out >= first + room) {
                why = Wide::Room;
                break;
            }
            until = checkpoint();
        }
        refill();
        if (e & entry::kLiteral) {
            // The room's margin takes the six values three literal entries may write.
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
            refill();
        }
        if (e & (entry::kInvalid | entry::kEndOfBlock)) {
            if (e & entry::kInvalid) {
                why = Wide::Bad;
                goto done;
            }
            drop(e);
            why = Wide::BlockEnd;
            goto done;
        }
        const std::uint32_t length = with_extra(e, bits);
        drop(e);
        const std::uint32_t d = lookup(s.dist, kDistRootBits, bits);
        if (d & entry::kInvalid) {
            why = Wide::Bad;
            goto done;
        }
        const std::uint32_t distance = with_extra(d, bits);
        drop(d);
        e = lookup(s.litLen, kLitLenRootBits, bits);
        const std::size_t made = static_cast<std::size_t>(out - first);
        if (distance > made) {
            if (distance > made + kWindowSize) {
                why = Wide::Bad; // before any window this piece can have
                goto done;
            }
            o.reach = std::max(o.reach, static_cast<std::uint32_t>(distance - made));
            copy_from_window(first, made, distance, length);
            lastMarker = out + length;
        } else {
            // A source holds a marker only where it starts before the last one (the
            // values it reads all lie below `out`). While markers are dense, whether a copy
            // passes one on is a coin toss: no branch.
            const bool marked = (copy_wide(out, distance, length) & kMarkerBits) != 0;
            lastMarker = marked ? out + length : lastMarker;
        }
        out += length;
    }
done:
    o.count = static_cast<std::size_t>(out - first);
    o.lastMarker = static_cast<std::size_t>(lastMarker - first);
    bit = static_cast<std::uint64_t>(p - in.data) * 8 - count;
    return why;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KX_WIDE_BMI2 1
__attribute__((target("bmi2"))) Wide wide_loop_bmi2(const State &s, const PieceInput &in,
                                                    std::uint64_t &bit, WideOut &o) {
    return wide_loop(s, in, bit, o);
}
#endif

Wide wide_loop_baseline(const State &s, const PieceInput &in, std::uint64_t &bit, WideOut &o) {
    return wide_loop(s, in, bit, o);
}

// The wide loop built for the running processor: with BMI2's shifts and masks where it has
// them, as decode_fast chooses.
Wide decode_wide(const State &s, const PieceInput &in, std::uint64_t &bit, WideOut &o) {
#if defined(KX_WIDE_BMI2)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2)
        return wide_loop_bmi2(s, in, bit, o);
#endif
    return wide_loop_baseline(s, in, bit, o);
}

} // namespace

std::uint64_t read_dynamic_header(const PieceInput &input, std::uint64_t bit, State &s) {
    HeaderBits r{input, bit};
    s.fixedLoaded = false; // the tables are rewritten from here, even for a header that fails
    std::uint32_t hlit, hdist, hclen;
    if (!r.take(5, hlit) || !r.take(5, hdist) || !r.take(4, hclen))
        return 0;
    const unsigned litLenCount = hlit + 257, distCount = hdist + 1, codeLenCount = hclen + 4;
    if (litLenCount > 286 || distCount > 30)
        return 0;
    for (unsigned i = 0; i < 19; ++i) {
        std::uint32_t v = 0;
        if (i < codeLenCount && !r.take(3, v))
            return 0;
        s.lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
    }
    if (!build_table(s.codeLen, s.lengths, 19, Alphabet::CodeLengths))
        return 0;
    if (!read_lengths(r, s, litLenCount + distCount))
        return 0;
    if (s.lengths[256] == 0 ||
        !build_table(s.litLen, s.lengths, litLenCount, Alphabet::LitLen, true) ||
        !build_table(s.dist, s.lengths + litLenCount, distCount, Alphabet::Distance))
        return 0; // no end-of-block code, or a set the stream inflater refuses
    return r.bit;
}

void init_value_table(ValueTable &table) {
    for (std::uint32_t v = 0; v < kMarkerBase; ++v)
        table.byte[v] = static_cast<std::uint8_t>(v);
}

void resolve_markers(std::uint8_t *buffer, std::size_t wideCount, const ValueTable &table) {
    // Backwards: byte i lands at wideCount + i, at or past every value not yet read (2j + 1 <
    // wideCount + i for j < i), so the values are read before they are written over. One
    // lookup a value, plain byte or marker alike: where markers are neither rare nor dense, a
    // test for them costs more than it saves.
    for (std::size_t i = wideCount; i-- > 0;)
        buffer[wideCount + i] = table.byte[wide_at(buffer, i)];
}

PieceResult decode_piece(const PieceJob &job, State &s, const PieceOutput &out) {
    const PieceInput &in = job.input;
    const std::uint64_t inputBits = std::uint64_t{in.bytes} * 8;
    PieceResult r;
    WideOut wide{out.buffer, out.room / 2, 0, 0, 0};
    bool inBytes = job.history != nullptr;
    std::size_t made = 0; // bytes of the byte part
    std::uint8_t *byteStart = out.buffer;
    std::uint32_t history = 0;
    // From here on into bytes, with s.window's first kWindowSize bytes as the history.
    auto enter_bytes = [&](std::uint32_t bytes) {
        std::memcpy(s.window + kWindowSize, s.window, kWindowTail);
        s.windowNext = 0;
        history = bytes;
        byteStart = out.buffer + 2 * wide.count;
        inBytes = true;
    };
    if (inBytes) {
        std::memcpy(s.window, job.history->window, kWindowSize);
        enter_bytes(job.history->bytes);
    }
    auto commit = [&](std::uint64_t bit) {
        r.endBit = bit;
        r.wideCount = wide.count;
        r.byteCount = made;
        r.reach = wide.reach;
    };
    // The wide part's last kWindowSize values (none of them a marker), as the byte part's
    // window.
    auto wide_to_bytes = [&] {
        for (std::uint32_t i = 0; i < kWindowSize; ++i)
            s.window[i] = static_cast<std::uint8_t>(
                wide_at(wide.buffer, wide.count - kWindowSize + i));
        enter_bytes(kWindowSize);
    };
    // The window before the piece has become known: the last kWindowSize bytes of it and of
    // the wide values read through it, as the byte part's window.
    auto learn_window = [&](const LateWindow &late) {
        const std::size_t count = wide.count;
        const std::size_t kept = count >= kWindowSize ? 0 : kWindowSize - count;
        std::memcpy(s.window, window_of(*late.table) + (kWindowSize - kept), kept);
        for (std::size_t i = kept; i < kWindowSize; ++i)
            s.window[i] = late.table->byte[wide_at(wide.buffer, count + i - kWindowSize)];
        enter_bytes(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kWindowSize, std::uint64_t{late.bytes} + count)));
    };

    std::uint64_t bit = job.start.bit;
    commit(bit);
    std::uint32_t type = 0;
    bool last = false;
    bool stored = job.start.inStored;
    for (;;) {
        if (!stored) {
            // At a block boundary.
            // (A stored block found at its LEN is not a start until the block after it checks.)
            if (r.blocks > (job.start.inStored ? 1u : 0u) && bit >= job.stopBit) {
                r.end = PieceEnd::Stopped;
                return r;
            }
            if (job.cancel && job.cancel->load(std::memory_order_relaxed)) {
                r.end = PieceEnd::Cancelled;
                return r;
            }
            if (!inBytes && job.late && job.late->ready.load(std::memory_order_acquire))
                learn_window(*job.late);
            HeaderBits h{in, bit};
            std::uint32_t header;
            if (!h.take(3, header)) {
                r.end = PieceEnd::Input;
                return r;
            }
            last = header & 1;
            type = header >> 1;
            bit = h.bit;
            // A stored block found at its LEN must be followed by a block the finder would
            // also have taken: a fixed block's header tells nothing.
            if (job.start.inStored && r.blocks == 1 && type == 1) {
                r.end = PieceEnd::Damaged;
                return r;
            }
        }
        if (stored || type == 0) {
            if (!stored)
                bit = (bit + 7) & ~std::uint64_t{7};
            stored = false;
            HeaderBits h{in, bit};
            std::uint32_t lens;
            if (!h.take(32, lens)) {
                r.end = PieceEnd::Input;
                return r;
            }
            const std::uint32_t length = lens & 0xFFFF;
            if (length != ((lens >> 16) ^ 0xFFFF)) {
                r.end = PieceEnd::Damaged;
                return r;
            }
            const std::uint8_t *from = in.data + h.bit / 8;
            if (h.bit + std::uint64_t{length} * 8 > inputBits) {
                r.end = PieceEnd::Input;
                return r;
            }
            if (!inBytes) {
                if (2 * (wide.count + length) > out.room) {
                    r.end = PieceEnd::Room;
                    return r;
                }
                for (std::uint32_t i = 0; i < length; ++i)
                    set_wide(wide.buffer, wide.count + i, from[i]);
                wide.count += length;
                if (wide.count - wide.lastMarker >= kWindowSize)
                    wide_to_bytes();
            } else {
                if (static_cast<std::size_t>(byteStart - out.buffer) + made + length > out.room) {
                    r.end = PieceEnd::Room;
                    return r;
                }
                std::memcpy(byteStart + made, from, length);
                made += length;
            }
            bit = h.bit + std::uint64_t{length} * 8;
        } else if (type == 1 || type == 2) {
            if (type == 1) {
                if (!s.fixedLoaded) {
                    std::memcpy(s.litLen, fixed_lit_len_table(), kFixedLitLenSize * sizeof *s.litLen);
                    std::memcpy(s.dist, fixed_distance_table(), kFixedDistSize * sizeof *s.dist);
                    s.fixedLoaded = true;
                }
            } else {
                bit = read_dynamic_header(in, bit, s);
                if (bit == 0) {
                    r.end = PieceEnd::Damaged; // or cut short: decoded again in order either way
                    return r;
                }
            }
            for (bool ended = false; !ended;) {
                if (!inBytes) {
                    const Wide why = decode_wide(s, in, bit, wide);
                    if (why == Wide::BlockEnd) {
                        ended = true;
                    } else if (why == Wide::Known) {
                        wide_to_bytes();
                    } else {
                        r.end = why == Wide::Bad    ? PieceEnd::Damaged
                                : why == Wide::Room ? PieceEnd::Room
                                                    : PieceEnd::Input;
                        return r;
                    }
                    continue;
                }
                Cursor c{in.data + bit / 8,
                         in.data + in.bytes + kLoopOverrun + kFastInput,
                         byteStart + made,
                         out.buffer + out.room,
                         byteStart,
                         0,
                         0,
                         history};
                if (bit & 7) {
                    c.bits = *c.in++ >> (bit & 7);
                    c.bitCount = 8 - (bit & 7);
                }
                s.mode = Mode::Symbol;
                decode_fast(s, c);
                bit = static_cast<std::uint64_t>(c.in - in.data) * 8 - c.bitCount;
                made = static_cast<std::size_t>(c.out - byteStart);
                if (s.mode == Mode::BlockHeader) {
                    ended = true;
                } else {
                    r.end = s.mode == Mode::Bad ? PieceEnd::Damaged
                            : static_cast<std::size_t>(c.outEnd - c.out) < kFastOutput
                                ? PieceEnd::Room
                                : PieceEnd::Input;
                    return r;
                }
            }
        } else {
            r.end = PieceEnd::Damaged;
            return r;
        }
        if (bit > inputBits) {
            r.end = PieceEnd::Input; // the block's end lies past the input: its bits were not
            return r;                // the stream's
        }
        ++r.blocks;
        commit(bit);
        if (last) {
            r.end = PieceEnd::Final;
            return r;
        }
    }
}

} // namespace kx::infl
