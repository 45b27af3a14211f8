// The parallel inflater's bookkeeping. The input sits in a ring whose first bytes are mirrored
// past its end, so that any stretch of up to `mirror` bytes reads as one run. The stream is cut
// into regions as the input comes; each region is a piece, decoded by a worker (or by the
// caller's thread while it would otherwise wait) from the first block start the finder sees in
// it to the first block boundary at or past the next region's start, into a slot of its own;
// the next piece to check is decoded in order from where the one before stopped, with its
// window, and a piece whose start the check reaches while it is decoded takes the window then.
// The pieces are checked in order, by one thread at a time: a piece whose start is the boundary
// the one before it stopped at, and whose markers reach no further back than the stream so far,
// is right (the same bits decoded from the same block start give the same symbols); the window
// after it is worked out, its markers are resolved by a worker, and the caller's thread hands
// its bytes out. Any other is decoded again from that boundary in order, on the caller's thread
// ("bridged"); a stretch that even that cannot decode as whole blocks goes to the stream
// inflater for good.
#include "inflate/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "inflate/adler32.h"
#include "inflate/block_finder.h"
#include "inflate/piece.h"
#include "inflate/state.h"
#include "platform/threads.h"

namespace kx::infl {
namespace {

constexpr std::size_t kSlack = kPieceInputSlack;
constexpr std::size_t kSequentialOut = 64 * 1024; // the stream inflater's output per call
constexpr std::size_t kMinRegion = 1024;
constexpr std::size_t kMaxRegion = 1024 * 1024;
// A slot holds this many times a region's input: room for a region's bytes (or wide values,
// two bytes each) and the block past its end that its piece decodes too.
constexpr std::size_t kSlotPerRegion = 6;
// Slots beyond one per worker: the piece being handed out, the one waiting to be, and the one
// the caller's thread decodes while it waits for the next (without which the workers would run
// out of slots while it does).
constexpr unsigned kSlotsBeyondWorkers = 3;
// Regions are cut so that their values, at the ratio seen so far, and one and a half blocks
// more, fill this part of a slot.
constexpr double kSlotFill = 0.9;
// The blocks' input assumed before any is checked.
constexpr double kFirstBlockGuess = 16384;
// Slot bytes per byte of input assumed before any piece is checked: wide values at a ratio
// of 2.
constexpr double kFirstRatioGuess = 4;

enum class Phase : std::uint8_t {
    Header,     // the stream's two header bytes
    Pieces,     // pieces in order
    Trailer,    // the Adler-32 after the last block
    Sequential, // the stream inflater to the end
    Ended,
    Failed,
};

// A piece's way: queued, decoded by a worker (Running) or the caller's thread, Done; checked
// by the caller's thread, then either Ready (no markers, or bridged) or, with markers, Resolve
// until a worker (or the caller's thread) has resolved them; handed out, Free again.
enum class PieceStatus : std::uint8_t { Free, Queued, Running, Done, Resolve, Resolving, Ready };

struct Piece {
    // Set when queued.
    std::uint64_t index;
    std::uint64_t regionBit; // where the search starts
    std::uint64_t stopBit;
    std::uint64_t inputStart; // the input's byte at the piece's first
    std::size_t inputBytes;
    std::uint64_t inputEnd; // the input usable when it was cut
    // Set by whoever decodes it, read once it is Done.
    PieceStatus status;
    bool found;
    PieceStart start;
    PieceResult result;
    std::uint32_t byteAdler;
    std::uint32_t wideAdler; // of the resolved wide part
    std::uint8_t *buffer;    // the slot, allocated with the piece's first use
    ValueTable *values;      // after the slot: the window before the piece, for its markers
    // Set when a thread takes it: it is the next to check, so that the check's boundary and
    // window are those before it and stay so while it is decoded.
    bool inOrder;
    // While a thread decodes it from a found start, that start (a block header's bit in the
    // stream), under the lock: a check that reaches it hands the piece the window before it.
    bool trying;
    std::uint64_t tryingBit;
    LateWindow late;
};

} // namespace

class ParallelInflater {
public:
    Allocator alloc;
    ParallelSettings settings;
    std::size_t memory = 0;

    // Sizes, fixed at creation.
    unsigned slots = 0;
    std::size_t region = 0;    // a region's most input
    std::size_t lookahead = 0; // input a piece has past its region
    std::size_t slotBytes = 0;
    std::size_t ringBytes = 0;
    std::size_t mirror = 0; // the longest stretch that reads as one run

    // Input.
    std::uint8_t *ring = nullptr; // ringBytes + mirror + kSlack
    std::uint64_t fed = 0;        // bytes of the stream written so far
    bool ended = false;

    Phase phase = Phase::Header;
    // The check: every piece before `checked` is known right, and ends at `checkBit`, after
    // `checkOut` bytes; `window` holds the last kWindowSize of them, newest last.
    std::uint64_t checkBit = 0;
    std::uint64_t checkOut = 0;
    std::uint64_t checkSlot = 0; // slot bytes those took
    std::uint64_t checkBlocks = 0;
    std::uint8_t *window = nullptr;
    bool checkFinal = false; // the last block is checked
    bool stuck = false;      // the check can go no further: the stream inflater's, after
    // Who checks: one thread at a time holds `checking`. A worker that finishes a piece takes
    // it when it is free and goes on as far as pieces follow; one that does not follow
    // (`checkBlocked`) is the caller's thread's to bridge. The check's fields are written
    // under the lock by the holder and read by others under it.
    bool checking = false;
    bool checkBlocked = false;
    unsigned idle = 0; // workers waiting for work
    // A bridge from `bridgeFrom` that ran out of input waits for `bridgeWants` bytes of it.
    std::uint64_t bridgeFrom = ~std::uint64_t{0};
    std::uint64_t bridgeWants = 0;
    // The bytes out so far and their sum.
    std::uint64_t out = 0;
    std::uint32_t adler = 1;
    std::uint64_t used = 0;

