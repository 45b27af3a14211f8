// The inflater's whole memory: where in the stream it stopped, its bit buffer, the current
// block's tables and the last 32 KiB of output that matches may reach back into. No member
// points into the block, so the block may move between calls.
#pragma once

#include <cstdint>

#include "inflate/huffman.h"

namespace kx::infl {

constexpr std::uint32_t kWindowSize = 32768;
// The longest match, 258 bytes, and up to 31 bytes that a copy in whole words reads past it.
constexpr std::uint32_t kWindowTail = 320;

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
    // The window, then a copy of its first kWindowTail bytes, so that a match whose source
    // wraps round the window's end reads on as if it did not (and whole-word copies may read
    // past a match's end).
    std::uint8_t window[kWindowSize + kWindowTail];
};

} // namespace kx::infl
