// One piece decoded from a block start in the middle of a stream, as a worker decodes it: with
// markers for the window it does not know, and with that window arriving while it decodes
// (the check handing it over): whatever the moment, its bytes are the stream's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "inflate/block_finder.h"
#include "inflate/inflate.h"
#include "inflate/piece.h"
#include "inflate/state.h"
#include "parallel/photo_like.h"
#include "support/png_writer.h"

namespace kxinflate_test {
namespace {

using namespace kx::infl;

void *allocate(void *, std::size_t bytes) { return ::operator new(bytes); }
void release(void *, void *block) { ::operator delete(block); }
const Allocator kAlloc{allocate, release, nullptr};

struct StateBlock {
    State *state = create(kAlloc);
    ~StateBlock() { destroy(state, kAlloc); }
};

// A photo-like stream, its bytes, and a block start well inside it with the bytes before it.
struct Middle {
    std::vector<std::uint8_t> stream; // with the slack a piece may read past its end
    std::size_t streamBytes = 0;
    std::vector<std::uint8_t> bytes;
    PieceStart start{};
    std::size_t before = 0; // bytes of the stream before the start
};

const Middle &middle() {
    static const Middle m = [] {
        Middle m;
        const std::vector<std::uint8_t> rows = photo_like_rows(1200, 900, 5);
        m.stream = kxtest::zlib_compress(rows, 6);
        m.streamBytes = m.stream.size();
        m.bytes = rows;
        m.stream.resize(m.streamBytes + kPieceInputSlack);
        StateBlock s;
        const PieceInput in{m.stream.data(), m.streamBytes};
        std::vector<std::uint8_t> window(kWindowSize, 0);
        const History none{window.data(), 0};
        std::vector<std::uint8_t> out(rows.size() + 4096);
        // The first dynamic block the finder sees past a third of the stream that the stream,
        // decoded in order from its first block, has a boundary at: its bytes before it.
        PieceResult r;
        for (std::uint64_t from = m.streamBytes * 8 / 3;;) {
            const FoundStart f = find_block_start(in, from, m.streamBytes * 8, *s.state);
            if (!f.found) {
                ADD_FAILURE() << "no block start in the stream's last two thirds";
                break;
            }
            from = f.next;
            if (f.start.inStored)
                continue;
            const PieceJob job{in, PieceStart{16, false}, f.start.bit, &none, nullptr, nullptr};
            r = decode_piece(job, *s.state, PieceOutput{out.data(), out.size()});
            if (r.endBit == f.start.bit) {
                m.start = f.start;
                break;
            }
        }
        m.before = r.byteCount;
        return m;
    }();
    return m;
}

// Decodes the piece from the middle start for 400 KB of input, and compares its bytes with
// the stream's. The window before it comes never (`waitMicros` < 0), before the piece starts
// (0), or from another thread after about `waitMicros`.
struct Outcome {
    bool same = false;
    std::size_t wide = 0, bytes = 0;
};

Outcome decode_middle(int waitMicros) {
    const Middle &m = middle();
    StateBlock s;
    const PieceInput in{m.stream.data(), m.streamBytes};
    ValueTable table;
    init_value_table(table);
    std::memcpy(window_of(table), m.bytes.data() + m.before - kWindowSize, kWindowSize);
    LateWindow late;
    late.table = &table;
    late.bytes = kWindowSize;
    if (waitMicros == 0)
        late.ready.store(true, std::memory_order_release);
    std::vector<std::uint8_t> out(8 << 20);
    const PieceJob job{in, m.start, m.start.bit + 400 * 1024 * 8, nullptr, nullptr, &late};
    std::thread giver([&] {
        if (waitMicros <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(waitMicros));
        late.ready.store(true, std::memory_order_release);
    });
    const PieceResult r = decode_piece(job, *s.state, PieceOutput{out.data(), out.size()});
    giver.join();
    EXPECT_EQ(r.end, PieceEnd::Stopped);
    resolve_markers(out.data(), r.wideCount, table);
    const std::size_t total = r.wideCount + r.byteCount;
    Outcome o;
    o.wide = r.wideCount;
    o.bytes = r.byteCount;
    o.same = total > 0 && m.before + total <= m.bytes.size() &&
             std::memcmp(out.data() + r.wideCount, m.bytes.data() + m.before, total) == 0;
    return o;
}

TEST(Piece, AWindowThatNeverComesOrComesFirstGivesTheStreamsBytes) {
    const Outcome never = decode_middle(-1);
    EXPECT_TRUE(never.same);
    EXPECT_GT(never.wide, kWindowSize);
    const Outcome first = decode_middle(0);
    EXPECT_TRUE(first.same);
    EXPECT_EQ(first.wide, 0u); // taken before the first block: no marker at all
}

TEST(Piece, AWindowArrivingMidwayTurnsThePieceToBytesAndKeepsItsValues) {
    // The window comes later and later, until it comes after the piece's wide part has
    // begun: whenever it comes, the bytes are the stream's.
    const std::size_t allWide = decode_middle(-1).wide;
    bool midway = false;
    for (int wait = 1; wait < 64 * 100 && !midway; wait += 100) {
        const Outcome o = decode_middle(wait);
        ASSERT_TRUE(o.same) << "window given after " << wait << " us";
        midway = o.wide > 0 && o.wide < allWide;
    }
    EXPECT_TRUE(midway) << "the window never came while markers were being written";
}

} // namespace
} // namespace kxinflate_test
