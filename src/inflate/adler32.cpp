#include "inflate/adler32.h"

namespace kx::inflate {
namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums stay below 2^32 before they must be reduced (RFC 1950's NMAX).
constexpr std::size_t kBlock = 5552;

} // namespace

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t *data, std::size_t bytes) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (bytes) {
        std::size_t n = bytes < kBlock ? bytes : kBlock;
        bytes -= n;
        for (; n >= 8; n -= 8, data += 8) {
            a += data[0]; b += a;
            a += data[1]; b += a;
            a += data[2]; b += a;
            a += data[3]; b += a;
            a += data[4]; b += a;
            a += data[5]; b += a;
            a += data[6]; b += a;
            a += data[7]; b += a;
        }
        for (; n; --n)
            b += a += *data++;
        a %= kModulus;
        b %= kModulus;
    }
    return b << 16 | a;
}

} // namespace kx::inflate