    // Pieces, piece i in pieces[i % slots]: handed out before `next`, checked before
    // `checked`, made before `created`.
    Piece *pieces = nullptr;
    std::uint64_t created = 0;
    std::uint64_t checked = 0;
    std::uint64_t next = 0;
    std::uint64_t nextRegionBit = 0;

    // What is being handed out.
    const std::uint8_t *span = nullptr;
    std::size_t spanLeft = 0;
    Piece *delivering = nullptr;      // the piece whose bytes those are
    Result pending = Result::Running; // the stream inflater's verdict after its last bytes

    // The stream inflater, for a stream that goes to it.
    State *sequential = nullptr;
    std::uint8_t *sequentialOut = nullptr;
    std::uint64_t sequentialIn = 0;

    // Threads.
    State **states = nullptr; // one per worker, and the caller's own last
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    std::atomic<bool> cancel{false};
    bool stopping = false;
    platform::ThreadGroup threads;

    ParallelStats stats;

    void *allocate(std::size_t bytes) {
        void *p = alloc.allocate(alloc.context, bytes);
        if (p)
            memory += bytes;
        return p;
    }
    void release(void *p, std::size_t bytes) {
        if (p) {
            alloc.release(alloc.context, p);
            memory -= bytes;
        }
    }

    const std::uint8_t *view(std::uint64_t at) const { return ring + at % ringBytes; }
    // Bytes of input a piece or bridge may take as the stream's: up to kSlack before the end
    // of what is fed stay unused until the input ends (they are the slack its reads run into).
    std::uint64_t usable() const { return ended ? fed : (fed > kSlack ? fed - kSlack : 0); }
};

namespace {

using Engine = ParallelInflater;

// ---- Sizes ------------------------------------------------------------------------------

std::size_t fixed_bytes(unsigned workers) {
    // The engine, its pieces and each slot's value table, the workers' states and the
    // caller's, the stream inflater and its output, and the window.
    return sizeof(Engine) + (workers + kSlotsBeyondWorkers) * (sizeof(Piece) + sizeof(ValueTable)) +
           (workers + 1) * (sizeof(State) + sizeof(State *)) + sizeof(State) + kSequentialOut +
           kWindowSize;
}

// Splits the limit: per region of input R, the slots take kSlotPerRegion R each, the ring
// (slots + 2) R, its mirror 2 R.
bool plan(Engine &e) {
    const unsigned workers = std::min(e.settings.workers, platform::kMaxThreads);
    e.settings.workers = workers;
    const std::size_t fixed = fixed_bytes(workers);
    if (e.settings.memoryLimit < fixed + 64 * 1024)
        return false;
    const std::size_t left = e.settings.memoryLimit - fixed;
    if (workers == 0) {
        e.slots = 0;
        e.region = 0;
        e.ringBytes = std::min<std::size_t>(left - 2 * kSlack, 256 * 1024) / 2;
        e.mirror = e.ringBytes;
        return true;
    }
    e.slots = workers + kSlotsBeyondWorkers;
    const std::size_t perRegion = e.slots * kSlotPerRegion + (e.slots + 2) + 2;
    std::size_t region = (left - 4 * kSlack) / perRegion / 4096 * 4096;
    region = std::min(region, kMaxRegion);
    if (e.settings.regionLimit)
        region = std::min(region, std::max(e.settings.regionLimit, kMinRegion));
    if (region < kMinRegion)
        return false;
    e.region = region;
    e.lookahead = region / 2;
    e.slotBytes = kSlotPerRegion * region;
    e.ringBytes = (e.slots + 2) * region;
    e.mirror = 2 * region;
    return true;
}

// Where the check stands, as read under the lock by a thread that does not hold it.
struct CheckedSoFar {
    std::uint64_t bit, out, slot, blocks;
};

// The next region's input, from the slot bytes the pieces checked so far took per byte of
// their input (two for a wide value, one for a byte).
std::size_t region_bytes(const Engine &e, const CheckedSoFar &c) {
    const bool seen = c.out >= kWindowSize && c.blocks > 0;
    const double ratio = seen ? double(c.slot) / double(c.bit / 8) : kFirstRatioGuess;
    const double block = seen ? double(c.bit / 8) / double(c.blocks) : kFirstBlockGuess;
    const double fit = std::max(double(e.slotBytes) * kSlotFill / std::max(ratio, 1.0) - 1.5 * block,
                                0.0);
    // Down to a 64th of the largest region, for highly compressible streams.
    return std::clamp(static_cast<std::size_t>(fit), std::max(e.region / 64, kMinRegion), e.region);
}

// ---- Input ------------------------------------------------------------------------------

// The first byte still needed: from the boundary the stream has reached (or the stream
// inflater's next byte), and every piece's input not yet decoded.
std::uint64_t live_start(Engine &e) {
    std::lock_guard<std::mutex> lock(e.mutex);
    std::uint64_t live = e.phase == Phase::Sequential ? e.sequentialIn : e.checkBit / 8;
    for (std::uint64_t i = e.checked; i < e.created; ++i) {
        const Piece &p = e.pieces[i % e.slots];
        if (p.status == PieceStatus::Queued || p.status == PieceStatus::Running)
            live = std::min(live, p.inputStart);
    }
    return live;
}

void mirror_written(Engine &e, std::uint64_t from, std::size_t bytes) {
    // The ring's first mirror + kSlack bytes again past its end.
    while (bytes) {
        const std::size_t at = from % e.ringBytes;
        const std::size_t run = std::min(bytes, e.ringBytes - at);
        if (at < e.mirror + kSlack) {
            const std::size_t copy = std::min(run, e.mirror + kSlack - at);
            std::memcpy(e.ring + e.ringBytes + at, e.ring + at, copy);
        }
        from += run;
        bytes -= run;
    }
}

// ---- Pieces -----------------------------------------------------------------------------

// A piece from a found start: a start whose first block (its first two, for a stored block
// found at its LEN) is damaged was none, and the search goes on past it.
void decode_found(Engine &e, Piece &p, State &s) {
    const std::uint64_t base = p.inputStart * 8;
    const PieceInput input{e.view(p.inputStart), p.inputBytes};
    std::uint64_t from = p.regionBit - base;
    const std::uint64_t to = p.stopBit - base;
    p.found = false;
    while (!e.cancel.load(std::memory_order_relaxed)) {
        const FoundStart f = find_block_start(input, from, to, s);
        if (!f.found)
            return;
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            p.trying = !f.start.inStored;
            p.tryingBit = f.start.bit + base;
            p.late.ready.store(false, std::memory_order_relaxed);
        }
        const PieceJob job{input, f.start, to, nullptr, &e.cancel, &p.late};
        PieceResult r = decode_piece(job, s, PieceOutput{p.buffer, e.slotBytes});
        {
            std::lock_guard<std::mutex> lock(e.mutex);
            p.trying = false;
        }
        const bool progress = r.blocks >= (f.start.inStored ? 2u : 1u);
        if (!progress && r.end == PieceEnd::Damaged) {
            from = f.next;
            continue;
        }
        if (!progress)
            return;
        p.found = true;
        p.start = PieceStart{f.start.bit + base, f.start.inStored};
        r.endBit += base;
        p.result = r;
        return;
    }
}

// A piece decoded in order (the next piece to check, when a thread takes it; the stream's first
// among them): from where the check stands, with its window. Only the piece next to check is
// decoded so, and the check cannot pass a piece until it is decoded: the check's boundary and
// window stay as they are.
void decode_in_order(Engine &e, Piece &p, State &s) {
    // From the check's byte, which the ring keeps (not the piece's cut-time start, which the
    // caller's thread reads for the same purpose).
    const std::uint64_t start = e.checkBit / 8;
    p.found = false;
    if (p.inputEnd <= start)
        return; // a bridge went past the input it was cut with: the next bridge goes on
    const std::uint64_t stopBit = std::max(p.stopBit, e.checkBit);
    const std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(p.inputEnd - start, e.mirror));
    const std::uint64_t base = start * 8;
    const History history{e.window, static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>(e.checkOut, kWindowSize))};
    const PieceJob job{PieceInput{e.view(start), bytes},
                       PieceStart{e.checkBit - base, false},
                       stopBit - base,
                       &history,
                       &e.cancel,
                       nullptr};
    p.found = true;
    p.start = PieceStart{e.checkBit, false};
    p.result = decode_piece(job, s, PieceOutput{p.buffer, e.slotBytes});
    p.result.endBit += base;
}

