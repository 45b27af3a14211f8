/*
 * Runs one compressed stream through zlib and through the project's own inflater under the same
 * feeding pattern, and puts into words any way the two results differ. Both wrappers hand a step
 * callback to one shared loop, which decides how much input and room each call sees and gathers
 * bytes, verdicts and counts into an Outcome. The wrappers add the failure reason once the loop is
 * done, since only they can ask their inflater for it. The comparison then takes the two Outcomes,
 * with zlib's as the reference, and returns an empty string when they agree.
 */
#include "inflate/differential.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <zlib.h>

#include "inflate/inflate.h"

namespace kxinflate_test {
namespace {

// Hands out the feed's sizes in turn.
class Sizes {
public:
    // Keeps a reference to the list, so the Feed must outlive this object.
    Sizes(const std::vector<std::uint32_t> &sizes, std::size_t whole)
        : sizes_(sizes), whole_(whole) {}
    std::size_t next() {
        if (sizes_.empty())
            return whole_;
        // Cycles through the list and raises a zero to 1: {3, 0, 5} gives 3, 1, 5, 3 and so on.
        // With zeros let through, a list of nothing but zeros would keep the loop in drive from
        // ever advancing.
        const std::uint32_t n = sizes_[at_++ % sizes_.size()];
        return n ? n : 1;
    }

private:
    const std::vector<std::uint32_t> &sizes_;
    std::size_t whole_;
    std::size_t at_ = 0;
};

// One stepping loop for both inflaters: `step` takes the input and room given so far and says
// whether the stream ended (End/DataError) or is still open. The rooms are consecutive slices
// of one buffer, kept from case to case and never cleared: every byte compared was written by
// the inflater. Which rooms are given depends on the output alone, so two inflaters that make
// the same bytes are given the same rooms, whatever input each takes per call.
template <typename Step>
Outcome drive(const std::uint8_t *data, std::size_t size, const Feed &feed, Step step) {
    thread_local std::vector<std::uint8_t> buffer(kMaxOutput);
    Outcome o;
    // An empty fill list offers the whole input at once; an empty room list gives rooms of 65536
    // bytes.
    Sizes fills(feed.inputFills, size), rooms(feed.outputRooms, 1 << 16);
    // Offsets into the input (used <= given <= size) and into the buffer (made <= roomEnd <=
    // kMaxOutput). All start at zero, so the first pass always opens a room and
    // roomVerdicts.back() below has an entry to write to.
    std::size_t given = 0, used = 0, made = 0, roomEnd = 0;
    for (;;) {
        if (made == roomEnd) {
            // Tested before the next step, so a stream that reports its end in the same call that
            // fills the last byte still counts as ended, not capped.
            if (roomEnd == kMaxOutput) {
                o.capped = true;
                break;
            }
            roomEnd = std::min(kMaxOutput, made + rooms.next());
            o.roomVerdicts.push_back(Verdict::Open);
        }
        // More input is offered only once the last fill is used up, or after a call that made no
        // progress (below).
        if (used == given && given < size)
            given = std::min(size, given + fills.next());
        std::size_t inUsed = 0, outUsed = 0;
        const Verdict v = step(data + used, given - used, buffer.data() + made, roomEnd - made,
                               inUsed, outUsed);
        used += inUsed;
        made += outUsed;
        // Overwritten after each step, so a room's entry ends up as the verdict of the last call
        // that wrote into it.
        o.roomVerdicts.back() = v;
        if (v != Verdict::Open) {
            o.verdict = v;
            break;
        }
        if (inUsed == 0 && outUsed == 0) {
            if (given < size)
                given = std::min(size, given + fills.next());
            else if (made < roomEnd)
                break; // wants more input than there is
        }
    }
    // Copied out because the next case on this thread overwrites the buffer.
    o.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(made));
    o.inputUsed = used;
    return o;
}

void *allocate(void *, std::size_t bytes) { return std::malloc(bytes); }
void release(void *, void *block) { std::free(block); }

} // namespace

Outcome inflate_with_zlib(const std::uint8_t *data, std::size_t size, const Feed &feed) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        std::abort();
    // Filled in by the callback on a data error and otherwise left empty; it is copied into the
    // Outcome after drive returns, as drive knows nothing of reasons.
    std::string reason;
    Outcome o = drive(data, size, feed,
                      [&](const std::uint8_t *in, std::size_t inBytes, std::uint8_t *out,
                          std::size_t outBytes, std::size_t &inUsed, std::size_t &outUsed) {
                          zs.next_in = const_cast<Bytef *>(in);
                          zs.avail_in = static_cast<uInt>(inBytes);
                          zs.next_out = out;
                          zs.avail_out = static_cast<uInt>(outBytes);
                          const int r = inflate(&zs, Z_PARTIAL_FLUSH);
                          // What was offered less what is left: 100 bytes offered with 30 left
                          // means 70 used.
                          inUsed = inBytes - zs.avail_in;
                          outUsed = outBytes - zs.avail_out;
                          if (r == Z_STREAM_END)
                              return Verdict::End;
                          // No dictionary is ever supplied, so a stream asking for one cannot go
                          // on and counts as damaged.
                          if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR ||
                              r == Z_MEM_ERROR) {
                              // zlib names a preset dictionary only by its return code.
                              reason = zs.msg ? zs.msg : zError(r);
                              return Verdict::DataError;
                          }
                          // Z_BUF_ERROR lands here too: it only means that no progress was
                          // possible, and drive's own stall test decides whether to give more
                          // input or stop.
                          return Verdict::Open;
                      });
    o.reason = reason;
    inflateEnd(&zs);
    return o;
}

