#include "inflate/huffman.h"

#include <algorithm>
#include <iterator>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kx::infl {
namespace {

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,     5,     7,    9,    13,
                                         17,   25,   33,   49,    65,    97,   129,  193,
                                         257,  385,  513,  769,   1025,  1537, 2049, 3073,
                                         4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static_assert(*std::max_element(std::begin(kLengthExtra), std::end(kLengthExtra)) ==
              kMaxLengthExtraBits);
static_assert(*std::max_element(std::begin(kDistExtra), std::end(kDistExtra)) ==
              kMaxDistanceExtraBits);

constexpr std::uint32_t make(std::uint32_t value, unsigned codeBits, unsigned extraBits,
                             std::uint32_t flags) {
    return value << 16 | flags | codeBits << 8 | (codeBits + extraBits);
}

// What symbol `symbol` of the alphabet stands for, as an entry for a code of `bits` bits.
constexpr std::uint32_t symbol_entry(Alphabet alphabet, unsigned symbol, unsigned bits) {
    switch (alphabet) {
    case Alphabet::CodeLengths:
        return make(symbol, bits, 0, 0);
    case Alphabet::LitLen:
        if (symbol < 256)
            return make(symbol, bits, 0, entry::kLiteral);
        if (symbol == 256)
            return make(0, bits, 0, entry::kEndOfBlock);
        if (symbol < 286)
            return make(kLengthBase[symbol - 257], bits, kLengthExtra[symbol - 257], 0);
        return make(0, bits, 0, entry::kInvalid); // 286 and 287: coded by the fixed code only
    case Alphabet::Distance:
        if (symbol < 30)
            return make(kDistBase[symbol], bits, kDistExtra[symbol], 0);
        return make(0, bits, 0, entry::kInvalid); // 30 and 31
    }
    return make(0, bits, 0, entry::kInvalid);
}

constexpr unsigned root_bits(Alphabet alphabet) {
    switch (alphabet) {
    case Alphabet::CodeLengths:
        return kCodeLenRootBits;
    case Alphabet::LitLen:
        return kLitLenRootBits;
    case Alphabet::Distance:
        return kDistRootBits;
    }
    return kCodeLenRootBits;
}

constexpr void fill(std::uint32_t *table, unsigned size, std::uint32_t e) {
    for (unsigned i = 0; i < size; ++i)
        table[i] = e;
}

// Where a root entry's literal leaves room in the root bits for the whole code of another
// literal, the entry gives both: runs of literals take half the lookups. The second code's
// entry lies at a lower index than the first's (the first code's bits shifted out), so going
// down the table reads it unchanged. Whether an entry pairs depends on the code, a branch
// mispredicted often: each entry is picked by a mask.
std::uint32_t paired_or_first(std::uint32_t first, std::uint32_t second) {
    const std::uint32_t bothBits = entry::code_bits(first) + entry::code_bits(second);
    const std::uint32_t bothLiterals = (first & second & entry::kLiteral) != 0;
    const std::uint32_t fits = bothBits <= kLitLenRootBits;
    const std::uint32_t paired = (first & 0x00FFFF00u) | entry::value(second) << 24 |
                                 entry::kSecondLiteral | bothBits;
    const std::uint32_t pick = 0u - (bothLiterals & fits);
    return first ^ ((first ^ paired) & pick);
}

void pair_literals_scalar(std::uint32_t *table) {
    for (unsigned i = 1u << kLitLenRootBits; i-- > 0;) {
        const std::uint32_t first = table[i];
        // A pointer's code bits are 0: it reads itself, and stays.
        table[i] = paired_or_first(first, table[i >> entry::code_bits(first)]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KX_PAIR_AVX2 1
// Eight entries a step, their second entries gathered: a step reads only entries below the
// lowest it writes, or its own before it writes them.
__attribute__((target("avx2"))) void pair_literals_avx2(std::uint32_t *table) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lengthField = _mm256_set1_epi32(0xF);
    const __m256i literal = _mm256_set1_epi32(entry::kLiteral);
    const __m256i tooLong = _mm256_set1_epi32(kLitLenRootBits + 1);
    const __m256i kept = _mm256_set1_epi32(0x00FFFF00);
    const __m256i second = _mm256_set1_epi32(entry::kSecondLiteral);
    static_assert((1u << kLitLenRootBits) % 8 == 0);
    for (int i = (1 << kLitLenRootBits) - 8; i >= 0; i -= 8) {
        auto *at = reinterpret_cast<__m256i *>(table + i);
        const __m256i a = _mm256_loadu_si256(at);
        const __m256i aBits = _mm256_and_si256(_mm256_srli_epi32(a, 8), lengthField);
        const __m256i index = _mm256_srlv_epi32(_mm256_add_epi32(_mm256_set1_epi32(i), lanes), aBits);
        const __m256i b = _mm256_i32gather_epi32(reinterpret_cast<const int *>(table), index, 4);
        const __m256i both = _mm256_add_epi32(aBits, _mm256_and_si256(_mm256_srli_epi32(b, 8),
                                                                      lengthField));
        const __m256i literals = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_and_si256(a, b), literal),
                                                    literal);
        const __m256i pick = _mm256_and_si256(literals, _mm256_cmpgt_epi32(tooLong, both));
        const __m256i paired =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(a, kept),
                                            _mm256_slli_epi32(_mm256_srli_epi32(b, 16), 24)),
                            _mm256_or_si256(second, both));
        _mm256_storeu_si256(at, _mm256_blendv_epi8(a, paired, pick));
    }
}
#endif