void decode(Engine &e, Piece &p, State &s) {
    p.result = PieceResult{};
    if (p.inOrder)
        decode_in_order(e, p, s);
    else
        decode_found(e, p, s);
    p.byteAdler = p.found ? adler32(1, p.buffer + 2 * p.result.wideCount, p.result.byteCount) : 1;
}

void resolve(Piece &p);

// The first piece waiting for a worker: markers to resolve first (the bytes out wait on
// them), then pieces to decode, earliest first. Null when there is none.
Piece *take_work(Engine &e) {
    Piece *queued = nullptr;
    for (std::uint64_t i = e.next; i < e.created; ++i) {
        Piece &p = e.pieces[i % e.slots];
        if (p.status == PieceStatus::Resolve) {
            p.status = PieceStatus::Resolving;
            return &p;
        }
        if (p.status == PieceStatus::Queued && !queued) {
            queued = &p;
            // The next piece to check needs no block start and no markers.
            queued->inOrder = i == e.checked;
        }
    }
    if (queued)
        queued->status = PieceStatus::Running;
    return queued;
}

void check_chain(Engine &e, std::unique_lock<std::mutex> &lock);

// Does the work take_work gave: resolves piece p's markers, or decodes it and checks as far as
// the decoded pieces follow. Called and returning with the lock held.
void do_work(Engine &e, Piece &p, State &s, std::unique_lock<std::mutex> &lock) {
    const bool resolving = p.status == PieceStatus::Resolving;
    lock.unlock();
    if (resolving)
        resolve(p);
    else
        decode(e, p, s);
    lock.lock();
    p.status = resolving ? PieceStatus::Ready : PieceStatus::Done;
    if (!resolving)
        check_chain(e, lock); // and then, first, resolve what it checked
    e.finished.notify_all();
}

