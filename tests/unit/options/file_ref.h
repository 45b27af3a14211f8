// The bytes of a file reference as the writer of long unknown chunks lays them out.
#pragma once

#include <cstdint>
#include <vector>

#include "kxpng.h"

namespace kx {

inline std::vector<std::uint8_t> file_ref(std::uint32_t length, std::uint32_t position) {
    std::vector<std::uint8_t> ref(12);
    const std::uint32_t fields[3] = {OPTION_FILE_REF_MAGIC, length, position};
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < 4; ++b)
            ref[4 * f + b] = static_cast<std::uint8_t>(fields[f] >> (8 * b));
    return ref;
}

} // namespace kx
