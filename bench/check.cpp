/*
 * Checks two decoded images by row width in bits, then row by row, stopping at the first
 * difference, the one case in which `where` is written.
 */
#include "check.h"

#include <cstring>
#include <vector>

namespace bench {
namespace {

bool same_bits(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t bits) {
    const std::uint32_t whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0)
        return false;
    const std::uint32_t rest = bits % 8;
    if (rest == 0)
        return true;
    // Keeps the leftmost `rest` bits, so padding after the last pixel cannot count: a 12-bit row
    // leaves 4, mask 0xF0.
    const std::uint8_t mask = std::uint8_t(0xFF << (8 - rest));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

void widen_2bit(const std::uint8_t *in, std::uint32_t width, bool grey, std::uint8_t *out) {
    // Pixels are ORed in below and the caller reuses the buffer for each row, so old bits must go
    // first.
    std::memset(out, 0, (width + 1) / 2);
    for (std::uint32_t x = 0; x < width; ++x) {
        // The leftmost sample sits in the top bits: grey 0x1B holds 0, 1, 2, 3 and becomes 0x05
        // 0xAF.
        const unsigned v = (in[x / 4] >> (6 - 2 * (x % 4))) & 3u;
        const unsigned pixel = grey ? 5 * v : v;
        out[x / 2] = std::uint8_t(out[x / 2] | (x % 2 ? pixel : pixel << 4));
    }
}

} // namespace

Match compare_with_libpng(const PngFile &f, const Output &plugin, const Output &libpng,
                          std::string &where) {
    if (!plugin.top || !libpng.top || !f.hasHeader)
        return Match::NotCompared;
    const bool widen = libpng.bitCount == 2;
    const std::uint32_t expectBits = widen ? f.width * 4 : libpng.rowBits;
    // Must precede the loop, which reads `expectBits` from both rows.
    if (plugin.rowBits != expectBits) {
        where = "bits per row " + std::to_string(plugin.rowBits) + ", libpng " +
                std::to_string(expectBits);
        return Match::Different;
    }
    std::vector<std::uint8_t> wide(widen ? (f.width + 1) / 2 : 0);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        // The signed product lets a negative pitch step backwards through memory.
        const std::uint8_t *mine = plugin.top + std::ptrdiff_t(y) * plugin.pitch;
        const std::uint8_t *theirs = libpng.top + std::ptrdiff_t(y) * libpng.pitch;
        if (widen) {
            widen_2bit(theirs, f.width, f.colorType == 0, wide.data());
            theirs = wide.data();
        }
        if (!same_bits(mine, theirs, expectBits)) {
            where = "row " + std::to_string(y);
            return Match::Different;
        }
    }
    return Match::Same;
}

} // namespace bench