void worker(void *context, unsigned index) {
    Engine &e = *static_cast<Engine *>(context);
    State &s = *e.states[index];
    std::unique_lock<std::mutex> lock(e.mutex);
    while (!e.stopping) {
        Piece *p = take_work(e);
        if (!p) {
            ++e.idle;
            e.work.wait(lock);
            --e.idle;
            continue;
        }
        do_work(e, *p, s, lock);
    }
}

void stop_threads(Engine &e) {
    if (e.threads.running() == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.stopping = true;
    }
    e.work.notify_all();
    e.threads.join();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.stopping = false;
}

// Pieces cut from the input fed so far, as far as there are slots and input for them; queued
// together, under one hold of the lock.
void cut_pieces(Engine &e) {
    if (e.phase != Phase::Pieces)
        return;
    CheckedSoFar checked;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        checked = {e.checkBit, e.checkOut, e.checkSlot, e.checkBlocks};
    }
    std::uint64_t cut = e.created;
    while (cut - e.next < e.slots) {
        Piece &p = e.pieces[cut % e.slots];
        const std::uint64_t usable = e.usable();
        // Regions the check has gone past (a bridge through a long block) want no piece.
        const std::uint64_t regionBit = std::max(e.nextRegionBit, checked.bit);
        if (regionBit >= usable * 8)
            break; // nothing left to cut (for now, or for good once the input ended)
        std::uint64_t stopBit = regionBit + std::uint64_t{region_bytes(e, checked)} * 8;
        if (stopBit / 8 + e.lookahead > usable) {
            if (!e.ended)
                break; // wait for the region's input and its lookahead
            stopBit = std::max(stopBit, usable * 8);
        }
        if (!p.buffer) {
            p.buffer = static_cast<std::uint8_t *>(e.allocate(e.slotBytes + sizeof(ValueTable)));
            if (!p.buffer)
                break; // decoded in order instead, when the stream gets there
            p.values = reinterpret_cast<ValueTable *>(p.buffer + e.slotBytes);
            init_value_table(*p.values);
        }
        p.index = cut;
        p.regionBit = regionBit;
        p.stopBit = stopBit;
        p.inputStart = std::max<std::uint64_t>(regionBit / 8, 1) - 1;
        p.inputBytes = static_cast<std::size_t>(
            std::min<std::uint64_t>(usable - p.inputStart, e.mirror));
        p.inputEnd = usable;
        ++cut;
        e.nextRegionBit = stopBit;
    }
    const unsigned queued = static_cast<unsigned>(cut - e.created);
    if (queued == 0)
        return;
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        for (std::uint64_t i = e.created; i < cut; ++i)
            e.pieces[i % e.slots].status = PieceStatus::Queued;
        e.created = cut;
        for (std::uint64_t i = e.checked; i < e.created; ++i)
            waiting += e.pieces[i % e.slots].status == PieceStatus::Queued;
    }
    if (e.threads.running() == 0 && waiting >= 2)
        e.stats.threads += e.threads.start(e.settings.workers, worker, &e);
    for (unsigned i = 0; i < queued; ++i)
        e.work.notify_one();
}

// Waits for piece p, decoding it on this thread if no worker has taken it.
void await(Engine &e, Piece &p) {
    std::unique_lock<std::mutex> lock(e.mutex);
    if (p.status == PieceStatus::Queued) {
        p.status = PieceStatus::Running;
        p.inOrder = true; // the next to check, which this thread is checking
        lock.unlock();
        decode(e, p, *e.states[e.settings.workers]);
        lock.lock();
        p.status = PieceStatus::Done;
        return;
    }
    e.finished.wait(lock, [&] { return p.status == PieceStatus::Done; });
}

// Whether the caller can give more input: it has not ended, and there is room for it.
bool can_take_input(Engine &e) {
    std::size_t room;
    return !e.ended && parallel_input_space(e, room) && room > 0;
}

