/*
 * Drives the parallel inflater through its feed, pull, restart and park calls as a plan says, and
 * turns what came out into an outcome that can be compared with an in-order decode. One loop does
 * the driving: each turn offers input, tells the input's end once all is taken, then pulls or
 * reads bytes. The engine runs on a counting allocator, so a run also reports leaked blocks and a
 * peak above the limit. The fuzz entry builds a stream and a plan from control bytes, runs both
 * inflaters and returns their differences as text, empty for agreement.
 */
#include "parallel/parallel_case.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/png_writer.h"

namespace kxinflate_test {
namespace {

// Shared by the two allocator callbacks through their context pointer. The counts are plain
// integers, so calls into the allocator must not overlap between threads.
struct Counting {
    std::size_t held = 0, peak = 0;
};

// Puts the block's size in a 16-byte header in front of the bytes handed out, so that release can
// subtract it without being told. Sixteen bytes rather than eight keep the 16-byte alignment where
// malloc gives it. A failed malloc returns null and leaves the counts alone.
void *count_allocate(void *context, std::size_t bytes) {
    auto *c = static_cast<Counting *>(context);
    auto *block = static_cast<std::size_t *>(std::malloc(bytes + 16));
    if (!block)
        return nullptr;
    *block = bytes;
    c->held += bytes;
    c->peak = std::max(c->peak, c->held);
    return reinterpret_cast<std::uint8_t *>(block) + 16;
}

// Steps back over the header to reach the address malloc gave; p must therefore be a pointer that
// count_allocate returned.
void count_release(void *context, void *p) {
    auto *c = static_cast<Counting *>(context);
    auto *block = reinterpret_cast<std::size_t *>(static_cast<std::uint8_t *>(p) - 16);
    c->held -= *block;
    std::free(block);
}

// Hands out a plan's sizes in turn, starting over after the last, or a fixed size when the list is
// empty. It keeps a reference to the list, so the plan must outlive it.
class Cycle {
public:
    Cycle(const std::vector<std::uint32_t> &sizes, std::size_t otherwise)
        : sizes_(sizes), otherwise_(otherwise) {}
    std::size_t next() {
        if (sizes_.empty())
            return otherwise_;
        const std::uint32_t n = sizes_[at_++ % sizes_.size()];
        // A size of 0 becomes 1, so a turn always asks for something.
        return n ? n : 1;
    }

private:
    const std::vector<std::uint32_t> &sizes_;
    std::size_t otherwise_;
    std::size_t at_ = 0;
};

// An outcome's verdict before any is given: the stream still open.
const Verdict kOpen = Outcome{}.verdict;

// Any result other than an end or damage counts as a stream still open.
Verdict verdict_of(kx::infl::Result r) {
    return r == kx::infl::Result::End         ? Verdict::End
           : r == kx::infl::Result::DataError ? Verdict::DataError
                                              : kOpen;
}

} // namespace

// Stops at a verdict, at the output cap, when all input is in and no more bytes come, or when the
// engine stalls. Broken promises are gathered in the fault text instead of ending the test, and
// settings the engine refuses give a fault with an otherwise empty run.
ParallelRun inflate_in_parallel(const std::uint8_t *data, std::size_t size, const ParallelPlan &plan) {
    ParallelRun run;
    Counting counting;
    const kx::infl::Allocator alloc{count_allocate, count_release, &counting};
    kx::infl::ParallelInflater *engine = kx::infl::parallel_create(alloc, plan.settings);
    if (!engine) {
        run.fault = "no engine for these settings; ";
        return run;
    }
    Outcome &o = run.outcome;
    Cycle fills(plan.inputFills, std::size_t{1} << 30), pulls(plan.pulls, std::size_t{1} << 30);
    std::vector<std::uint8_t> room;
    std::size_t given = 0, pullCount = 0;
    // Starting as already restarted when the plan asks for none makes one flag cover both cases,
    // and a restart happens at most once.
    bool restarted = plan.restartAfter == 0, endTold = false;
    for (std::size_t idle = 0;; ++pullCount) {
        // Looked at only at the top of a turn: a stream whose verdict arrives in the pull that
        // crosses the threshold is not restarted. Output, input position and the end flag all go
        // back together, since the second decode is compared as a whole.
        if (!restarted && o.bytes.size() >= plan.restartAfter) {
            kx::infl::parallel_restart(*engine);
            o.bytes.clear();
            given = 0;
            endTold = false;
            restarted = true;
        }
        // Feeds one fill, as far as there is room.
        if (given < size) {
            const std::size_t n = std::min(fills.next(), size - given);
            // The engine may take less than it is offered; the rest is offered again on a later
            // turn, with the next fill size.
            const std::size_t taken = kx::infl::parallel_feed(*engine, data + given, n);
            given += taken;
        }
        // Comes before the pull, so an empty stream has its end told on the very first turn. After
        // a restart it is told again.
        if (given == size && !endTold) {
            kx::infl::parallel_input_end(*engine);
            endTold = true;
        }
        const std::size_t most = pulls.next();
        kx::infl::Result r;
        std::size_t made;
        if (plan.copying) {
            // The cap of 1 MiB keeps the default pull size of 1 GiB from allocating a buffer that
            // large.
            room.resize(std::min<std::size_t>(most, 1 << 20));
            r = kx::infl::parallel_read(*engine, room.data(), room.size(), made);
            o.bytes.insert(o.bytes.end(), room.begin(),
                           room.begin() + static_cast<std::ptrdiff_t>(made));
        } else {
            const std::uint8_t *bytes;
            r = kx::infl::parallel_pull(*engine, most, bytes, made);
            if (made && !bytes)
                run.fault += "bytes without an address; ";
            o.bytes.insert(o.bytes.end(), bytes, bytes + made);
        }
        // The count starts at 0, so the first pull is followed by a park: with parkEvery 3, parks
        // come after pulls 0, 3 and 6.
        if (plan.parkEvery && pullCount % plan.parkEvery == 0)
            kx::infl::parallel_park(*engine);
        // Cut to exactly the cap, so that two capped outcomes compare byte for byte however far
        // the last pull overshot it.
        if (o.bytes.size() >= kMaxOutput) {
            o.bytes.resize(kMaxOutput);
            o.capped = true;
            break;
        }
        if (r != kx::infl::Result::Running) {
            // Only a pull must give its verdict apart from bytes; a read into the caller's room
            // may return both at once.
            if (made && !plan.copying)
                run.fault += "a verdict with bytes; ";
            o.verdict = verdict_of(r);
            break;
        }
        if (made == 0) {
            if (given == size) {
                o.verdict = kOpen; // every byte in, and it wants more
                break;
            }
            // Wants input: it must have room for some.
            std::size_t free;
            kx::infl::parallel_input_space(*engine, free);
            // Having no room while asking for input is tolerated twice; the third time with no
            // output in between is a stall, and without this exit the loop would not end.
            if (free == 0 && ++idle > 2) {
                run.fault += "wants input but has no room for it; ";
                break;
            }
        } else {
            idle = 0;
        }
    }
    // The position, reason and statistics belong to the engine, so they are copied out before it
    // is destroyed.
    if (o.verdict == Verdict::End)
        o.inputUsed = kx::infl::parallel_input_used(*engine);
    if (o.verdict == Verdict::DataError) {
        const char *reason = kx::infl::parallel_damage_reason(*engine);
        o.reason = reason ? reason : "(none)";
    }
    run.stats = kx::infl::parallel_stats(*engine);
    kx::infl::parallel_destroy(engine);
    run.peakMemory = counting.peak;
    // Meaningful only after the destroy, when every block should have come back.
    if (counting.held != 0)
        run.fault += "blocks left allocated; ";
    if (counting.peak > plan.settings.memoryLimit)
        run.fault += "more memory than the limit; ";
    return run;
}

std::string compare_final(const Outcome &reference, const Outcome &parallel) {
    std::ostringstream why;
    // A capped run stopped before any verdict, so only the bytes and the fact of being capped can
    // be compared.
    if (reference.capped || parallel.capped) {
        if (reference.capped != parallel.capped)
            why << "only one reached the output cap; ";
        if (reference.bytes != parallel.bytes)
            why << "the bytes up to the cap differ; ";
        return why.str();
    }
    if (reference.verdict != parallel.verdict)
        why << "verdict: " << verdict_name(reference.verdict) << " in order, "
            << verdict_name(parallel.verdict) << " in parallel; ";
    if (reference.bytes.size() != parallel.bytes.size())
        why << "bytes out: " << reference.bytes.size() << " in order, " << parallel.bytes.size()
            << " in parallel; ";
    // Stops at the shorter of the two, so when one output is a prefix of the other only the sizes
    // are reported as different.
    const auto diff = std::mismatch(reference.bytes.begin(), reference.bytes.end(),
                                    parallel.bytes.begin(), parallel.bytes.end());
    if (diff.first != reference.bytes.end() && diff.second != parallel.bytes.end())
        why << "first differing byte at " << (diff.first - reference.bytes.begin()) << "; ";
    if (reference.verdict == Verdict::DataError && parallel.verdict == Verdict::DataError &&
        reference.reason != parallel.reason)
        why << "reason: \"" << reference.reason << "\" in order, \"" << parallel.reason
            << "\" in parallel; ";
    if (reference.verdict == Verdict::End && parallel.verdict == Verdict::End &&
        reference.inputUsed != parallel.inputUsed)
        why << "input used: " << reference.inputUsed << " in order, " << parallel.inputUsed
            << " in parallel; ";
    return why.str();
}

namespace {

// Control bytes in front of the payload; the indices read below run from 0 to 15.
constexpr std::size_t kControlBytes = 16;

// A linear congruential generator: the same seed gives the same draws, so a failing input replays
// exactly. Its low bits repeat quickly, so the result is taken from the top 31.
struct Rng {
    std::uint64_t x;
    std::uint32_t next() {
        x = x * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(x >> 33);
    }
};

// The payload repeated with drift and noise into `bytes` bytes: matches near and far, and
// literals enough for real codes.
std::vector<std::uint8_t> grow(const std::uint8_t *payload, std::size_t size, std::size_t bytes,
                               Rng &rng, unsigned noise) {
    std::vector<std::uint8_t> out(bytes);
    // Keeps i % size defined for an empty payload.
    if (size == 0)
        size = 1;
    std::uint8_t drift = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Each repeat is shifted by a further 0 to 3: a step of 0 makes it an exact copy of the
        // one before, any other step breaks the match.
        if (i % size == 0)
            drift = static_cast<std::uint8_t>(drift + (rng.next() & 3));
        std::uint8_t b = payload ? payload[i % size] : 0;
        // Noise is counted in 64ths: 16 replaces about one byte in four, and 0 draws nothing from
        // the generator.
        if (noise && rng.next() % 64 < noise)
            b = static_cast<std::uint8_t>(rng.next());
        out[i] = static_cast<std::uint8_t>(b + drift);
    }
    return out;
}

// Six sizes, about one in four drawn from the large range and the rest from the small one. The
// added 1 keeps them above 0; neither range may be 0.
std::vector<std::uint32_t> sizes(Rng &rng, std::uint32_t small, std::uint32_t large) {
    std::vector<std::uint32_t> v;
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t r = rng.next();
        v.push_back(1 + ((r & 3) == 0 ? r % large : r % small));
    }
    return v;
}

} // namespace

