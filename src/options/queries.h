// The host's view of the option store, including values read from the file on demand.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/status.h"

namespace kx {

Status option_names(PngImage &img, char *buffer, std::uint32_t *size);
Status option_value(PngImage &img, const char *name, void *buffer, std::uint32_t *typeOut,
                    std::uint32_t *size);

} // namespace kx
