// The parallel inflater against the stream inflater and zlib: the same bytes and the same
// verdict for every stream, valid or damaged, at several thread counts, piece sizes and feeds;
// its memory within its limit; its threads gone when it is parked or destroyed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include <zlib.h>

#include "inflate/adler32.h"
#include "parallel/parallel_case.h"
#include "parallel/photo_like.h"
#include "inflate/stream_builder.h"
#include "platform/threads.h"
#include "support/png_writer.h"

namespace kxinflate_test {
namespace {

using kx::infl::ParallelSettings;

// Words picked by a xorshift generator, with a digit now and then to break up the repeats; the
// same seed gives the same text, and a shorter request is a prefix of a longer one. The last word
// is cut to reach the exact size.
std::vector<std::uint8_t> text_like(std::size_t bytes, std::uint32_t seed) {
    static const char *words[] = {"deflate ", "block ",  "stream ",  "window ", "marker ",
                                  "piece ",   "thread ", "huffman ", "the ",    "of "};
    std::vector<std::uint8_t> out;
    // A xorshift state of 0 would stay 0 for ever; the added 1 lets seed 0 work.
    std::uint64_t x = seed + 1;
    while (out.size() < bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const char *w = words[x % 10];
        out.insert(out.end(), w, w + std::strlen(w));
        if (x % 17 == 0)
            out.push_back(static_cast<std::uint8_t>('0' + x % 10));
    }
    out.resize(bytes);
    return out;
}

// One generator step for each byte, keeping the low 8 bits: data with next to nothing for deflate
// to match.
std::vector<std::uint8_t> noise(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> out(bytes);
    std::uint64_t x = seed + 7;
    for (auto &b : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// The same stream decoded in order by zlib and by the stream inflater, made once and compared with
// many parallel runs.
struct Reference {
    Outcome zlib, ours;
};

Reference reference(const std::vector<std::uint8_t> &stream) {
    return {inflate_with_zlib(stream.data(), stream.size(), Feed{}),
            inflate_with_ours(stream.data(), stream.size(), Feed{})};
}

// Runs the stream under the plan and says what differs from both references.
std::string differences(const std::vector<std::uint8_t> &stream, const Reference &ref,
                        const ParallelPlan &plan, ParallelRun *out = nullptr) {
    const ParallelRun run = inflate_in_parallel(stream.data(), stream.size(), plan);
    if (out)
        *out = run;
    // Broken promises of the interface come first, so a run with the right bytes still fails if it
    // leaked or went over its limit.
    std::string why = run.fault;
    const std::string vsOurs = compare_final(ref.ours, run.outcome);
    if (!vsOurs.empty())
        why += "against the stream inflater: " + vsOurs;
    const std::string vsZlib = compare_final(ref.zlib, run.outcome);
    if (!vsZlib.empty())
        why += "against zlib: " + vsZlib;
    return why;
}

// The seed picks the feeding style: multiples of 3 keep the lists empty, for whole fills and
// pulls, and odd seeds copy into a room instead of pulling spans. Seed 3 thus copies with the
// default sizes, and seed 2 pulls spans in varied ones.
ParallelPlan plan_for(unsigned workers, std::size_t region, std::uint32_t seed) {
    ParallelPlan plan;
    plan.settings.workers = workers;
    plan.settings.regionLimit = region;
    plan.settings.memoryLimit = std::size_t{8} << 20;
    std::uint64_t x = seed * 2654435761u + 1;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return static_cast<std::uint32_t>(x);
    };
    if (seed % 3 != 0) {
        for (int i = 0; i < 5; ++i) {
            // Small and large sizes alternate, so one run has both fills far below a piece and
            // fills that span several small ones.
            plan.inputFills.push_back(1 + next() % (i % 2 ? 70000 : 3000));
            plan.pulls.push_back(1 + next() % (i % 2 ? 200000 : 5000));
        }
    }
    plan.copying = seed % 2 == 1;
    return plan;
}

// ---- Valid streams ------------------------------------------------------------------------

struct Source {
    const char *name;
    std::vector<std::uint8_t> data;
};

// Built on first use and kept, as the test below compresses each source many times over.
const std::vector<Source> &sources() {
    static const std::vector<Source> all = [] {
        std::vector<Source> s;
        s.push_back({"photo", photo_like_rows(700, 400, 3)});
        s.push_back({"text", text_like(900000, 5)});
        s.push_back({"noise", noise(300000, 9)});
        s.push_back({"zeros", std::vector<std::uint8_t>(3000000, 0)});
        // Different kinds of data end to end, so that a single stream changes its block types and
        // its ratio part-way.
        std::vector<std::uint8_t> mixed = photo_like_rows(300, 200, 4);
        const auto more = noise(100000, 2);
        mixed.insert(mixed.end(), more.begin(), more.end());
        // A count and a value: 400000 bytes of 7.
        mixed.insert(mixed.end(), 400000, 7);
        const auto text = text_like(200000, 8);
        mixed.insert(mixed.end(), text.begin(), text.end());
        s.push_back({"mixed", mixed});
        return s;
    }();
    return all;
}

TEST(ParallelInflate, ValidStreamsOfEveryLevelAndStrategyDecodeAsInOrder) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::uint32_t seed = 0;
    for (const Source &source : sources())
        for (int level : {0, 1, 6, 9})
            for (int strategy : strategies) {
                // Level 0 ignores the strategy, so the other four would repeat the same stream.
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY)
                    continue; // stored blocks whatever the strategy
                const auto stream = kxtest::zlib_compress(source.data, level, strategy, 15, 8);
                const Reference ref = reference(stream);
                // Without this, a stream that both inflaters reject alike would pass as agreement.
                ASSERT_EQ(ref.ours.verdict, Verdict::End);
                for (unsigned workers : {1u, 2u, 4u, 8u}) {
                    ++seed;
                    // Pieces of 2 to 32 KiB. The seed moves on by 4 for each stream, which shares
                    // no factor with 5, so every thread count meets all five sizes over the
                    // streams.
                    const std::size_t region = std::size_t{2048} << (seed % 5);
                    const ParallelPlan plan = plan_for(workers, region, seed);
                    EXPECT_EQ(differences(stream, ref, plan), "")
                        << source.name << " level " << level << " strategy " << strategy << " on "
                        << workers << " threads, pieces of " << region;
                }
            }
}

TEST(ParallelInflate, PiecesAreTakenAsDecodedAheadOnAnOrdinaryStream) {
    // Photo-like data at level 6 is what the engine is for: nearly every piece must be taken
    // as its worker (or the caller's thread, beside one worker) decoded it, not decoded again
    // in order.
    const auto stream = kxtest::zlib_compress(photo_like_rows(1500, 1500, 11), 6);
    const Reference ref = reference(stream);
    for (unsigned workers : {1u, 4u}) {
        // Seed 3 leaves the fills and pulls at their defaults, so small feeds cannot hold back the
        // decoding ahead.
        ParallelPlan plan = plan_for(workers, 64 * 1024, 3);
        ParallelRun run;
        EXPECT_EQ(differences(stream, ref, plan, &run), "") << workers;
        // Three quarters of the full pieces the stream could hold: 1 MiB compressed is 16 pieces
        // of 64 KiB, so at least 12 are wanted.
        EXPECT_GE(run.stats.pieces, stream.size() / (64 * 1024) * 3 / 4)
            << workers << " workers, bridged " << run.stats.bridged;
        // A few bridged pieces are tolerated, since the finder may miss a start, but not a run
        // that falls back to decoding in order.
        EXPECT_LE(run.stats.bridged, 2u) << workers;
        EXPECT_FALSE(run.stats.sequential) << workers;
        // Holds for one worker too: it must run on a thread of its own beside the caller.
        EXPECT_GT(run.stats.threads, 0u) << workers;
    }
}

TEST(ParallelInflate, HandBuiltStreamsDecodeAsInOrder) {
    std::vector<std::vector<std::uint8_t>> streams;
    // Many stored blocks, some empty (as a flush writes them).
    {
        StreamBuilder b;
        b.zlib_header();
        std::vector<std::uint8_t> all;
        for (int i = 0; i < 300; ++i) {
            // Every seventh block is empty; the others grow from 137 bytes to 11163, well under
            // the 65535 a stored block can hold.
            const auto part = noise(static_cast<std::size_t>(i % 7 == 0 ? 0 : 100 + i * 37), i);
            b.stored(false, part);
            all.insert(all.end(), part.begin(), part.end());
        }
        // The final block carries no data, so the end of the stream comes apart from the last
        // bytes.
        b.stored(true, {});
        b.adler_of(all);
        streams.push_back(b.bytes());
    }
    // Fixed blocks only: nothing for the finder to find.
    {
        StreamBuilder b;
        b.zlib_header();
        std::vector<std::uint8_t> all;
        for (int block = 0; block < 200; ++block) {
            // The last-block flag, then block type 1, the fixed codes.
            b.bits(block == 199, 1).bits(1, 2);
            for (int i = 0; i < 300; ++i) {
                // Below 250, so each value is a literal byte and cannot be the end-of-block symbol
                // 256.
                const unsigned v = static_cast<unsigned>((i * 7 + block) % 250);
                b.fixed_symbol(v);
                all.push_back(static_cast<std::uint8_t>(v));
            }
            // Exactly 300 literals precede it in the block, so even in the first block the
            // distance reaches back to the stream's first byte and no further.
            b.fixed_match(40, 300);
            // The output grows with each push, so the index moves along with it and copies the
            // block's first 40 bytes.
            for (int i = 0; i < 40; ++i)
                all.push_back(all[all.size() - 300]);
            b.fixed_symbol(256);
        }
        b.adler_of(all);
        streams.push_back(b.bytes());
    }
    // One block for the whole stream.
    streams.push_back(kxtest::zlib_compress(photo_like_rows(400, 400, 1), 6, Z_HUFFMAN_ONLY, 15, 9));
    // A stream asking for a preset dictionary, and a header zlib refuses.
    streams.push_back({0x78, 0xBB, 0, 0, 0, 1, 3, 0});
    // The two header bytes read as 30877, which is 31 * 996 + 1; a zlib header must be a multiple
    // of 31.
    streams.push_back({0x78, 0x9D, 3, 0});
    // Empty, and a lone header byte.
    streams.push_back({});
    streams.push_back({0x78});
    // The stream's index is also the plan's seed, so the feeding style changes from stream to
    // stream.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Reference ref = reference(streams[i]);
        for (unsigned workers : {1u, 2u, 8u})
            for (std::size_t region : {1024u, 8192u})
                EXPECT_EQ(differences(streams[i], ref,
                                      plan_for(workers, region, static_cast<std::uint32_t>(i))),
                          "")
                    << "stream " << i << " on " << workers << " threads, pieces of " << region;
    }
}