// Stops every piece and waits for those being decoded; they are dropped.
void drop_pieces(Engine &e) {
    e.cancel.store(true, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(e.mutex);
    e.checkBlocked = true; // no worker checks any more
    e.finished.wait(lock, [&] { return !e.checking; });
    for (std::uint64_t i = e.next; i < e.created; ++i) {
        Piece &p = e.pieces[i % e.slots];
        if (p.status == PieceStatus::Queued || p.status == PieceStatus::Resolve)
            p.status = PieceStatus::Free;
        e.finished.wait(lock, [&] {
            return p.status != PieceStatus::Running && p.status != PieceStatus::Resolving;
        });
        p.status = PieceStatus::Free;
    }
    e.next = e.checked = e.created;
    e.cancel.store(false, std::memory_order_relaxed);
}

// ---- Checking pieces in order ---------------------------------------------------------
// The check runs ahead of the bytes handed out: a piece that follows is checked as soon as it
// is decoded, the window after it worked out from its last kWindowSize values, and its
// markers left to a worker to resolve while the caller's thread goes on to the next piece.

std::uint32_t bits_at(const Engine &e, std::uint64_t bit, unsigned n) {
    std::uint64_t v;
    std::memcpy(&v, e.view(bit / 8), sizeof v);
    return static_cast<std::uint32_t>((v >> (bit & 7)) & ((1u << n) - 1));
}

// Whether the piece starts at the boundary the check has reached, with no marker reaching
// back before the stream's start.
bool follows(const Engine &e, const Piece &p) {
    if (!p.found || p.result.blocks == 0 || p.result.reach > e.checkOut)
        return false;
    if (!p.start.inStored)
        return p.start.bit == e.checkBit;
    // A stored block found at its LEN: the boundary must hold a stored block's header (not
    // the last block's) whose padding ends at that LEN.
    return bits_at(e, e.checkBit, 3) == 0 &&
           ((e.checkBit + 3 + 7) & ~std::uint64_t{7}) == p.start.bit;
}

// The window after piece p, from the one before it (kept in p.values, which its markers
// are resolved from): the last kWindowSize of the old window and the piece's values.
void window_after(Engine &e, Piece &p) {
    const std::size_t wide = p.result.wideCount, count = wide + p.result.byteCount;
    const std::uint8_t *bytes = p.buffer + 2 * wide;
    const std::size_t kept = count >= kWindowSize ? 0 : kWindowSize - count;
    std::memcpy(e.window, window_of(*p.values) + kWindowSize - kept, kept);
    // Then the piece's last values: wide ones read through the table, then its bytes.
    std::size_t at = kept;
    for (std::size_t i = count - (kWindowSize - kept); i < wide; ++i) {
        std::uint16_t v;
        std::memcpy(&v, p.buffer + 2 * i, 2);
        e.window[at++] = p.values->byte[v];
    }
    const std::size_t fromBytes = count - wide - (kWindowSize - at);
    std::memcpy(e.window + at, bytes + fromBytes, kWindowSize - at);
}

// The next piece to check, while a worker decodes it with markers from the block start the
// check has just reached, gets the window before it: it goes on in bytes from its next block.
// Called with the lock held, the window just worked out.
void offer_window(Engine &e) {
    if (e.checked >= e.created)
        return;
    Piece &q = e.pieces[e.checked % e.slots];
    if (q.status != PieceStatus::Running || !q.trying || q.tryingBit != e.checkBit)
        return;
    std::memcpy(window_of(*q.values), e.window, kWindowSize);
    q.late.table = q.values;
    q.late.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.checkOut, kWindowSize));
    q.late.ready.store(true, std::memory_order_release);
}

// Takes piece p as checked, by the thread holding the check (without the lock).
void mark_checked(Engine &e, Piece &p, bool bridged) {
    std::memcpy(window_of(*p.values), e.window, kWindowSize);
    window_after(e, p);
    std::lock_guard<std::mutex> lock(e.mutex);
    e.checkBit = p.result.endBit;
    e.checkOut += p.result.wideCount + p.result.byteCount;
    e.checkSlot += 2 * p.result.wideCount + p.result.byteCount;
    e.checkBlocks += p.result.blocks;
    e.checkFinal = p.result.end == PieceEnd::Final;
    p.status = p.result.wideCount ? PieceStatus::Resolve : PieceStatus::Ready;
    ++e.checked;
    ++(bridged ? e.stats.bridged : e.stats.pieces);
    if (p.result.wideCount)
        e.work.notify_one();
    offer_window(e);
}

// A worker that has decoded a piece checks, if no one else is checking, every decoded piece
// that follows from where the check stands; it stops at one that does not follow (the caller's
// thread bridges it). Called and returning with the lock held.
void check_chain(Engine &e, std::unique_lock<std::mutex> &lock) {
    if (e.checking || e.checkBlocked)
        return;
    e.checking = true;
    while (e.checked < e.created && !e.checkFinal && !e.stuck) {
        Piece &q = e.pieces[e.checked % e.slots];
        if (q.status != PieceStatus::Done)
            break;
        const bool past = q.stopBit <= e.checkBit;
        lock.unlock();
        const bool ok = !past && follows(e, q);
        if (ok)
            mark_checked(e, q, false);
        lock.lock();
        if (!ok) {
            e.checkBlocked = true;
            break;
        }
    }
    e.checking = false;
}

// Decodes in order, on this thread, from the boundary the check has reached to the first
// boundary at or past the stop of piece p (whose slot takes the bytes). False when it cannot
// yet (more input is wanted first), with `wait` set; or cannot at all.
bool bridge(Engine &e, Piece &p, bool &wait) {
    wait = false;
    const std::uint64_t start = e.checkBit / 8;
    const std::uint64_t usable = e.usable();
    // Input to the stop and a lookahead, or, after a try that ran out, twice the input that
    // try had: a long block costs a few tries, not one for every fill.
    std::uint64_t wanted = std::min(p.stopBit / 8 + e.lookahead, start + e.mirror);
    if (e.bridgeFrom == e.checkBit)
        wanted = std::max(wanted, e.bridgeWants);
    if (usable < wanted && can_take_input(e)) {
        wait = true;
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(usable - start, e.mirror));
    const History history{e.window, static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>(e.checkOut, kWindowSize))};
    const PieceJob job{PieceInput{e.view(start), bytes},
                       PieceStart{e.checkBit - start * 8, false},
                       p.stopBit - start * 8,
                       &history,
                       nullptr,
                       nullptr};
    PieceResult r = decode_piece(job, *e.states[e.settings.workers],
                                 PieceOutput{p.buffer, e.slotBytes});
    if (r.blocks == 0) {
        // A block longer than the input so far may still fit the longest stretch.
        wait = r.end == PieceEnd::Input && usable < start + e.mirror && can_take_input(e);
        e.bridgeFrom = e.checkBit;
        e.bridgeWants = std::min(start + e.mirror, start + 2 * (usable - start));
        return false;
    }
    r.endBit += start * 8;
    p.result = r;
    p.found = true;
    p.start = PieceStart{e.checkBit, false};
    p.byteAdler = adler32(1, p.buffer, r.byteCount);
    mark_checked(e, p, true);
    return true;
}

