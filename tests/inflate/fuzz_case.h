// One differential case from arbitrary bytes, as the inflate fuzz target and the replay of its
// past failures read them: control bytes choose arbitrary input or zlib-compressed data (level,
// strategy, window, memory level, damage, a long stored preamble before the payload) and the fill
// sizes of input and room; the rest is the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxinflate_test {

// "" when kxinflate and zlib agree on the case; otherwise what differs.
std::string run_fuzz_case(const std::uint8_t *data, std::size_t size);

} // namespace kxinflate_test