// ---- Damaged streams ----------------------------------------------------------------------

TEST(ParallelInflate, DamagedStreamsFailWhereTheyFailInOrder) {
    // One stream of photo-like rows and one of text, each damaged in four ways in turn. Where the
    // damage falls comes from a generator seeded with the stream's size, so a failing trial can be
    // repeated.
    const auto photo = kxtest::zlib_compress(photo_like_rows(500, 300, 5), 6);
    const auto text = kxtest::zlib_compress(text_like(400000, 1), 9, Z_DEFAULT_STRATEGY, 15, 8);
    std::uint32_t seed = 100;
    for (const auto *clean : {&photo, &text}) {
        std::uint64_t x = clean->size();
        for (int trial = 0; trial < 40; ++trial) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::vector<std::uint8_t> stream = *clean;
            const std::size_t at = x % stream.size();
            switch (trial % 4) {
            case 0: // one flipped bit
                // The bit number comes from bits 40 to 42 of the draw, apart from the remainder
                // that chose the byte.
                stream[at] ^= static_cast<std::uint8_t>(1u << (x >> 40 & 7));
                break;
            case 1: // cut short
                stream.resize(at);
                break;
            case 2: // a run of garbage
                // Stops at the stream's end when fewer than 200 bytes are left. Shifts stay below
                // 48, so real bits of the draw are still there to take.
                for (std::size_t i = at; i < std::min(stream.size(), at + 200); ++i)
                    stream[i] = static_cast<std::uint8_t>(x >> (i % 48));
                break;
            case 3: // the checksum wrong
                // Walks back over the four bytes of the Adler-32: trial 3 changes the last byte, 7
                // the one before, 11 and 15 the first two, and 19 the last again.
                stream[stream.size() - 1 - trial / 4 % 4] ^= 0x10;
                break;
            }
            // Damage need not make a stream fail, so what is expected comes from the references
            // and not from the kind of damage.
            const Reference ref = reference(stream);
            ++seed;
            EXPECT_EQ(differences(stream, ref,
                                  plan_for(1 + trial % 8, std::size_t{1024} << (trial % 5), seed)),
                      "")
                << "trial " << trial << " at byte " << at << " of " << clean->size();
        }
    }
}

