// The x86 steps of the red/blue exchange, built where the compiler targets SSE2. Each copies
// `groups` groups of 3 or 4 bytes from s to d with the first and third byte of every group
// exchanged on the way (d may be s) and returns how many groups it did; convert.cpp is the one
// place that chooses a step, and its scalar loop finishes the rest.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
namespace kx {

std::uint32_t swap_quads_sse2(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);

#if defined(__GNUC__)
// SSSE3 is chosen at run time: these run only where cpu_has_ssse3().
bool cpu_has_ssse3();
std::uint32_t swap_triples_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);
std::uint32_t swap_triples_streaming_ssse3(std::uint8_t *d, const std::uint8_t *s,
                                           std::uint32_t groups);
std::uint32_t swap_quads_ssse3(std::uint8_t *d, const std::uint8_t *s, std::uint32_t groups);
#endif

} // namespace kx
#endif
