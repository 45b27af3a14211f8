#include "rows/dib_header.h"
namespace kx {
DibFormat dib_format(const PngImage &) { return {0, 0}; }
Status build_dib_head(PngImage &, void *) { return STATUS_NO_ROOM; }
}