TEST(ParallelInflate, ADistanceBeforeTheStreamStartIsDamageEvenInALaterPiece) {
    // Raw deflate made with a dictionary, under a header that names none: matches in the
    // first 32 KiB reach before the stream's start. Small pieces put some of them in pieces
    // past the first, where they are markers until the window is known.
    const auto dictionary = text_like(32768, 3);
    // The same seed as the dictionary, so the data begins with the dictionary's own 32768 bytes
    // and the compressor has every reason to match into it.
    const auto data = text_like(200000, 3);
    z_stream zs{};
    // Negative window bits make zlib write raw deflate, with no header or checksum of its own.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // With room for the bound, the single deflate call below can finish the stream.
    std::vector<std::uint8_t> raw(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = raw.data();
    zs.avail_out = static_cast<uInt>(raw.size());
    deflate(&zs, Z_FINISH);
    raw.resize(zs.total_out);
    deflateEnd(&zs);
    // A valid header: 0x78DA is 31 * 998, and its dictionary bit is clear.
    std::vector<std::uint8_t> stream = {0x78, 0xDA};
    stream.insert(stream.end(), raw.begin(), raw.end());
    // The sum is right for the data, so the distances are the only thing wrong with the stream.
    const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    const Reference ref = reference(stream);
    // Makes sure the stream does contain such a distance; otherwise the comparisons below would
    // show nothing about it.
    ASSERT_EQ(ref.ours.verdict, Verdict::DataError);
    for (std::size_t region : {1024u, 2048u, 4096u})
        EXPECT_EQ(differences(stream, ref, plan_for(4, region, 1)), "") << region;
}

// ---- Bounds, lifetime, control ------------------------------------------------------------

TEST(ParallelInflate, MemoryStaysWithinTheLimitWhateverTheStream) {
    // Deflate can shrink zeros by about a thousand to one, so a small piece of this stream expands
    // to far more than the lower limit. The noise presses from the other side, with as much input
    // as output.
    const std::vector<std::uint8_t> zeros(40 << 20, 0);
    const auto streams = {kxtest::zlib_compress(zeros, 9, Z_DEFAULT_STRATEGY, 15, 8),
                          kxtest::zlib_compress(noise(6 << 20, 4), 6, Z_DEFAULT_STRATEGY, 15, 8),
                          kxtest::zlib_compress(photo_like_rows(1200, 1200, 2), 6)};
    for (const auto &stream : streams) {
        const Reference ref = reference(stream);
        // The lower limit leaves eight workers 256 KiB each at most, everything else included.
        for (std::size_t limit : {std::size_t{2} << 20, std::size_t{32} << 20}) {
            ParallelPlan plan;
            plan.settings.workers = 8;
            plan.settings.memoryLimit = limit;
            ParallelRun run;
            EXPECT_EQ(differences(stream, ref, plan, &run), "") << limit;
            EXPECT_LE(run.peakMemory, limit);
            // A peak of 0 would mean that the engine bypassed the counting allocator, and the
            // check above would prove nothing.
            EXPECT_GT(run.peakMemory, 0u);
        }
    }
}

TEST(ParallelInflate, RestartsParksAndEarlyEndsLeaveNothingBehind) {
    const auto stream = kxtest::zlib_compress(photo_like_rows(900, 900, 8), 6);
    const Reference ref = reference(stream);
    // Restarted part-way, then decoded whole from its start.
    for (std::size_t after : {std::size_t{1}, std::size_t{100000}, std::size_t{1500000}}) {
        // Thresholds of one byte, some way in, and far along. The bytes from before the restart
        // are thrown away, so any state left over shows up as a difference in the second decode.
        ParallelPlan plan = plan_for(4, 16384, 2);
        plan.restartAfter = after;
        EXPECT_EQ(differences(stream, ref, plan), "") << after;
    }
    // Parked after every pull: the threads come and go, the bytes stay the same.
    ParallelPlan parked = plan_for(4, 16384, 5);
    // Each turn of the driving loop parks, so work must resume from the parked state on every
    // pull.
    parked.parkEvery = 1;
    EXPECT_EQ(differences(stream, ref, parked), "");
    // Destroyed with pieces in flight.
    for (unsigned workers : {1u, 3u, 8u}) {
        kx::infl::ParallelSettings settings;
        settings.workers = workers;
        settings.regionLimit = 8192;
        const kx::infl::Allocator alloc{[](void *, std::size_t n) { return std::malloc(n); },
                                        [](void *, void *p) { std::free(p); }, nullptr};
        kx::infl::ParallelInflater *e = kx::infl::parallel_create(alloc, settings);
        ASSERT_NE(e, nullptr);
        // The engine may take only part of the stream, which is enough here: the end is not told,
        // and ten bytes are all that is asked for.
        kx::infl::parallel_feed(*e, stream.data(), stream.size());
        const std::uint8_t *bytes;
        std::size_t made;
        kx::infl::parallel_pull(*e, 10, bytes, made);
        EXPECT_EQ(made, 10u);
        // Checked before the destroy, because the bytes were pulled by address and not copied.
        EXPECT_EQ(std::memcmp(bytes, ref.ours.bytes.data(), 10), 0);
        // No park and no end of input comes first, so the destroy itself must deal with whatever
        // the workers are doing.
        kx::infl::parallel_destroy(e);
    }
}

TEST(ParallelInflate, NoThreadForAStreamOfOnePiece) {
    // 20000 bytes of repetitive text compress to far less than one default piece, so eight workers
    // are allowed but none is worth starting.
    const auto stream = kxtest::zlib_compress(text_like(20000, 1), 6, Z_DEFAULT_STRATEGY, 15, 8);
    ParallelPlan plan;
    plan.settings.workers = 8;
    ParallelRun run;
    EXPECT_EQ(differences(stream, reference(stream), plan, &run), "");
    EXPECT_EQ(run.stats.threads, 0u);
    EXPECT_EQ(run.stats.pieces, 1u);
}

TEST(ParallelInflate, TooSmallALimitIsRefused) {
    kx::infl::ParallelSettings settings;
    settings.workers = 8;
    settings.memoryLimit = 100000;
    // A plain malloc that ignores the limit, so the null must come from the engine's own check of
    // its settings.
    const kx::infl::Allocator alloc{[](void *, std::size_t n) { return std::malloc(n); },
                                    [](void *, void *p) { std::free(p); }, nullptr};
    EXPECT_EQ(kx::infl::parallel_create(alloc, settings), nullptr);
}

// ---- Pieces of the engine -----------------------------------------------------------------

TEST(ParallelInflate, AdlerSumsOfPiecesJoinAsOneSum) {
    const auto data = noise(200000, 3);
    const std::uint32_t whole = kx::infl::adler32(1, data.data(), data.size());
    // The edges of the arithmetic: an empty part on either side, 5552 bytes, the longest run whose
    // sums fit in 32 bits before reducing, and the modulus 65521 and twice that, where a length
    // reduces to 0.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5552}, std::size_t{65521},
                            std::size_t{131042}, data.size()}) {
        const std::uint32_t first = kx::infl::adler32(1, data.data(), cut);
        // Starts from 1 like any separate sum; the join has to take that extra start out again.
        const std::uint32_t second = kx::infl::adler32(1, data.data() + cut, data.size() - cut);
        EXPECT_EQ(kx::infl::adler32_combine(first, second, data.size() - cut), whole) << cut;
    }
}

