// The parallel inflater driven as its caller drives it: input fed in given fills as it has
// room, bytes pulled in given amounts, the input's end told once it is all in. Its outcome
// compares with the stream inflater's and zlib's (differential.h) under any feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inflate/differential.h"
#include "inflate/parallel.h"

namespace kxinflate_test {

struct ParallelPlan {
    kx::infl::ParallelSettings settings;
    std::vector<std::uint32_t> inputFills; // cycled; empty: as much as there is room for
    std::vector<std::uint32_t> pulls;      // cycled; empty: whole spans
    bool copying = false;                  // parallel_read into rooms of the pulls' sizes
    // Restarts the stream once after this many bytes out (and decodes it again from its
    // start); 0 for none.
    std::size_t restartAfter = 0;
    std::size_t parkEvery = 0; // parks the engine after every this many pulls; 0 for never
};

struct ParallelRun {
    Outcome outcome;
    kx::infl::ParallelStats stats;
    std::size_t peakMemory = 0; // the most bytes the engine's allocator held at once
    std::string fault;          // a broken promise of the engine's interface
};

ParallelRun inflate_in_parallel(const std::uint8_t *data, std::size_t size, const ParallelPlan &plan);

// "" when the parallel inflater's outcome is the reference's (the stream inflater's or zlib's,
// fed whole): the same bytes, the same verdict at the end, the same reason for damage, the same
// input used; otherwise what differs.
std::string compare_final(const Outcome &reference, const Outcome &parallel);

// One fuzz case: control bytes choose a stream (arbitrary bytes, or the payload grown into a
// long stream and compressed by zlib with chosen settings, whole, damaged or cut), the thread
// count, the piece size and the plan; "" when the parallel inflater agrees with the stream
// inflater.
std::string run_parallel_fuzz_case(const std::uint8_t *data, std::size_t size);

} // namespace kxinflate_test
