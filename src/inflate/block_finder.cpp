// The finder's tests, cheapest first: a dynamic block's type bits and counts from one load,
// then its code-length code's Kraft sum from a second, and only then its whole header as the
// decoder reads it. A stored block is tested at each byte: its LEN and NLEN, and the three bits
// before it.
#include "inflate/block_finder.h"

#include <algorithm>
#include <cstring>

namespace kx::infl {
namespace {

inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t bits_at(const std::uint8_t *data, std::uint64_t bit) {
    return load64(data + bit / 8) >> (bit & 7); // at least 57 bits
}

// 2^(7 - length) for a code-length code's length (up to 7 bits), 0 for none: a complete code
// sums to 2^7. kKraftOfFour sums it over four lengths at once, the 12 bits that hold them.
constexpr unsigned kraft(unsigned length) { return length ? 128u >> length : 0u; }
struct KraftTable {
    std::uint16_t sum[4096];
};
constexpr KraftTable make_kraft_table() {
    KraftTable t{};
    for (unsigned v = 0; v < 4096; ++v)
        t.sum[v] = static_cast<std::uint16_t>(kraft(v & 7) + kraft(v >> 3 & 7) + kraft(v >> 6 & 7) +
                                              kraft(v >> 9 & 7));
    return t;
}
constexpr KraftTable kKraftOfFour = make_kraft_table();

// A candidate whose type and counts passed (candidates()): whether its code-length code is
// complete. The sum goes over all five groups of four lengths, those past the count masked off
// (they add nothing), so that no branch depends on the count.
bool complete_code_length_code(const std::uint8_t *data, std::uint64_t bit) {
    const unsigned codeLengths = static_cast<unsigned>((bits_at(data, bit) >> 13) & 15) + 4;
    // 19 lengths of 3 bits fit in the 57 bits loaded.
    const std::uint64_t lengths = bits_at(data, bit + 17) &
                                  ((std::uint64_t{1} << (3 * codeLengths)) - 1);
    return kKraftOfFour.sum[lengths & 0xFFF] + kKraftOfFour.sum[(lengths >> 12) & 0xFFF] +
               kKraftOfFour.sum[(lengths >> 24) & 0xFFF] +
               kKraftOfFour.sum[(lengths >> 36) & 0xFFF] + kKraftOfFour.sum[lengths >> 48] ==
           128;
}

// Of the 32 bits from the one `v` starts at (with 12 bits more after them), those where a
// dynamic block's header could start: type bits 0 then 1, and neither count above its
// alphabet's (a 5-bit count of 30 or 31 has its top four bits set), all 32 at once.
std::uint64_t candidates(std::uint64_t v) {
    const std::uint64_t typed = ~(v >> 1) & (v >> 2);
    const std::uint64_t tooManyLitLen = (v >> 4) & (v >> 5) & (v >> 6) & (v >> 7);
    const std::uint64_t tooManyDist = (v >> 9) & (v >> 10) & (v >> 11) & (v >> 12);
    return typed & ~tooManyLitLen & ~tooManyDist & 0xFFFFFFFFu;
}

bool may_be_stored(const PieceInput &in, std::uint64_t byte) {
    if (byte == 0 || byte + 4 > in.bytes || (in.data[byte - 1] & 0xE0) != 0)
        return false;
    const std::uint32_t len = in.data[byte] | in.data[byte + 1] << 8;
    const std::uint32_t nlen = in.data[byte + 2] | in.data[byte + 3] << 8;
    return (len ^ nlen) == 0xFFFF;
}

} // namespace

FoundStart find_block_start(const PieceInput &in, std::uint64_t fromBit, std::uint64_t toBit,
                            State &scratch) {
    const std::uint64_t inputBits = std::uint64_t{in.bytes} * 8;
    if (toBit > inputBits)
        toBit = inputBits;
    // 32 bits at a time: a mask of the bits where a dynamic block's type could start (its
    // next two bits 0 then 1) picks the few worth the header's tests; each byte boundary in
    // the stretch is tested for a stored block's LEN.
    for (std::uint64_t base = fromBit; base < toBit; base += 32) {
        std::uint64_t typed = candidates(bits_at(in.data, base));
        const unsigned span = static_cast<unsigned>(std::min<std::uint64_t>(32, toBit - base));
        if (span < 32)
            typed &= (std::uint64_t{1} << span) - 1;
        // The stretch's stored candidates, where a header ending 3 bits before a byte would
        // start, in bit order with the dynamic ones.
        std::uint64_t stored = 0;
        for (std::uint64_t bit = base + ((5 - base) & 7); bit < base + span; bit += 8)
            if (may_be_stored(in, (bit + 3) / 8))
                stored |= std::uint64_t{1} << (bit - base);
        for (std::uint64_t all = typed | stored; all; all &= all - 1) {
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(all));
            const std::uint64_t bit = base + at;
            if ((stored >> at) & 1)
                return FoundStart{true, PieceStart{bit + 3, true}, bit + 1};
            if (complete_code_length_code(in.data, bit) &&
                read_dynamic_header(in, bit + 3, scratch) != 0)
                return FoundStart{true, PieceStart{bit, false}, bit + 1};
        }
    }
    return FoundStart{false, PieceStart{0, false}, toBit};
}

} // namespace kx::infl
