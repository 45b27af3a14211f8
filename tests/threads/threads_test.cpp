// The plug-in on several threads against one: every file, valid or damaged, through every way
// a host asks for rows, gives the same statuses, errors and bytes; no thread outlives a call;
// threads start only where the host asked for them and the image is large; and memory stays
// within the stated bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/image.h"
#include "parallel/photo_like.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "rows/row_decoder.h"
#include "support/alloc_counter.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"
#include "support/rng.h"
#include "threads/same_verdicts.h"

namespace kxtest {
namespace {

// A photo-like RGB image (rows filtered as libpng chooses), its data compressed at `level`
// and cut into IDAT chunks of `idat` bytes.
std::vector<uint8_t> photo_png(uint32_t width, uint32_t height, int level = 6,
                               std::vector<size_t> idat = {65536}, uint32_t seed = 3) {
    const std::vector<uint8_t> rows = kxinflate_test::photo_like_rows(width, height, seed);
    std::vector<Chunk> chunks = {ihdr(width, height, 8, 2)};
    for (Chunk &c : idat_chunks(zlib_compress(rows, level), idat))
        chunks.push_back(std::move(c));
    chunks.push_back(make_chunk("IEND", {}));
    return png_bytes(chunks);
}

// The file's zlib stream, and a file with the stream replaced (one IDAT chunk of 4 KiB
// pieces).
struct Stream {
    std::vector<uint8_t> header, z;
};
Stream split_stream(uint32_t width, uint32_t height, int level, uint32_t seed = 3) {
    return {png_bytes({ihdr(width, height, 8, 2)}),
            zlib_compress(kxinflate_test::photo_like_rows(width, height, seed), level)};
}
std::vector<uint8_t> with_stream(const Stream &s, const std::vector<uint8_t> &z) {
    std::vector<uint8_t> png = s.header;
    const std::vector<uint8_t> rest = png_bytes(
        [&] {
            std::vector<Chunk> chunks = idat_chunks(z, {4096});
            chunks.push_back(make_chunk("IEND", {}));
            return chunks;
        }(),
        false);
    png.insert(png.end(), rest.begin(), rest.end());
    return png;
}

const std::vector<PlanStep> kOneRequest = {{PlanStep::Read, 100000}};

void expect_same(const std::vector<uint8_t> &png, const std::vector<PlanStep> &plan,
                 const HostFaults &faults, unsigned threads, size_t region,
                 bool mustStartThreads = false) {
    unsigned started = 0;
    EXPECT_EQ(same_verdicts(png, plan, faults, threads, region, &started), "");
    if (mustStartThreads) {
        EXPECT_GT(started, 0u) << "the comparison ran on one thread only";
    }
}

TEST(SameVerdicts, ValidImagesAtEveryThreadCountAndPieceSize) {
    for (int level : {1, 6, 9}) {
        const std::vector<uint8_t> png = photo_png(256, 192, level);
        for (unsigned threads : {2u, 3u, 4u, 8u})
            for (size_t region : {1024u, 8192u, 0u}) {
                SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) +
                             " threads, pieces " + std::to_string(region));
                expect_same(png, kOneRequest, {}, threads, region, region != 0);
            }
    }
}

// Rows too long for four to lie in one fill go through slots of their own on one thread, and
// through the pieces on several.
TEST(SameVerdicts, LongRows) {
    const std::vector<uint8_t> png = photo_png(3000, 48, 6, {10000});
    for (unsigned threads : {2u, 5u})
        for (uint64_t seed : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, plan " + std::to_string(seed));
            const std::vector<PlanStep> plan = seed ? random_plan(48, seed) : kOneRequest;
            expect_same(png, plan, {}, threads, 4096, true);
        }
    const Stream s = split_stream(3000, 48, 6);
    std::vector<uint8_t> z = s.z;
    z[z.size() / 2] ^= 0x10;
    expect_same(with_stream(s, z), kOneRequest, {}, 4, 4096);
    HostFaults faults;
    faults.failAt = static_cast<uint32_t>(png.size() / 2);
    expect_same(png, kOneRequest, faults, 4, 4096);
}