Outcome inflate_with_ours(const std::uint8_t *data, std::size_t size, const Feed &feed) {
    // The same allocator must go to create and destroy, as the state's memory is handed back
    // through it.
    const kx::infl::Allocator alloc{allocate, release, nullptr};
    kx::infl::State *state = kx::infl::create(alloc);
    if (!state)
        std::abort();
    kx::infl::Stream z{};
    std::string reason;
    Outcome o = drive(data, size, feed,
                      [&](const std::uint8_t *in, std::size_t inBytes, std::uint8_t *out,
                          std::size_t outBytes, std::size_t &inUsed, std::size_t &outUsed) {
                          z.nextIn = in;
                          z.availIn = inBytes;
                          z.nextOut = out;
                          z.availOut = outBytes;
                          const kx::infl::Result r = kx::infl::run(*state, z);
                          inUsed = inBytes - z.availIn;
                          outUsed = outBytes - z.availOut;
                          if (r == kx::infl::Result::End)
                              return Verdict::End;
                          if (r == kx::infl::Result::DataError) {
                              const char *why = kx::infl::damage_reason(*state);
                              // A null reason becomes visible text, since a std::string cannot be
                              // assigned from a null pointer.
                              reason = why ? why : "(none)";
                              return Verdict::DataError;
                          }
                          return Verdict::Open;
                      });
    o.reason = reason;
    kx::infl::destroy(state, alloc);
    return o;
}

const char *verdict_name(Verdict v) {
    switch (v) {
    case Verdict::End:
        return "end";
    case Verdict::DataError:
        return "data error";
    case Verdict::Open:
        return "open";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string compare(const Outcome &oracle, const Outcome &ours) {
    std::ostringstream why;
    // A capped run was stopped partway, so its verdict, input count and rooms are not compared,
    // only the bytes and whether both were capped.
    if (oracle.capped || ours.capped) {
        if (oracle.capped != ours.capped)
            why << "only one reached the output cap; ";
        if (oracle.bytes != ours.bytes)
            why << "the bytes up to the cap differ; ";
        return why.str();
    }
    if (oracle.verdict != ours.verdict)
        why << "verdict: zlib " << verdict_name(oracle.verdict) << ", ours "
            << verdict_name(ours.verdict) << "; ";
    if (oracle.bytes.size() != ours.bytes.size())
        why << "bytes out: zlib " << oracle.bytes.size() << ", ours " << ours.bytes.size() << "; ";
    const std::size_t common = std::min(oracle.bytes.size(), ours.bytes.size());
    // The test of common keeps memcmp away from the possibly null data() of an empty vector. A
    // difference in length alone is reported above, not here.
    if (common && std::memcmp(oracle.bytes.data(), ours.bytes.data(), common) != 0) {
        const auto diff = std::mismatch(oracle.bytes.begin(),
                                        oracle.bytes.begin() + static_cast<std::ptrdiff_t>(common),
                                        ours.bytes.begin());
        why << "first differing byte at " << (diff.first - oracle.bytes.begin()) << "; ";
    }
    // Input counts are held to match only when both streams ended; before that, the inflaters may
    // differ in how much they have taken.
    if (oracle.verdict == Verdict::End && ours.verdict == Verdict::End &&
        oracle.inputUsed != ours.inputUsed)
        why << "input used: zlib " << oracle.inputUsed << ", ours " << ours.inputUsed << "; ";
    // The four-iterator form also stops at the end of the shorter list. With zlib {Open, End} and
    // ours {Open}, it stops at index 1 and reports "room 1 of 2: zlib end, ours not given".
    const auto rooms = std::mismatch(oracle.roomVerdicts.begin(), oracle.roomVerdicts.end(),
                                     ours.roomVerdicts.begin(), ours.roomVerdicts.end());
    if (rooms.first != oracle.roomVerdicts.end() || rooms.second != ours.roomVerdicts.end()) {
        const auto at = rooms.first - oracle.roomVerdicts.begin();
        auto name = [](const std::vector<Verdict> &v, std::ptrdiff_t i) {
            return i < static_cast<std::ptrdiff_t>(v.size())
                       ? verdict_name(v[static_cast<std::size_t>(i)])
                       : "not given";
        };
        why << "room " << at << " of " << oracle.roomVerdicts.size() << ": zlib "
            << name(oracle.roomVerdicts, at) << ", ours " << name(ours.roomVerdicts, at) << "; ";
    }
    if (oracle.verdict == Verdict::DataError && ours.verdict == Verdict::DataError &&
        oracle.reason != ours.reason)
        why << "reason: zlib \"" << oracle.reason << "\", ours \"" << ours.reason << "\"; ";
    return why.str();
}

} // namespace kxinflate_test
