// Every instruction-set level up to the processor's best, the scalar one included: each vector
// kernel is tested against the scalar one at every level the machine runs.
#pragma once

#include <vector>

#include "rows/unfilter.h"

namespace kxtest {

inline std::vector<kx::UnfilterLevel> unfilter_levels() {
    std::vector<kx::UnfilterLevel> out;
    for (auto level : {kx::UnfilterLevel::Scalar, kx::UnfilterLevel::Sse2, kx::UnfilterLevel::Sse41,
                       kx::UnfilterLevel::Avx2})
        if (level <= kx::best_unfilter_level())
            out.push_back(level);
    return out;
}

} // namespace kxtest
