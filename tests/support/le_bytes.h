// Little-endian 32-bit values, as the host reads the DIB header, the file references and the
// option values: the tests' one reader and writer of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxtest {

inline uint32_t le32(const void *at) {
    const auto *p = static_cast<const uint8_t *>(at);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The value at byte `at` of a byte container (vector, string).
template <typename Bytes> uint32_t le32(const Bytes &bytes, size_t at) {
    return le32(reinterpret_cast<const uint8_t *>(bytes.data()) + at);
}

// The four bytes of `v`, lowest first.
inline std::vector<uint8_t> le32_bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

} // namespace kxtest