// build_table's work, also done at compile time for the fixed codes.
constexpr bool build(std::uint32_t *table, const std::uint8_t *lengths, unsigned count,
                     Alphabet alphabet) {
    const unsigned root = root_bits(alphabet);
    const unsigned rootSize = 1u << root;
    unsigned perLength[kMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        ++perLength[lengths[s]];
    perLength[0] = 0;

    int left = 1; // codes of the current length still free
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left = left * 2 - static_cast<int>(perLength[len]);
        if (left < 0)
            return false; // over-subscribed
        if (perLength[len])
            longest = len;
    }
    if (longest == 0) {
        // No codes. zlib takes such a set and fails on its first use: a distance or
        // literal/length read is an invalid code after one bit, and a code-length read gives
        // length 0 for one bit, so that the block fails once its lengths are all read.
        fill(table, rootSize,
             alphabet == Alphabet::CodeLengths ? make(0, 1, 0, 0) : make(0, 1, 0, entry::kInvalid));
        return true;
    }
    if (left > 0) {
        if (alphabet == Alphabet::CodeLengths || longest != 1)
            return false; // incomplete
        // One code of one bit: the other bit is an invalid code of one bit.
        for (unsigned s = 0; s < count; ++s)
            if (lengths[s] == 1) {
                for (unsigned i = 0; i < rootSize; ++i)
                    table[i] = (i & 1) ? make(0, 1, 0, entry::kInvalid)
                                       : symbol_entry(alphabet, s, 1);
                return true;
            }
    }

    // Symbols in canonical order (by length, then by symbol), each with its code.
    unsigned offset[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
        offset[len + 1] = offset[len] + perLength[len];
    std::uint16_t sorted[288];
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s])
            sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    const unsigned total = offset[kMaxCodeBits];
    // Canonical codes, bit-reversed: the stream gives a code's first bit first. The next code
    // is the last plus one, zeros appended as the length grows; reversed, the one is added at
    // the top and the zeros go above, where they change nothing.
    std::uint16_t reversed[288];
    unsigned rev = 0, prevLen = lengths[sorted[0]];
    reversed[0] = 0;
    for (unsigned i = 1; i < total; ++i) {
        unsigned bit = 1u << (prevLen - 1);
        while (rev & bit) {
            rev ^= bit;
            bit >>= 1;
        }
        rev |= bit;
        prevLen = lengths[sorted[i]];
        reversed[i] = static_cast<std::uint16_t>(rev);
    }
    // Codes of at most `root` bits, shortest first: each entry is stored once, at its code's
    // index in a table of 2^len entries, and the table is doubled (a copy of it above it) as
    // the length grows, since an index's bits above a code's length do not matter to it.
    // Entries not yet stored are copied too, and overwritten later: the set is complete, so
    // every root index belongs to one code of at most `root` bits or to one longer code's
    // second-level table, written last.
    unsigned i = 0;
    for (unsigned len = 1, size = 2; len <= root; ++len) {
        if (len > 1) {
            std::copy_n(table, size, table + size);
            size *= 2;
        }
        for (; i < total && lengths[sorted[i]] == len; ++i)
            table[reversed[i]] = symbol_entry(alphabet, sorted[i], len);
    }
    unsigned nextSub = rootSize;
    unsigned subPrefix = ~0u, subBase = 0;
    for (; i < total; ++i) {
        const unsigned symbol = sorted[i];
        const unsigned len = lengths[symbol];
        const unsigned rev = reversed[i];
        const unsigned prefix = rev & (rootSize - 1);
        if (prefix != subPrefix) {
            // The codes under one root prefix are consecutive here, the longest last.
            unsigned last = i;
            while (last + 1 < total && (reversed[last + 1] & (rootSize - 1)) == prefix)
                ++last;
            const unsigned subBits = lengths[sorted[last]] - root;
            subPrefix = prefix;
            subBase = nextSub;
            nextSub += 1u << subBits;
            table[prefix] = make(subBase, 0, subBits, entry::kSubtable);
        }
        const std::uint32_t e = symbol_entry(alphabet, symbol, len);
        const unsigned subSize = 1u << entry::drop_bits(table[prefix]);
        for (unsigned at = rev >> root; at < subSize; at += 1u << (len - root))
            table[subBase + at] = e;
    }
    return true;
}

