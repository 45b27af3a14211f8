// Decoding tables for the canonical Huffman codes of a deflate block. One lookup of the next
// bits of the stream (least significant first) gives a 32-bit entry telling what the code
// stands for and how many bits it takes, extra bits included, so that a length or distance is
// read whole from one entry. Codes longer than the root index bits continue in a second-level
// table that the root entry points at.
#pragma once

#include <cstdint>

namespace kx::infl {

// Entry layout:
//   bits  0..7   bits to drop: the code's length plus its extra bits (a pointer entry: the
//                second-level table's index bits); for two literals, both codes' lengths
//   bits  8..11  the (first) code's own length: extra bits start above it
//   bits 12..15  flags below; none for a length or distance
//   bits 16..31  the value: base length or distance, second-level table offset; or the
//                literal byte, with a second literal in bits 24..31 where one follows
namespace entry {
constexpr std::uint32_t kSubtable = 0x1000;
constexpr std::uint32_t kEndOfBlock = 0x2000;
constexpr std::uint32_t kInvalid = 0x4000;
constexpr std::uint32_t kLiteral = 0x8000;
// With kLiteral: the root bits hold a second literal's whole code too (never in a slow path's
// use: it takes the first literal alone, as its own code's length says).
constexpr std::uint32_t kSecondLiteral = kInvalid;

constexpr unsigned drop_bits(std::uint32_t e) { return e & 0xFF; }
constexpr unsigned code_bits(std::uint32_t e) { return (e >> 8) & 0xF; }
constexpr std::uint32_t value(std::uint32_t e) { return e >> 16; }
} // namespace entry

// The longest code of any alphabet, and the most extra bits a length or a distance takes.
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxLengthExtraBits = 5;
constexpr unsigned kMaxDistanceExtraBits = 13;

constexpr unsigned kLitLenRootBits = 10;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kCodeLenRootBits = 7;
// Root tables plus the largest second-level tables any code can need: a second-level table of
// 2^s entries holds at least s + 1 codes, and s is at most kMaxCodeBits minus the root bits.
constexpr unsigned second_level_room(unsigned symbols, unsigned rootBits) {
    return symbols / (kMaxCodeBits - rootBits + 1) * (1u << (kMaxCodeBits - rootBits));
}
constexpr unsigned kLitLenTableSize = (1u << kLitLenRootBits) +
                                      second_level_room(288, kLitLenRootBits);
constexpr unsigned kDistTableSize = (1u << kDistRootBits) + second_level_room(32, kDistRootBits);
constexpr unsigned kCodeLenTableSize = 1u << kCodeLenRootBits;

enum class Alphabet : std::uint8_t { CodeLengths, LitLen, Distance };

// Builds the table for `count` code lengths of `alphabet`; false for a set zlib refuses:
// over-subscribed, or incomplete unless it is a literal/length or distance set of one code of
// one bit (its other bit pattern is then an invalid code), or a set of no codes at all.
// `pairLiterals` packs two literals into root entries where both codes fit: it costs a pass
// over the root table, which pays only over a long block.
bool build_table(std::uint32_t *table, const std::uint8_t *lengths, unsigned count,
                 Alphabet alphabet, bool pairLiterals = false);

// Literal pairing's kernels: each level makes the same table, and runs only on a processor
// that has it (best_pair_level says which the running one has). `table` is a literal/length
// table as build_table makes it without pairing.
enum class PairLevel : std::uint8_t { Scalar, Avx2 };
PairLevel best_pair_level();
void pair_literals_at(PairLevel level, std::uint32_t *table);

// The fixed codes' tables, made at compile time: their codes of at most 9 and 5 bits fit in
// the root tables, so the root entries are the whole tables.
constexpr unsigned kFixedLitLenSize = 1u << kLitLenRootBits;
constexpr unsigned kFixedDistSize = 1u << kDistRootBits;
static_assert(9 <= kLitLenRootBits && 5 <= kDistRootBits);
const std::uint32_t *fixed_lit_len_table();  // kFixedLitLenSize entries
const std::uint32_t *fixed_distance_table(); // kFixedDistSize entries

} // namespace kx::infl
