// The PNG formats and their DIB forms. 16-bit samples keep their high byte, the first in the
// file; red and blue change places because a DIB pixel is blue, green, red; grey with alpha is
// grey three times and alpha.
#include "rows/formats.h"

namespace kx {
namespace {

struct Entry {
    std::uint8_t colorType, bitDepth;
    RowFormat format;
};

using C = Conversion;
using P = Placement;

// clang-format off
constexpr Entry kFormats[] = {
    // type depth  bits src srcB dibB exch widen conversion    placement      pick
    {0, 1,  { 1,  1, 0, 0, 0, 1, C::Copy,      P::OrBits,     {}}},
    {0, 2,  { 4,  2, 0, 0, 0, 5, C::Widen2,    P::OrBits,     {}}},
    {0, 4,  { 4,  4, 0, 0, 0, 1, C::Copy,      P::OrBits,     {}}},
    {0, 8,  { 8,  8, 1, 1, 0, 1, C::Copy,      P::StoreBytes, {0}}},
    {0, 16, { 8, 16, 2, 1, 0, 1, C::HighBytes, P::StoreBytes, {0}}},
    {2, 8,  {24, 24, 3, 3, 3, 1, C::Copy,      P::StoreBytes, {2, 1, 0}}},
    {2, 16, {24, 48, 6, 3, 3, 1, C::HighBytes, P::StoreBytes, {4, 2, 0}}},
    {3, 1,  { 1,  1, 0, 0, 0, 1, C::Copy,      P::OrBits,     {}}},
    {3, 2,  { 4,  2, 0, 0, 0, 1, C::Widen2,    P::OrBits,     {}}},
    {3, 4,  { 4,  4, 0, 0, 0, 1, C::Copy,      P::OrBits,     {}}},
    {3, 8,  { 8,  8, 1, 1, 0, 1, C::Copy,      P::StoreBytes, {0}}},
    {4, 8,  {32, 16, 2, 4, 0, 1, C::FourBytes, P::StoreBytes, {0, 0, 0, 1}}},
    {4, 16, {32, 32, 4, 4, 0, 1, C::FourBytes, P::StoreBytes, {0, 0, 0, 2}}},
    {6, 8,  {32, 32, 4, 4, 4, 1, C::Copy,      P::StoreBytes, {2, 1, 0, 3}}},
    {6, 16, {32, 64, 8, 4, 0, 1, C::FourBytes, P::StoreBytes, {4, 2, 0, 6}}},
};
// clang-format on

} // namespace

const RowFormat &row_format(std::uint8_t colorType, std::uint8_t bitDepth) {
    for (const Entry &e : kFormats)
        if (e.colorType == colorType && e.bitDepth == bitDepth)
            return e.format;
    return kNoFormat;
}

} // namespace kx