TEST(SameVerdicts, EveryFormatInterlacedOrNot) {
    struct Format {
        uint8_t depth, type;
    };
    for (Format f : {Format{8, 0}, Format{16, 2}, Format{8, 3}, Format{2, 3}, Format{16, 6},
                     Format{1, 0}, Format{8, 4}}) {
        for (bool interlace : {false, true}) {
            SCOPED_TRACE(std::to_string(f.depth) + " bits, type " + std::to_string(f.type) +
                         (interlace ? ", interlaced" : ""));
            EncodeOptions options;
            options.interlace = interlace;
            options.filters = {0, 1, 2, 3, 4};
            options.idatSizes = {777, 0, 5000};
            const std::vector<uint8_t> png = encode_png(random_image(120, 90, f.depth, f.type, 11),
                                                        options);
            expect_same(png, kOneRequest, {}, 4, 1024);
            expect_same(png, random_plan(90, f.depth * 7 + f.type), {}, 3, 1024);
        }
    }
}

// Bands, jumps forward, rewinds, a closed and reopened file and options read between bands:
// each plan on one image, at two and at eight threads.
TEST(SameVerdicts, EveryRequestPattern) {
    const std::vector<uint8_t> png = photo_png(200, 160, 6, {3000});
    const std::vector<std::vector<PlanStep>> plans = {
        {{PlanStep::Read, 1}, {PlanStep::Read, 1}, {PlanStep::Read, 50}, {PlanStep::Read, 200}},
        {{PlanStep::Read, 0}, {PlanStep::Read, 17}, {PlanStep::Read, 0}, {PlanStep::Read, 143}},
        {{PlanStep::SetRow, 40}, {PlanStep::Read, 10}, {PlanStep::SetRow, 120}, {PlanStep::Read, 80}},
        {{PlanStep::Read, 90}, {PlanStep::SetRow, 5}, {PlanStep::Read, 160}},
        {{PlanStep::Read, 70},
         {PlanStep::SetRow, 0},
         {PlanStep::Read, 70},
         {PlanStep::SetRow, 70},
         {PlanStep::Read, 90}},
        {{PlanStep::Read, 60}, {PlanStep::Reopen, 0}, {PlanStep::Read, 100}, {PlanStep::Read, 100}},
        {{PlanStep::Reopen, 0}, {PlanStep::Reopen, 0}, {PlanStep::Read, 160}},
        {{PlanStep::Read, 33},
         {PlanStep::Query, 0},
         {PlanStep::Read, 33},
         {PlanStep::Query, 0},
         {PlanStep::Read, 200}},
        {{PlanStep::Read, 160}, {PlanStep::Read, 5}, {PlanStep::SetRow, 159}, {PlanStep::Read, 1}},
    };
    for (size_t i = 0; i < plans.size(); ++i)
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE("plan " + std::to_string(i) + ", " + std::to_string(threads) + " threads");
            expect_same(png, plans[i], {}, threads, 1024, true);
        }
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("random plan " + std::to_string(seed));
        expect_same(png, random_plan(160, seed), {}, 2 + seed % 7, 1024 << (seed % 3));
    }
}