// Bits of the first byte choose: 1 compresses the grown payload, 2 varies fills and pulls, 4
// damages the stream, 8 makes that a cut, 0x10 copies, 0x20 restarts, 0x40 adds a flip, 0x80
// parks.
std::string run_parallel_fuzz_case(const std::uint8_t *data, std::size_t size) {
    if (size < kControlBytes)
        return "";
    const std::uint8_t mode = data[0];
    Rng rng{std::uint64_t{data[1]} | std::uint64_t{data[2]} << 8 | std::uint64_t{data[3]} << 16 |
            std::uint64_t{data[4]} << 24};
    const std::uint8_t *payload = data + kControlBytes;
    const std::size_t payloadSize = size - kControlBytes;
    std::vector<std::uint8_t> stream;
    if (mode & 1) {
        // A payload of 100 bytes with data[5] at 9 grows to 1000 bytes; the cap keeps each case
        // quick.
        const std::size_t bytes = std::min<std::size_t>(payloadSize * (1 + data[5] % 128), 96 * 1024);
        const std::vector<std::uint8_t> plain = grow(payload, payloadSize, bytes, rng, data[6] % 32);
        stream = kxtest::zlib_compress(plain, data[11] % 10, data[12] % 5, 8 + data[13] % 8,
                                       1 + data[14] % 9);
        if (!stream.empty() && (mode & 4)) {
            // Below the size, so a cut always removes at least one byte. It can also remove them
            // all, hence the test for an empty stream before the second flip.
            const std::size_t at = rng.next() % stream.size();
            if (mode & 8)
                stream.resize(at);
            else
                stream[at] ^= static_cast<std::uint8_t>(1u << (data[15] & 7));
            if ((mode & 0x40) && !stream.empty()) { // and a second flip, anywhere
                const std::size_t more = rng.next() % stream.size();
                stream[more] ^= static_cast<std::uint8_t>(1u << (data[15] >> 5));
            }
        }
    } else {
        stream.assign(payload, payload + payloadSize);
    }
    ParallelPlan plan;
    // 1 to 8 threads and pieces of 1 to 32 KiB, small enough for a stream of a few kilobytes to be
    // split.
    plan.settings.workers = 1 + data[7] % 8;
    plan.settings.regionLimit = std::size_t{1024} << (data[8] % 6);
    plan.settings.memoryLimit = std::size_t{4} << 20;
    if (mode & 2) {
        plan.inputFills = sizes(rng, 1 + data[9] % 64, 1 << 16);
        plan.pulls = sizes(rng, 1 + data[10] % 512, 1 << 17);
    }
    plan.copying = (mode & 0x10) != 0;
    if (mode & 0x20)
        plan.restartAfter = 1 + rng.next() % 65536;
    plan.parkEvery = (mode & 0x80) ? 1 + data[9] % 8 : 0;
    const ParallelRun run = inflate_in_parallel(stream.data(), stream.size(), plan);
    const Outcome sequential = inflate_with_ours(stream.data(), stream.size(), Feed{});
    std::string why = run.fault + compare_final(sequential, run.outcome);
    // Agreement alone would let both inflaters fail alike; an undamaged zlib stream must also
    // reach its end.
    if ((mode & 1) && !(mode & 4) && sequential.verdict != Verdict::End)
        why += "the stream inflater did not decode zlib's stream; ";
    return why;
}

} // namespace kxinflate_test