// The fixed codes' tables (RFC 1951 3.2.6), built once, at compile time.
struct FixedTables {
    std::uint32_t litLen[kFixedLitLenSize];
    std::uint32_t dist[kFixedDistSize];
};
constexpr FixedTables build_fixed() {
    std::uint8_t lengths[288 + 32] = {};
    unsigned i = 0;
    for (; i < 144; ++i)
        lengths[i] = 8;
    for (; i < 256; ++i)
        lengths[i] = 9;
    for (; i < 280; ++i)
        lengths[i] = 7;
    for (; i < 288; ++i)
        lengths[i] = 8;
    for (; i < 320; ++i)
        lengths[i] = 5;
    FixedTables t{};
    build(t.litLen, lengths, 288, Alphabet::LitLen);
    build(t.dist, lengths + 288, 32, Alphabet::Distance);
    return t;
}
constexpr FixedTables kFixedTables = build_fixed();

} // namespace

PairLevel best_pair_level() {
#if defined(KX_PAIR_AVX2)
    static const PairLevel best = __builtin_cpu_supports("avx2") ? PairLevel::Avx2
                                                                 : PairLevel::Scalar;
    return best;
#else
    return PairLevel::Scalar;
#endif
}

void pair_literals_at(PairLevel level, std::uint32_t *table) {
#if defined(KX_PAIR_AVX2)
    if (level == PairLevel::Avx2) {
        pair_literals_avx2(table);
        return;
    }
#endif
    (void)level;
    pair_literals_scalar(table);
}

bool build_table(std::uint32_t *table, const std::uint8_t *lengths, unsigned count,
                 Alphabet alphabet, bool pairLiterals) {
    if (!build(table, lengths, count, alphabet))
        return false;
    if (alphabet == Alphabet::LitLen && pairLiterals)
        pair_literals_at(best_pair_level(), table);
    return true;
}

const std::uint32_t *fixed_lit_len_table() { return kFixedTables.litLen; }
const std::uint32_t *fixed_distance_table() { return kFixedTables.dist; }

} // namespace kx::infl