// Damage anywhere in the stream: a flipped bit, a stream cut short, garbage, a wrong
// checksum, a distance before the stream's start. The rows before it, the status and the
// reason are those of one thread, however the pieces fall.
TEST(SameVerdicts, DamagedStreams) {
    const Stream s = split_stream(160, 120, 6);
    Rng rng{5};
    std::vector<std::vector<uint8_t>> damaged;
    for (int i = 0; i < 24; ++i) {
        std::vector<uint8_t> z = s.z;
        z[2 + rng.next() % (z.size() - 2)] ^= static_cast<uint8_t>(1u << (rng.next() % 8));
        damaged.push_back(z);
    }
    for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, s.z.size() / 3, s.z.size() - 5,
                       s.z.size() - 4, s.z.size() - 1}) {
        damaged.emplace_back(s.z.begin(), s.z.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    {
        std::vector<uint8_t> z = s.z;
        for (size_t i = z.size() / 2; i < z.size() / 2 + 300; ++i)
            z[i] = static_cast<uint8_t>(rng.next());
        damaged.push_back(z);
        z = s.z;
        z.back() ^= 1; // the Adler-32
        damaged.push_back(z);
        z = s.z;
        z.insert(z.end() - 4, {0, 0, 0}); // bytes between the last block and the checksum
        damaged.push_back(z);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("damaged stream " + std::to_string(i));
        const std::vector<uint8_t> png = with_stream(s, damaged[i]);
        expect_same(png, kOneRequest, {}, 4, 1024);
        expect_same(png, random_plan(120, i), {}, 2 + i % 7, 2048);
    }
}

// A host whose read fails at a place in the image data, once or for good, or which delivers a
// few bytes at a time: the threads read ahead of the rows, and the failure must still end the
// rows where it ends them on one thread.
TEST(SameVerdicts, FailingAndShortHostReads) {
    const std::vector<uint8_t> png = photo_png(160, 120, 6, {5000});
    for (uint32_t part = 1; part < 16; ++part) {
        const uint32_t at = static_cast<uint32_t>(png.size() * part / 16);
        for (int times : {-1, 1}) {
            SCOPED_TRACE("reads fail at " + std::to_string(at) + ", " + std::to_string(times));
            HostFaults faults;
            faults.failAt = at;
            faults.failTimes = times;
            expect_same(png, kOneRequest, faults, 4, 1024);
            expect_same(png, random_plan(120, part), faults, 3, 1024);
        }
    }
    // (A chunk header must come in one read: reads of fewer than 8 bytes end the data.)
    for (uint32_t cap : {1u, 3u, 8u, 1000u}) {
        SCOPED_TRACE("reads of at most " + std::to_string(cap));
        HostFaults faults;
        faults.readCap = cap;
        expect_same(png, {{PlanStep::Read, 40}, {PlanStep::Query, 0}, {PlanStep::Read, 90}}, faults,
                    4, 1024, cap >= 8);
    }
}

// What the fuzz target draws, over a few hundred of its cases: control bytes and payloads
// from a seeded generator.
TEST(SameVerdicts, FuzzCasesFromASeed) {
    Rng rng{77};
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> input(12 + rng.next() % 600);
        for (uint8_t &b : input)
            b = static_cast<uint8_t>(rng.next());
        EXPECT_EQ(run_threads_fuzz_case(input.data(), input.size()), "") << "case " << i;
    }
}

// ---- When threads start ------------------------------------------------------------------

// KXPNG_THREADS set for the span of a test, as a host sets it for its process.
class ThreadsAsked {
public:
    explicit ThreadsAsked(const char *value) { setenv("KXPNG_THREADS", value, 1); }
    ~ThreadsAsked() { unsetenv("KXPNG_THREADS"); }
};

// Threads one image's requests started: `rows` rows per request until the image is read.
unsigned threads_started(const std::vector<uint8_t> &png, uint32_t rows) {
    PluginImage image(png);
    EXPECT_EQ(image.init(), STATUS_OK);
    EXPECT_EQ(image.build_dib(), STATUS_OK);
    EXPECT_EQ(image.open(), STATUS_OK);
    std::vector<uint8_t> buffer(size_t{rows} * image.dib().stride);
    for (uint32_t done = 0; done < image.dib().height; done += rows)
        KXDLread_rows(image.handle(), buffer.data(), rows, image.dib().stride, 0, nullptr);
    unsigned started = 0;
    auto *img = static_cast<kx::PngImage *>(kx::platform::mem_lock(image.handle()));
    started = kx::decoder_threads_started(*img);
    kx::platform::mem_unlock(image.handle());
    return started;
}

