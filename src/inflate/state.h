// The inflater's whole memory: where in the stream it stopped, its bit buffer, the current
// block's tables and the last 32 KiB of output that matches may reach back into. No member
// points into the block, so the block may move between calls.
#pragma once

#include <cstdint>

#include "inflate/huffman.h"

namespace kx::infl {

constexpr std::uint32_t kWindowSize = 32768;

// Where the stream stopped: each mode waits for the bits or the room it names.
enum class Mode : std::uint8_t {
    Header,       // the two header bytes
    DictId,       // the preset dictionary's identifier
    BlockHeader,  // a block's first three bits
    StoredLength, // LEN and NLEN
    StoredCopy,   // `remaining` stored bytes
    DynamicCounts,
    CodeLengthCodes,
    CodeLengths,
    Symbol,      // the next literal/length code
    Literal,     // the byte `remaining`, waiting for room
    LengthExtra, // the length's extra bits (entry in `pending`)
    Distance,
    DistanceExtra, // the distance's extra bits (entry in `pending`)
    Match,         // `remaining` bytes from `distance` back
    Check,         // the Adler-32
    Done,
    Bad,
};

struct State {
    std::uint64_t bitBuffer; // unused bits, least significant first; bits above bitCount are 0
    std::uint32_t bitCount;
    Mode mode;
    bool lastBlock;
    bool fixedLoaded; // the tables hold the fixed codes
    std::uint32_t remaining;
    std::uint32_t distance;
    std::uint32_t pending;
    std::uint16_t litLenCount, distCount, codeLenCount, lengthsRead;
    std::uint32_t adler;
    std::uint64_t totalOut;   // every byte out so far: a match may reach back this far
    std::uint32_t windowNext; // where the window's next byte goes; it holds the last
                              // min(totalOut, kWindowSize) bytes, circularly, before it
    std::uint8_t lengths[320];
    std::uint32_t litLen[kLitLenTableSize];
    std::uint32_t dist[kDistTableSize];
    std::uint32_t codeLen[kCodeLenTableSize];
    std::uint8_t window[kWindowSize];
    std::uint8_t windowPadding[32]; // whole-word copies from the window's end may read into it
};

} // namespace kx::infl