enum class Check : std::uint8_t { Done, Wait, Stuck };

// Checks the next piece (decoding it here if no worker has taken it): taken as decoded, or
// bridged. Stuck when neither can be: the stream inflater goes on from the check's boundary
// once everything before it is out.
Check check_next(Engine &e) {
    Piece &p = e.pieces[e.checked % e.slots];
    if (p.stopBit <= e.checkBit) {
        // A bridge went past all of its region: nothing of it is wanted.
        std::unique_lock<std::mutex> lock(e.mutex);
        e.finished.wait(lock, [&] { return p.status != PieceStatus::Running; });
        p.result = PieceResult{};
        p.result.endBit = e.checkBit;
        p.result.end = PieceEnd::Stopped;
        p.byteAdler = 1;
        p.status = PieceStatus::Ready;
        ++e.checked;
        return Check::Done;
    }
    await(e, p);
    if (follows(e, p)) {
        mark_checked(e, p, false);
        return Check::Done;
    }
    bool wait;
    if (bridge(e, p, wait))
        return Check::Done;
    return wait ? Check::Wait : Check::Stuck;
}

void resolve(Piece &p) {
    resolve_markers(p.buffer, p.result.wideCount, *p.values);
    p.wideAdler = adler32(1, p.buffer + p.result.wideCount, p.result.wideCount);
}

// Waits until piece p's bytes are ready, resolving its markers here when no worker is free
// to.
void await_ready(Engine &e, Piece &p) {
    std::unique_lock<std::mutex> lock(e.mutex);
    if (p.status == PieceStatus::Resolve && (e.threads.running() == 0 || e.idle == 0)) {
        p.status = PieceStatus::Resolving;
        lock.unlock();
        resolve(p);
        lock.lock();
        p.status = PieceStatus::Ready;
        return;
    }
    e.finished.wait(lock, [&] { return p.status == PieceStatus::Ready; });
}

void hand_out(Engine &e, Piece &p) {
    const std::size_t wide = p.result.wideCount;
    e.span = p.buffer + wide;
    e.spanLeft = wide + p.result.byteCount;
    e.delivering = &p;
}

// The bytes handed out are all taken: the sums join, the slot is free.
void delivered(Engine &e) {
    Piece *p = e.delivering;
    if (!p)
        return;
    e.delivering = nullptr;
    const std::size_t wide = p->result.wideCount, bytes = p->result.byteCount;
    if (wide)
        e.adler = adler32_combine(e.adler, p->wideAdler, wide);
    e.adler = adler32_combine(e.adler, p->byteAdler, bytes);
    e.out += wide + bytes;
    std::lock_guard<std::mutex> lock(e.mutex);
    p->status = PieceStatus::Free;
    ++e.next;
}

// The stream inflater from the boundary the check has reached, everything before it out.
void go_sequential(Engine &e) {
    if (e.slots)
        drop_pieces(e);
    State &s = *e.sequential;
    reset(s);
    s.mode = Mode::BlockHeader;
    s.adler = e.adler;
    s.totalOut = e.out;
    std::memcpy(s.window, e.window, kWindowSize);
    std::memcpy(s.window + kWindowSize, s.window, kWindowTail);
    s.windowNext = 0;
    e.sequentialIn = e.checkBit / 8;
    if (e.checkBit & 7) {
        s.bitBuffer = *e.view(e.sequentialIn) >> (e.checkBit & 7);
        s.bitCount = 8 - (e.checkBit & 7);
        ++e.sequentialIn;
    }
    e.phase = Phase::Sequential;
    e.stats.sequential = true;
}

// Checks the header with the stream inflater itself, so that a header it refuses (or one
// naming a dictionary) is its to report.
void read_header(Engine &e) {
    if (e.usable() < 2 && !e.ended)
        return;
    State &s = *e.sequential;
    reset(s);
    if (e.settings.workers == 0 || e.fed < 2) {
        e.sequentialIn = 0;
        e.phase = Phase::Sequential;
        e.stats.sequential = e.settings.workers != 0;
        return;
    }
    Stream z{e.view(0), 2, nullptr, 0, 0, 0};
    run(s, z);
    if (s.mode != Mode::BlockHeader || z.availIn != 0) {
        reset(s);
        e.sequentialIn = 0;
        e.phase = Phase::Sequential;
        e.stats.sequential = true;
        return;
    }
    e.phase = Phase::Pieces;
    e.checkBit = 16;
    e.nextRegionBit = 16;
}

Result check_trailer(Engine &e) {
    const std::uint64_t at = (e.checkBit + 7) / 8;
    if (e.fed < at + 4)
        return Result::Running;
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = *e.view(at + i);
    const std::uint32_t expected = std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
    e.used = at + 4;
    e.phase = expected == e.adler ? Phase::Ended : Phase::Failed;
    if (e.phase == Phase::Failed) {
        // The stream inflater's own words for it: its state says why.
        e.sequential->mode = Mode::Bad;
        e.sequential->damage = Damage::DataCheck;
    }
    return e.phase == Phase::Ended ? Result::End : Result::DataError;
}