TEST(ThreadChoice, OnlyLargeImagesWhereTheHostAsksStartThreads) {
    const std::vector<uint8_t> large = photo_png(1200, 1200, 6, {1u << 20}); // 4.1 MiB of rows
    const std::vector<uint8_t> small = photo_png(400, 400);
    EXPECT_EQ(threads_started(large, 1200), 0u) << "KXPNG_THREADS not set";
    {
        const ThreadsAsked asked("1");
        EXPECT_EQ(threads_started(large, 1200), 0u);
    }
    const ThreadsAsked asked("4");
    if (kx::platform::usable_cores() < 2)
        GTEST_SKIP() << "a machine of one core runs every image on one thread";
    EXPECT_GT(threads_started(large, 1200), 0u);
    EXPECT_EQ(threads_started(small, 400), 0u) << "a small image never waits on a thread";
    EXPECT_EQ(threads_started(large, 8), 0u) << "requests of a few rows";
    // A file that claims a large image but holds little data gets no threads either.
    std::vector<Chunk> chunks = {ihdr(4000, 4000, 8, 2)};
    for (Chunk &c : idat_chunks(zlib_compress(std::vector<uint8_t>(1000, 0), 9), {}))
        chunks.push_back(std::move(c));
    chunks.push_back(make_chunk("IEND", {}));
    EXPECT_EQ(threads_started(png_bytes(chunks), 4000), 0u);
}

// Where each byte of image data makes many bytes of rows (a chart's long matches), inflating
// is quick on one thread and the rows' work, on the calling thread, is most of the time.
TEST(ThreadChoice, ThreadsOnlyWhereInflatingIsMuchOfTheWork) {
    kx::ThreadChoice choice = kx::default_thread_choice();
    choice.threads = 4;
    choice.atMostCores = false; // whatever the machine
    kx::PngImage img{};
    img.height = 2048;
    img.rowBytes = 2048 * 3 + 1; // 12 MiB of rows
    const uint64_t rows = uint64_t{img.rowBytes} * img.height;
    struct Case {
        uint64_t dataBytes;
        unsigned workers;
        const char *what;
    };
    for (const Case &c :
         {Case{rows / 2, 3, "a photograph's data"}, Case{rows / 16, 3, "16 bytes of rows a byte"},
          Case{rows / 17, 0, "a chart's data"}, Case{200 << 10, 0, "less than 256 KiB of data"}}) {
        img.imageDataBytes = c.dataBytes;
        EXPECT_EQ(kx::choose_workers(img, choice, rows), c.workers) << c.what;
    }
}

TEST(ThreadChoice, TheVariableIsReadOnceForEachImage) {
    const std::vector<uint8_t> large = photo_png(1200, 1200, 6, {1u << 20});
    PluginImage image(large);
    ASSERT_EQ(image.init(), STATUS_OK);
    {
        const ThreadsAsked asked("8");
        ASSERT_EQ(image.build_dib(), STATUS_OK); // the decoder is made here
    }
    ASSERT_EQ(image.open(), STATUS_OK);
    image.read(1200);
    auto *img = static_cast<kx::PngImage *>(kx::platform::mem_lock(image.handle()));
    const unsigned started = kx::decoder_threads_started(*img);
    kx::platform::mem_unlock(image.handle());
    if (kx::platform::usable_cores() > 1) {
        EXPECT_GT(started, 0u) << "the value read with the decoder holds for the image's life";
    }
}

// ---- Memory --------------------------------------------------------------------------------

TEST(ThreadMemory, StaysWithinTheStatedBound) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    const std::vector<uint8_t> png = photo_png(1600, 1200, 6, {1u << 20});
    for (unsigned threads : {2u, 8u, 64u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        kx::ThreadChoice choice;
        choice.threads = threads;
        PluginImage image(png);
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.open(), STATUS_OK);
        auto *img = static_cast<kx::PngImage *>(kx::platform::mem_lock(image.handle()));
        kx::set_thread_choice(*img, choice);
        kx::platform::mem_unlock(image.handle());
        std::vector<uint8_t> rows(size_t{image.dib().stride} * 1200);
        AllocationCounter counter;
        const int32_t status = counter.during([&] {
            return KXDLread_rows(image.handle(), rows.data(), 1200, image.dib().stride, 0, nullptr);
        });
        EXPECT_EQ(status, STATUS_OK);
        // Every block the request took, together: at most 32 MiB beside the host's buffer.
        EXPECT_LE(counter.counted().bytes, uint64_t{32} << 20);
        EXPECT_GT(counter.counted().calls, 0u) << "the request ran on one thread";
    }
}

} // namespace
} // namespace kxtest
