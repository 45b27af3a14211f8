// Finding where a deflate block may start, from an arbitrary bit of a stream, by trial: for
// the parallel inflater's pieces (parallel.h), which start decoding somewhere in the middle.
#pragma once

#include <cstdint>

#include "inflate/piece.h"

namespace kx::infl {

struct FoundStart {
    bool found;
    PieceStart start;
    std::uint64_t next; // the bit to search on from if this start turns out not to be one
};

// The first bit at or past `fromBit`, and before `toBit`, where a block may start: a dynamic
// block whose whole header passes the stream inflater's checks (its tables are then in
// `scratch`), or a stored block whose LEN and NLEN agree, its header and padding bits zeros
// (as every compressor writes them), found at its LEN. Fixed blocks have no header to test
// and are not looked for.
FoundStart find_block_start(const PieceInput &input, std::uint64_t fromBit, std::uint64_t toBit,
                            State &scratch);

} // namespace kx::infl
