// The Adler-32 checksum of RFC 1950, carried on over more bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::infl {

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t *data, std::size_t bytes);

} // namespace kx::infl
