#include "rows/driver.h"
namespace kx {
void read_rows(PngImage &, std::uint8_t *, std::uint32_t, std::uint32_t, std::uint32_t) {}
void set_row(PngImage &, std::uint32_t) {}
void rewind_decoder(PngImage &) {}
}
