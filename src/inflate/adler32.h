// The Adler-32 checksum of RFC 1950, carried on over more bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::infl {

// The kernels, each using what the one before it does and more; a level runs only on a
// processor that has it (best_adler_level says which the running one has).
enum class AdlerLevel : std::uint8_t { Scalar, Sse2, Ssse3, Avx2 };
AdlerLevel best_adler_level();

std::uint32_t adler32_at(AdlerLevel level, std::uint32_t adler, const std::uint8_t *data,
                         std::size_t bytes);
// The same, copying the bytes to `to` (not overlapping them) on the way: one pass over bytes
// that are both summed and kept. AVX2 stores each chunk as it sums it; the other levels copy
// after summing.
std::uint32_t adler32_copy_at(AdlerLevel level, std::uint32_t adler, std::uint8_t *to,
                              const std::uint8_t *data, std::size_t bytes);
// Both with the best level of the running processor.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t *data, std::size_t bytes);
std::uint32_t adler32_copy(std::uint32_t adler, std::uint8_t *to, const std::uint8_t *data,
                           std::size_t bytes);

// The Adler-32 of two runs of bytes one after the other, from the checksum of each (both
// started from 1) and the second's length: pieces of a stream summed apart, joined in order.
std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes);

} // namespace kx::infl
