// One piece of a deflate stream decoded on its own: whole blocks from a block start to the
// first block boundary at or past a stopping bit, for the parallel inflater (parallel.h).
//
// A piece whose history is known (the stream's start, or one that follows a piece already
// out) decodes into bytes, exactly as the stream's own inflater would. A piece that starts at a
// block start found by trial decoding does not know the 32 KiB before it: it decodes into
// 16-bit values, where a value of 256 or more is a marker naming a byte of that unknown window
// (kMarkerBase + its index, 0 the oldest), until the last 32 KiB it made hold no marker; from
// there on every match reaches only known values, and it goes on in bytes. The markers are
// resolved once the piece before is out (resolve_markers).
//
// A piece stops early, at the last block boundary it passed, when a block would go past its
// output room, past the input it has, or is damaged: what it gives is always whole blocks that
// decoded cleanly, and the caller goes on from where it stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "inflate/state.h"

namespace kx::infl {

// Bytes of input a decoder may read past the last byte it decodes: they must be readable.
constexpr std::size_t kPieceInputSlack = 64;
constexpr std::uint32_t kMarkerBase = 256;

enum class PieceEnd : std::uint8_t {
    Stopped,  // reached a block boundary at or past the stopping bit
    Final,    // decoded the stream's last block; `endBit` is just past it
    Room,     // the next block would not fit the output room
    Input,    // the next block runs past the input given
    Damaged,  // the next block is damaged, or not a block start after all
    Cancelled // asked to stop
};

struct PieceInput {
    const std::uint8_t *data; // bit 0 is the first bit of data[0]
    std::size_t bytes;        // the stream's bytes there; kPieceInputSlack more are readable
};

struct PieceOutput {
    std::uint8_t *buffer; // wide values from the start, then the bytes after them
    std::size_t room;     // bytes of buffer
};

struct PieceResult {
    PieceEnd end = PieceEnd::Damaged;
    std::uint64_t endBit = 0;  // the block boundary it stopped at (bit of `data`)
    std::uint32_t blocks = 0;  // whole blocks decoded
    std::size_t wideCount = 0; // 16-bit values at the buffer's start
    std::size_t byteCount = 0; // bytes after them, at buffer + 2 * wideCount
    std::uint32_t reach = 0;   // how far the markers reach back before the piece's start
};

struct PieceStart {
    std::uint64_t bit; // a block header's first bit; for a stored block, its LEN's first bit
    bool inStored;     // starts at a stored block's LEN, its header bits not known
};

// The known history of a piece: the last `bytes` (at most kWindowSize) bytes before it, the
// newest last in window[kWindowSize - 1].
struct History {
    const std::uint8_t *window; // kWindowSize bytes
    std::uint32_t bytes;
};

// The byte each wide value stands for, once the window before the piece is known: a value
// below kMarkerBase is its own byte, a marker the window's byte it names. Every value a piece
// writes is below kMarkerBase + kWindowSize.
struct ValueTable {
    std::uint8_t byte[kMarkerBase + kWindowSize];
};
// The table's first kMarkerBase bytes; its window is set apart (window_of).
void init_value_table(ValueTable &table);
inline std::uint8_t *window_of(ValueTable &table) { return table.byte + kMarkerBase; }
inline const std::uint8_t *window_of(const ValueTable &table) { return table.byte + kMarkerBase; }

// The window before a piece decoded with markers, as it may become known while the piece is
// decoded: once `ready` is set (with release ordering), `table` holds it and `bytes` says how
// much of it is the stream's (at most kWindowSize). The piece goes on in bytes from the next
// block boundary.
struct LateWindow {
    std::atomic<bool> ready{false};
    const ValueTable *table = nullptr;
    std::uint32_t bytes = 0;
};

struct PieceJob {
    PieceInput input;
    PieceStart start;
    std::uint64_t stopBit;           // stop at the first block boundary at or past it
    const History *history;          // null: unknown, decode with markers
    const std::atomic<bool> *cancel; // checked between blocks; may be null
    const LateWindow *late;          // with markers: the window if it comes; may be null
};

// Decodes from job.start; `state` is scratch for the tables and the window (its contents are
// replaced).
PieceResult decode_piece(const PieceJob &job, State &state, const PieceOutput &out);

// A piece's wide part as bytes, through the table of the window that turned out to lie before
// it, written just before the piece's bytes (at buffer + wideCount) so that the whole piece is
// one run of bytes there.
void resolve_markers(std::uint8_t *buffer, std::size_t wideCount, const ValueTable &table);

// Reads a dynamic block's header from `bit` (just past its three header bits) into the
// state's tables, with the stream's inflater's rules; the bit past the header, or 0 when it is
// damaged or runs past `bytes`.
std::uint64_t read_dynamic_header(const PieceInput &input, std::uint64_t bit, State &state);

} // namespace kx::infl