// Missing, empty or malformed text gives 1, the same as no threading. Numbers are held to 1 to 64,
// so a long row of digits gives 64 instead of wrapping, and auto takes the core count within the
// same bounds: 0 cores give 1 and 200 give 64.
TEST(ThreadCount, ReadsANumberOrAutoAndNothingElse) {
    const struct {
        const char *text;
        unsigned cores, expected;
    } cases[] = {
        {nullptr, 8, 1}, {"", 8, 1},       {"1", 8, 1},    {"4", 8, 4},
        {"16", 8, 16},   {"64", 8, 64},    {"65", 8, 64},  {"99999999999999", 8, 64},
        {"0", 8, 1},     {"auto", 12, 12}, {"auto", 0, 1}, {"auto", 200, 64},
        {"AUTO", 8, 1},  {" 4", 8, 1},     {"4 ", 8, 1},   {"-2", 8, 1},
        {"+2", 8, 1},    {"2x", 8, 1},     {"0x10", 8, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kx::platform::thread_count_from(c.text, c.cores), c.expected)
            << (c.text ? c.text : "(unset)") << " on " << c.cores << " cores";
}

// Each body adds its own bit, and 1 + 2 + 4 + 8 + 16 is 31, so one body left out or run twice
// changes the sum. The counter is atomic because the bodies add to it at the same time, and it is
// declared outside the group's scope so that it outlives the threads.
TEST(ThreadGroup, RunsEachBodyOnceAndJoins) {
    std::atomic<unsigned> ran{0};
    {
        kx::platform::ThreadGroup group;
        EXPECT_EQ(group.start(
                      5,
                      [](void *c, unsigned i) {
                          static_cast<std::atomic<unsigned> *>(c)->fetch_add(1u << i);
                      },
                      &ran),
                  5u);
        // The first five bodies may have finished by now, yet the group counts as running until it
        // is joined.
        EXPECT_EQ(group.start(
                      2, [](void *, unsigned) {}, nullptr),
                  0u); // running: starts nothing
        group.join();
        EXPECT_EQ(group.running(), 0u);
    }
    EXPECT_EQ(ran.load(), 31u);
}

} // namespace
} // namespace kxinflate_test
