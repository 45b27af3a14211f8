// The x86 steps of Adam7 placement, built where the compiler targets SSE2 (SSE4.1 and AVX2
// are chosen at run time, by interlace.cpp's one choice for the image). Each step places the
// first pixels of a row of a pass whose columns lie 2 apart, from column `first` (0 or 1):
// `pixels` of them land below the image's width and in the stride. It stores whole blocks of
// the DIB row's bytes, its pixels blended into what the row holds (or, under a mask, its
// pixels' bytes only), never a byte at or past `stride`, and returns how many pixels it
// placed; the scalar loop places the rest.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && defined(__GNUC__)
namespace kx {

// 8-bit RGB: 8 pixels into 16 columns (48 bytes) a step.
std::uint32_t place_rgb8_pairs_sse41(std::uint8_t *dest, std::uint32_t stride,
                                     const std::uint8_t *row, std::uint32_t pixels,
                                     std::uint32_t first);
// 8-bit RGBA: 4 pixels into 8 columns (32 bytes) a step.
std::uint32_t place_rgba8_pairs_sse41(std::uint8_t *dest, std::uint32_t stride,
                                      const std::uint8_t *row, std::uint32_t pixels,
                                      std::uint32_t first);
// 8-bit RGBA, AVX2: 8 pixels into 16 columns (64 bytes) a step, each pixel's 4 bytes stored
// under a mask, so that the other columns' bytes are not even stored again.
std::uint32_t place_rgba8_pairs_avx2(std::uint8_t *dest, std::uint32_t stride,
                                     const std::uint8_t *row, std::uint32_t pixels,
                                     std::uint32_t first);

} // namespace kx
#endif
