// The x86 steps of conversion, built where the compiler targets SSE2. The exchange's steps
// each copy `groups` groups of 3 or 4 bytes from s to d with the first and third byte of every
// group exchanged on the way (d may be s) and return how many groups they did; exchange_x86 is
// the one place that chooses a step, and convert.cpp's scalar loop finishes the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
namespace kx {

std::uint32_t swap_quads_sse2(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);
// Copies the first bytes of `n` from s to d (not overlapping), most of them with stores that
// bypass the caches, and returns how many: all but fewer than 16 at the end, or none where
// `n` is too short to pay.
std::size_t copy_streaming_sse2(std::uint8_t *d, const std::uint8_t *s, std::size_t n);

#if defined(__GNUC__)
// SSSE3 is chosen at run time: these run only where cpu_has_ssse3().
bool cpu_has_ssse3();
bool cpu_has_avx2();
std::uint32_t swap_quads_avx2(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);
std::uint32_t swap_triples_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);
std::uint32_t swap_triples_streaming_ssse3(std::uint8_t *d, const std::uint8_t *s,
                                           std::uint32_t groups);
std::uint32_t swap_quads_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);
std::uint32_t swap_quads_streaming_ssse3(std::uint8_t *d, const std::uint8_t *s,
                                         std::uint32_t groups);
#endif

// The exchange of `groups` groups of `group` (3 or 4) bytes at the best step this processor
// has; `streaming`: d is not s, and lies in a buffer far larger than the caches.
std::uint32_t exchange_x86(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups,
                           std::uint32_t group, bool streaming);

} // namespace kx
#endif