Result run_sequential(Engine &e) {
    for (;;) {
        if (e.pending != Result::Running) {
            e.phase = e.pending == Result::End ? Phase::Ended : Phase::Failed;
            e.used = e.sequentialIn;
            return e.pending;
        }
        const std::uint64_t live = e.sequentialIn;
        const std::size_t in = static_cast<std::size_t>(
            std::min<std::uint64_t>(e.fed - live, e.mirror));
        Stream z{e.view(live), in, e.sequentialOut, kSequentialOut, 0, 0};
        const Result r = run(*e.sequential, z);
        e.sequentialIn += z.totalIn;
        if (r != Result::Running)
            e.pending = r;
        if (z.totalOut) {
            e.span = e.sequentialOut;
            e.spanLeft = static_cast<std::size_t>(z.totalOut);
            e.out += z.totalOut;
            return Result::Running;
        }
        if (r == Result::Running && z.totalIn == 0)
            return Result::Running; // wants input (or, once it has ended, stops short)
    }
}

// The next bytes to hand out, or the verdict.
Result advance(Engine &e) {
    for (;;) {
        switch (e.phase) {
        case Phase::Header:
            read_header(e);
            if (e.phase == Phase::Header)
                return Result::Running;
            continue;
        case Phase::Pieces: {
            cut_pieces(e);
            std::unique_lock<std::mutex> lock(e.mutex);
            if (e.next < e.checked) {
                Piece &p = e.pieces[e.next % e.slots];
                lock.unlock();
                await_ready(e, p);
                hand_out(e, p);
                return Result::Running;
            }
            if (e.checking) {
                e.finished.wait(lock);
                continue;
            }
            // Everything checked is out, and no one is checking.
            if (e.checkFinal || e.stuck) {
                e.checkBlocked = true;
                lock.unlock();
                if (e.checkFinal)
                    e.phase = Phase::Trailer;
                else
                    go_sequential(e);
                continue;
            }
            if (e.checked == e.created) {
                // No piece to check: wait for input, unless there is no room for it (no slot
                // could be had) or it has ended before the last block. The stream inflater
                // goes on from here then.
                lock.unlock();
                if (can_take_input(e))
                    return Result::Running;
                go_sequential(e);
                continue;
            }
            // The next piece to check: left to its worker while one decodes it, else checked
            // (decoded, if no worker has taken it; bridged, if it does not follow) here.
            Piece &c = e.pieces[e.checked % e.slots];
            if (c.status == PieceStatus::Running && !e.checkBlocked) {
                // Rather than wait, this thread takes a share of the work while no worker is
                // idle to take it: with one worker, the two decode side by side.
                if (e.idle == 0) {
                    if (Piece *w = take_work(e)) {
                        do_work(e, *w, *e.states[e.settings.workers], lock);
                        continue;
                    }
                }
                e.work.notify_one();
                e.finished.wait(lock);
                continue;
            }
            e.checking = true;
            lock.unlock();
            const Check r = check_next(e);
            lock.lock();
            e.checking = false;
            e.checkBlocked = false;
            if (r == Check::Stuck)
                e.stuck = true;
            e.finished.notify_all();
            if (r == Check::Wait)
                return Result::Running;
            continue;
        }
        case Phase::Trailer:
            return check_trailer(e);
        case Phase::Sequential:
            return run_sequential(e);
        case Phase::Ended:
            return Result::End;
        case Phase::Failed:
            return Result::DataError;
        }
    }
}

void release_all(Engine &e) {
    for (unsigned i = 0; i < e.slots; ++i)
        e.release(e.pieces[i].buffer, e.slotBytes + sizeof(ValueTable));
    if (e.states)
        for (unsigned i = 0; i <= e.settings.workers; ++i)
            e.release(e.states[i], sizeof(State));
    e.release(e.states, (e.settings.workers + 1) * sizeof(State *));
    e.release(e.pieces, e.slots * sizeof(Piece));
    e.release(e.sequential, sizeof(State));
    e.release(e.sequentialOut, kSequentialOut);
    e.release(e.window, kWindowSize);
    e.release(e.ring, e.ringBytes + e.mirror + kSlack);
}

void fresh_stream(Engine &e) {
    e.fed = 0;
    e.ended = false;
    e.phase = Phase::Header;
    e.checkBit = e.checkOut = e.checkSlot = e.checkBlocks = 0;
    e.checkFinal = e.stuck = false;
    e.checking = e.checkBlocked = false;
    e.bridgeFrom = ~std::uint64_t{0};
    e.bridgeWants = 0;
    e.out = 0;
    e.adler = 1;
    e.used = 0;
    e.created = e.checked = e.next = 0;
    e.nextRegionBit = 0;
    e.span = nullptr;
    e.spanLeft = 0;
    e.delivering = nullptr;
    e.pending = Result::Running;
    e.sequentialIn = 0;
    std::memset(e.window, 0, kWindowSize);
}

} // namespace

