// The finder's tests, cheapest first: a dynamic block's type bits and counts from one load,
// then its code-length code's Kraft sum from a second, and only then its whole header as the
// decoder reads it. A stored block is tested at each byte: its LEN and NLEN, and the three bits
// before it.
#include "inflate/block_finder.h"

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
// sums to 2^7.
constexpr std::uint8_t kKraft[8] = {0, 64, 32, 16, 8, 4, 2, 1};

bool may_be_dynamic(const std::uint8_t *data, std::uint64_t bit) {
    const std::uint64_t v = bits_at(data, bit);
    if ((v & 6) != 4)
        return false; // not type 2
    if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29)
        return false; // over 286 literal/length or 30 distance codes
    const unsigned codeLengths = static_cast<unsigned>((v >> 13) & 15) + 4;
    const std::uint64_t lengths = bits_at(data, bit + 17); // 19 lengths of 3 bits fit in 57
    unsigned sum = 0;
    for (unsigned i = 0; i < codeLengths; ++i)
        sum += kKraft[(lengths >> (3 * i)) & 7];
    return sum == 128;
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
    for (std::uint64_t bit = fromBit; bit < toBit; ++bit) {
        // A stored block's header ends 3 bits before its LEN at the latest: it is tested where
        // its header would start if it ended just there.
        if ((bit & 7) == 5 && may_be_stored(in, (bit + 3) / 8))
            return FoundStart{true, PieceStart{bit + 3, true}, bit + 1};
        if (may_be_dynamic(in.data, bit) && read_dynamic_header(in, bit + 3, scratch) != 0)
            return FoundStart{true, PieceStart{bit, false}, bit + 1};
    }
    return FoundStart{false, PieceStart{0, false}, toBit};
}

} // namespace kx::infl
