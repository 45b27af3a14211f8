/*
 * Assembles zlib streams bit by bit, valid or deliberately broken, for the inflate tests. Every
 * writer ends up in bits(), which packs into a pending byte and moves it to the output once it
 * holds eight bits; code() feeds it Huffman codes, and the block, symbol and match writers build
 * on those two. The caller sets the order: zlib header, then for each block its header, its
 * symbols and the end code 256, and the Adler-32 last. Symbols of a dynamic block must be written
 * with the same lengths its header was given.
 */
#include "inflate/stream_builder.h"

#include <zlib.h>

namespace kxinflate_test {
namespace {

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr unsigned kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

} // namespace

// Packs the lowest bit first, so bits(1, 1).bits(2, 2) leaves 101 in binary, or 5, pending.
// Between calls count_ stays within 0 to 7.
StreamBuilder &StreamBuilder::bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        acc_ |= std::uint64_t{(value >> i) & 1} << count_;
        if (++count_ == 8) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ = 0;
            count_ = 0;
        }
    }
    return *this;
}

// Huffman codes go out highest bit first, the reverse of plain fields, hence one bit at a time.
StreamBuilder &StreamBuilder::code(std::uint32_t c, unsigned length) {
    for (unsigned i = length; i-- > 0;)
        bits((c >> i) & 1, 1);
    return *this;
}

StreamBuilder &StreamBuilder::align() {
    if (count_)
        bits(0, 8 - count_);
    return *this;
}

// Pads a partial last byte with zeros in the copy only, so the builder can still be appended to.
std::vector<std::uint8_t> StreamBuilder::bytes() const {
    std::vector<std::uint8_t> b = out_;
    if (count_)
        b.push_back(static_cast<std::uint8_t>(acc_));
    return b;
}

StreamBuilder &StreamBuilder::zlib_header(std::uint8_t cmf, int flagsLevel, bool dict) {
    const unsigned base = static_cast<unsigned>(flagsLevel) << 6 | (dict ? 0x20 : 0);
    // The two header bytes, read big-endian, must be a multiple of 31. For 0x78 at level 2, 0x7880
    // leaves 3, so 28 is added and the second byte is 0x9C. At most 30 is added, which cannot
    // reach the dictionary bit.
    const unsigned rest = (cmf * 256u + base) % 31;
    const unsigned flg = base + (rest ? 31 - rest : 0);
    byte(cmf);
    return byte(static_cast<std::uint8_t>(flg));
}

StreamBuilder &StreamBuilder::adler_of(const std::vector<std::uint8_t> &data) {
    // The inner call returns Adler-32's starting value, 1.
    const uLong a = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    align();
    for (int shift = 24; shift >= 0; shift -= 8)
        byte(static_cast<std::uint8_t>(a >> shift));
    return *this;
}

StreamBuilder &StreamBuilder::stored(bool last, const std::vector<std::uint8_t> &data) {
    bits(last ? 1 : 0, 1).bits(0, 2).align();
    const auto n = static_cast<std::uint32_t>(data.size());
    // The length field has 16 bits, so data must not exceed 65535 bytes.
    bits(n, 16).bits(~n & 0xFFFF, 16);
    for (std::uint8_t b : data)
        byte(b);
    return *this;
}

StreamBuilder &StreamBuilder::fixed_symbol(unsigned s) {
    if (s < 144)
        return code(0x30 + s, 8);
    if (s < 256)
        return code(0x190 + s - 144, 9);
    if (s < 280)
        return code(s - 256, 7);
    // Also encodes 286 and 287, which have codes but no meaning; tests use them as invalid input.
    return code(0xC0 + s - 280, 8);
}

StreamBuilder &StreamBuilder::fixed_match(unsigned length, unsigned distance) {
    const Coded l = length_code(length), d = distance_code(distance);
    fixed_symbol(l.symbol).bits(l.extra, l.extraBits);
    return code(d.symbol, 5).bits(d.extra, d.extraBits);
}

std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t> &lengths) {
    unsigned perLength[16] = {};
    for (std::uint8_t l : lengths)
        ++perLength[l];
    // Symbols of length 0 have no code and must not shift the first code of length 1.
    perLength[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t c = 0;
    for (unsigned len = 1; len < 16; ++len) {
        // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6, hence codes 10, 0, 110 and 111.
        c = (c + perLength[len - 1]) << 1;
        next[len] = c;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

StreamBuilder &StreamBuilder::dynamic_header(bool last, const std::vector<std::uint8_t> &litLen,
                                             const std::vector<std::uint8_t> &dist) {
    bits(last ? 1 : 0, 1).bits(2, 2);
    bits(static_cast<std::uint32_t>(litLen.size() - 257), 5);
    bits(static_cast<std::uint32_t>(dist.size() - 1), 5);
    // The code-length code: lengths 0..15 at 4 bits each, 16..18 unused (a complete code).
    std::vector<std::uint8_t> clLengths(19, 0);
    // Sixteen 4-bit codes fill the code space, and each length's code equals the length itself.
    for (unsigned s = 0; s < 16; ++s)
        clLengths[s] = 4;
    bits(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i)
        bits(clLengths[kCodeLengthOrder[i]], 3);
    const std::vector<std::uint32_t> clCodes = canonical_codes(clLengths);
    for (std::uint8_t l : litLen)
        code(clCodes[l], 4);
    for (std::uint8_t l : dist)
        code(clCodes[l], 4);
    return *this;
}

StreamBuilder &StreamBuilder::symbol(const std::vector<std::uint8_t> &lengths, unsigned s) {
    return code(canonical_codes(lengths)[s], lengths[s]);
}

StreamBuilder &StreamBuilder::match(const std::vector<std::uint8_t> &litLen,
                                    const std::vector<std::uint8_t> &dist, unsigned length,
                                    unsigned distance) {
    const Coded l = length_code(length), d = distance_code(distance);
    symbol(litLen, l.symbol).bits(l.extra, l.extraBits);
    return symbol(dist, d.symbol).bits(d.extra, d.extraBits);
}

Coded length_code(unsigned length) {
    // Searching from the top gives 258 its own symbol, 285, rather than 284 with extra 31. Length
    // 20 becomes symbol 269 with extra 1 in two bits. Lengths start at 3.
    unsigned i = 28;
    while (kLengthBase[i] > length)
        --i;
    return {257 + i, kLengthExtra[i], length - kLengthBase[i]};
}

Coded distance_code(unsigned distance) {
    unsigned i = 29;
    while (kDistBase[i] > distance)
        --i;
    return {i, kDistExtra[i], distance - kDistBase[i]};
}

} // namespace kxinflate_test
