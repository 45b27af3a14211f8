// Image data like a photograph's as a PNG encoder hands it to zlib: smooth fields of colour
// with noise, RGB, each row filtered with the filter of the smallest sum of absolute values (as
// libpng chooses), a filter-type byte before each row.
#pragma once

#include <cstdint>
#include <vector>

namespace kxinflate_test {

std::vector<std::uint8_t> photo_like_rows(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t seed);

} // namespace kxinflate_test
