// splitmix64: fixtures and damage must be the same on every platform and standard library, so
// the tests carry their own generator rather than one of <random>'s distributions.
#pragma once

#include <cstdint>

namespace kxtest {

struct Rng {
    uint64_t s;
    uint32_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
};

} // namespace kxtest
