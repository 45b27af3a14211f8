// The inflater's whole memory: where in the stream it stopped, its bit buffer, the current
// block's tables and the last 32 KiB of output that matches may reach back into. No member
// points into the block, so the block may move between calls.
#pragma once

#include <cstdint>

#include "inflate/huffman.h"

namespace kx::infl {

constexpr std::uint32_t kWindowSize = 32768;
constexpr std::uint32_t kLongestMatch = 258;
// The longest match, and the bytes that a copy in whole words reads past it (kMatchOverrun).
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
    Bad, // `damage` says why
};

// What made a stream Bad: each fault zlib tells apart, in the order of the stream. Its words
// for each are damage_reason()'s (inflate.cpp).
enum class Damage : std::uint8_t {
    None,
    HeaderCheck,    // FCHECK: the header is not a multiple of 31
    Method,         // CM is not 8
    WindowSize,     // CINFO above 7
    Dictionary,     // FDICT: a preset dictionary, which this inflater does not take
    BlockType,      // BTYPE 3
    StoredLengths,  // NLEN is not the complement of LEN
    CodeCounts,     // HLIT above 286 or HDIST above 30
    CodeLengthCode, // the code-length code is over-subscribed or incomplete
    LengthRepeat,   // a repeat with no length before it, or past the last length
    NoEndCode,      // no code for the end of the block
    LitLenSet,      // the literal/length code is over-subscribed or incomplete
    DistanceSet,    // the distance code is over-subscribed or incomplete
    LitLenCode,     // literal/length code 286 or 287, or an incomplete code's missing one
    DistanceCode,   // distance code 30 or 31, or an incomplete code's missing one
    DistanceTooFar, // a match reaching back before the stream's first byte
    DataCheck,      // the Adler-32 is not the output's
};

struct State {
    std::uint64_t bitBuffer; // unused bits, least significant first; bits above bitCount are 0
    std::uint32_t bitCount;
    Mode mode;
    Damage damage; // None unless the mode is Bad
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