ParallelInflater *parallel_create(const Allocator &allocator, const ParallelSettings &settings) {
    void *block = allocator.allocate(allocator.context, sizeof(Engine));
    if (!block)
        return nullptr;
    Engine *e = new (block) Engine;
    e->alloc = allocator;
    e->settings = settings;
    e->memory = sizeof(Engine);
    if (!plan(*e)) {
        e->~Engine();
        allocator.release(allocator.context, block);
        return nullptr;
    }
    bool ok = true;
    auto get = [&](std::size_t bytes) {
        void *p = ok ? e->allocate(bytes) : nullptr;
        ok = p != nullptr;
        return p;
    };
    e->ring = static_cast<std::uint8_t *>(get(e->ringBytes + e->mirror + kSlack));
    e->window = static_cast<std::uint8_t *>(get(kWindowSize));
    e->sequentialOut = static_cast<std::uint8_t *>(get(kSequentialOut));
    if (void *s = get(sizeof(State)))
        e->sequential = new (s) State;
    if (e->slots) {
        if (void *p = get(e->slots * sizeof(Piece))) {
            e->pieces = static_cast<Piece *>(p);
            for (unsigned i = 0; i < e->slots; ++i)
                new (&e->pieces[i]) Piece{};
        }
        if (void *p = get((e->settings.workers + 1) * sizeof(State *))) {
            e->states = static_cast<State **>(p);
            for (unsigned i = 0; i <= e->settings.workers; ++i) {
                e->states[i] = nullptr;
                if (void *s = get(sizeof(State))) {
                    e->states[i] = new (s) State;
                    reset(*e->states[i]);
                }
            }
        }
    }
    if (!ok) {
        release_all(*e);
        e->~Engine();
        allocator.release(allocator.context, block);
        return nullptr;
    }
    fresh_stream(*e);
    return e;
}

void parallel_destroy(ParallelInflater *e) {
    if (!e)
        return;
    if (e->slots)
        drop_pieces(*e);
    stop_threads(*e);
    release_all(*e);
    const Allocator alloc = e->alloc;
    e->~Engine();
    alloc.release(alloc.context, e);
}

std::uint8_t *parallel_input_space(ParallelInflater &e, std::size_t &room) {
    room = 0;
    if (e.ended)
        return nullptr;
    const std::uint64_t live = live_start(e);
    const std::uint64_t held = e.fed - live;
    // kSlack stays free past the input, for the zeros that follow its end.
    if (held + kSlack >= e.ringBytes)
        return nullptr;
    const std::size_t at = e.fed % e.ringBytes;
    room = static_cast<std::size_t>(
        std::min<std::uint64_t>(e.ringBytes - kSlack - held, e.ringBytes - at));
    return e.ring + at;
}

void parallel_input_commit(ParallelInflater &e, std::size_t bytes) {
    mirror_written(e, e.fed, bytes);
    e.fed += bytes;
}

std::size_t parallel_feed(ParallelInflater &e, const std::uint8_t *data, std::size_t bytes) {
    std::size_t taken = 0;
    while (taken < bytes) {
        std::size_t room;
        std::uint8_t *to = parallel_input_space(e, room);
        if (!to || room == 0)
            break;
        const std::size_t n = std::min(room, bytes - taken);
        std::memcpy(to, data + taken, n);
        parallel_input_commit(e, n);
        taken += n;
    }
    return taken;
}

void parallel_input_end(ParallelInflater &e) {
    if (e.ended)
        return;
    // Zeros past the end, for the reads that run past it.
    static const std::uint8_t zeros[kSlack] = {};
    std::uint64_t at = e.fed;
    for (std::size_t left = kSlack; left;) {
        const std::size_t i = at % e.ringBytes;
        const std::size_t run = std::min(left, e.ringBytes - i);
        std::memcpy(e.ring + i, zeros, run);
        mirror_written(e, at, run);
        at += run;
        left -= run;
    }
    e.ended = true;
}

Result parallel_pull(ParallelInflater &e, std::size_t most, const std::uint8_t *&data,
                     std::size_t &bytes) {
    data = nullptr;
    bytes = 0;
    while (e.spanLeft == 0) {
        delivered(e);
        const Result r = advance(e);
        if (e.spanLeft == 0 && !e.delivering)
            return r; // nothing to hand out: the verdict, or a wish for input
    }
    const std::size_t n = std::min(most, e.spanLeft);
    data = e.span;
    bytes = n;
    e.span += n;
    e.spanLeft -= n;
    return Result::Running;
}

Result parallel_read(ParallelInflater &e, std::uint8_t *out, std::size_t room, std::size_t &made) {
    made = 0;
    while (made < room) {
        const std::uint8_t *data;
        std::size_t bytes;
        const Result r = parallel_pull(e, room - made, data, bytes);
        if (bytes == 0)
            return r;
        std::memcpy(out + made, data, bytes);
        made += bytes;
    }
    return Result::Running;
}

void parallel_restart(ParallelInflater &e) {
    if (e.slots)
        drop_pieces(e);
    stop_threads(e);
    fresh_stream(e);
}

void parallel_park(ParallelInflater &e) { stop_threads(e); }

std::uint64_t parallel_input_used(const ParallelInflater &e) { return e.used; }

const char *parallel_damage_reason(const ParallelInflater &e) {
    return e.phase == Phase::Failed ? damage_reason(*e.sequential) : nullptr;
}

ParallelStats parallel_stats(ParallelInflater &e) {
    std::lock_guard<std::mutex> lock(e.mutex);
    ParallelStats s = e.stats;
    s.memory = e.memory;
    return s;
}

} // namespace kx::infl
