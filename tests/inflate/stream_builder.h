// Writes deflate streams bit by bit, for tests that need streams no compressor makes: every
// block type, chosen code lengths (valid or not), chosen symbols.
#pragma once

#include <cstdint>
#include <vector>

namespace kxinflate_test {

class StreamBuilder {
public:
    // Bits least significant first, as deflate packs its fields.
    StreamBuilder &bits(std::uint32_t value, unsigned count);
    // A Huffman code: its first bit is its most significant.
    StreamBuilder &code(std::uint32_t code, unsigned length);
    StreamBuilder &align();
    StreamBuilder &byte(std::uint8_t b) { return bits(b, 8); }
    std::vector<std::uint8_t> bytes() const;

    // A zlib header (CMF 0x78, FLG made to pass FCHECK) or the given two bytes.
    StreamBuilder &zlib_header(std::uint8_t cmf = 0x78, int flagsLevel = 0, bool dict = false);
    // The Adler-32 of `data`, big-endian, after aligning to a byte.
    StreamBuilder &adler_of(const std::vector<std::uint8_t> &data);
    StreamBuilder &stored(bool last, const std::vector<std::uint8_t> &data);

    // Fixed-code symbols (RFC 1951 3.2.6).
    StreamBuilder &fixed_symbol(unsigned symbol);
    // A literal/length value in the fixed code: a literal byte, or a match.
    StreamBuilder &fixed_match(unsigned length, unsigned distance);

    // A dynamic block's header for the given code lengths, each sent as itself (no repeat
    // codes) in a code-length code of 4 bits for each of the lengths 0 to 15.
    StreamBuilder &dynamic_header(bool last, const std::vector<std::uint8_t> &litLen,
                                  const std::vector<std::uint8_t> &dist);
    // A symbol of a code given by its lengths.
    StreamBuilder &symbol(const std::vector<std::uint8_t> &lengths, unsigned symbol);
    // A match in dynamic codes: length and distance symbols with their extra bits.
    StreamBuilder &match(const std::vector<std::uint8_t> &litLen,
                         const std::vector<std::uint8_t> &dist, unsigned length, unsigned distance);

private:
    std::vector<std::uint8_t> out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// Canonical codes for code lengths (RFC 1951 3.2.2); 0 for an unused symbol.
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t> &lengths);

// The length symbol, extra bits and extra value of a match length; likewise for a distance.
struct Coded {
    unsigned symbol, extraBits, extra;
};
Coded length_code(unsigned length);
Coded distance_code(unsigned distance);

} // namespace kxinflate_test
