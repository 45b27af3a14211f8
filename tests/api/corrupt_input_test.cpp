// Damaged files through every entry point a host reaches: the conformance files' deliberately
// broken ones (the project's damaged copies, and the PNG suite's corrupt files where it is at
// hand), every good conformance file cut short at a sample of lengths, and every one with a few
// bytes changed at random (seeded, so a failure comes back). Each is driven by the same
// host as the fuzz target, with host choices drawn from the same seed, and must break no promise
// and cost no more than a bounded multiple of an honest image driven the same way. Under the
// sanitizer stage any report or leak fails it too.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/decode_driver.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/rng.h"
#include "support/suite_files.h"
#include "support/thread_time.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// A drive plan drawn from the file's own damage generator.
DrivePlan plan_from(Rng &rng) {
    uint8_t bytes[kPlanBytes];
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(rng.next());
    return plan_from_bytes(bytes, sizeof bytes);
}

uint64_t seed_of(const std::string &name) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

double drive_seconds(const std::vector<uint8_t> &png, const DrivePlan &plan, std::string &failure) {
    const double start = thread_seconds();
    failure = drive_file(png, plan);
    return thread_seconds() - start;
}

// What an honest 512 x 512 RGB image costs the same driver in this run, the least of three.
double reference_seconds() {
    static const double seconds = [] {
        const std::vector<uint8_t> png = encode_png(random_image(512, 512, 8, 2, 5));
        double least = 0;
        for (int run = 0; run < 3; ++run) {
            std::string failure;
            const double s = drive_seconds(png, DrivePlan{}, failure);
            least = run == 0 ? s : std::min(least, s);
        }
        return least;
    }();
    return seconds;
}

// A damaged file may cost at most this many reference images: none of them takes one in the
// optimised build, while a cost that grew with what a file claims, or a loop, takes thousands.
constexpr double kDamagedFileBudget = 100;

// Drives one damaged file and checks it kept every promise within the budget. A run over it
// is tried twice more, so a machine that is busy elsewhere does not fail it; a slow file
// stays slow.
void expect_survives(const std::vector<uint8_t> &png, const DrivePlan &plan, const std::string &what) {
    std::string failure;
    double seconds = drive_seconds(png, plan, failure);
    EXPECT_EQ(failure, "") << what;
    const double budget = kDamagedFileBudget * reference_seconds();
    for (int retry = 0; retry < 2 && seconds > budget; ++retry)
        seconds = std::min(seconds, drive_seconds(png, plan, failure));
    EXPECT_LE(seconds, budget) << what << ": " << seconds / reference_seconds()
                               << " reference images";
}

TEST(CorruptInput, TheBrokenConformanceFiles) {
    for (const fs::path &path : suite_files(SuiteFiles::Broken)) {
        const std::vector<uint8_t> png = read_file(path.string());
        Rng rng{seed_of(path.filename().string())};
        expect_survives(png, DrivePlan{}, path.filename().string());
        for (int i = 0; i < 8; ++i)
            expect_survives(png, plan_from(rng),
                            path.filename().string() + " plan " + std::to_string(i));
    }
}

// The same files on hosts that lie: reads answering more than they were asked for or -1, and
// seeks answering 0 or a wrong position, every call or now and then. (Run under Valgrind, this
// shows that no byte the plug-in uses comes from a read that did not deliver it.)
TEST(CorruptInput, TheBrokenConformanceFilesOnHostsThatLie) {
    for (const fs::path &path : suite_files(SuiteFiles::Broken)) {
        const std::vector<uint8_t> png = read_file(path.string());
        for (uint8_t readLie : {0, 1, 2})
            for (uint8_t seekLie : {0, 1, 2})
                for (uint32_t every : {1u, 3u, 16u}) {
                    if (readLie == 0 && seekLie == 0)
                        continue;
                    DrivePlan plan;
                    plan.readLie = readLie;
                    plan.seekLie = seekLie;
                    plan.lieEvery = every;
                    plan.forgeHandles = every == 3;
                    expect_survives(png, plan,
                                    path.filename().string() + " read lie " +
                                        std::to_string(readLie) + ", seek lie " +
                                        std::to_string(seekLie) + " every " + std::to_string(every));
                }
    }
}

// The file with its image data cut after `keep` bytes and its end chunk still in place, so that
// the header walk succeeds and the rows run out.
std::vector<uint8_t> image_data_cut(const std::vector<uint8_t> &png, size_t keep) {
    std::vector<Chunk> chunks;
    std::vector<uint8_t> zdata;
    for (Chunk &c : parse_chunks(png)) {
        if (c.type != "IDAT") {
            chunks.push_back(std::move(c));
        } else if (zdata.size() < keep) {
            c.data.resize(std::min(c.data.size(), keep - zdata.size()));
            zdata.insert(zdata.end(), c.data.begin(), c.data.end());
            chunks.push_back(std::move(c));
        }
    }
    return png_bytes(chunks);
}

TEST(CorruptInput, EveryConformanceFileCutShort) {
    for (const fs::path &path : suite_files(SuiteFiles::Decodable)) {
        const std::vector<uint8_t> png = read_file(path.string());
        const size_t n = png.size();
        // Inside the signature and the first chunk header, inside IHDR, then through the file
        // and just before its end chunk.
        std::set<size_t> cuts = {0, 1, 7, 8, 9, 15, 16, 20, 24, 32, 33, 40, 57, 90};
        for (size_t k = 1; k < 8; ++k)
            cuts.insert(n * k / 8);
        for (size_t back : {1, 4, 11, 12, 13, 16})
            cuts.insert(n > back ? n - back : 0);
        Rng rng{seed_of(path.filename().string())};
        for (size_t cut : cuts) {
            if (cut >= n)
                continue;
            const std::string name = path.filename().string() + " cut at " + std::to_string(cut);
            const std::vector<uint8_t> head(png.begin(),
                                            png.begin() + static_cast<std::ptrdiff_t>(cut));
            expect_survives(head, plan_from(rng), name);
            expect_survives(image_data_cut(png, cut / 2), plan_from(rng), name + ", image data only");
        }
    }
}

TEST(CorruptInput, EveryConformanceFileWithBytesChangedAtRandom) {
    for (const fs::path &path : suite_files(SuiteFiles::Decodable)) {
        const std::vector<uint8_t> png = read_file(path.string());
        Rng rng{seed_of(path.filename().string()) ^ 0x5EED};
        for (int variant = 0; variant < 8; ++variant) {
            std::vector<uint8_t> damaged = png;
            // A few bytes anywhere, with a bias to the chunk headers and IHDR at the front.
            const uint32_t changes = 1 + rng.next() % 6;
            for (uint32_t c = 0; c < changes; ++c) {
                const size_t span = rng.next() % 2 ? damaged.size()
                                                   : std::min<size_t>(damaged.size(), 64);
                damaged[rng.next() % span] = static_cast<uint8_t>(rng.next());
            }
            expect_survives(damaged, plan_from(rng),
                            path.filename().string() + " variant " + std::to_string(variant));
        }
    }
}


// Most conformance files are small enough for zlib alone; image data past one 32 KiB fill goes
// through kxinflate, whose damaged streams must decode as deterministically: the same
// rows from a restart as from the first read, whatever the memory its state lies in held.
TEST(CorruptInput, LargeImageDataWithBytesChangedAtRandom) {
    const std::vector<uint8_t> png = encode_png(random_image(128, 128, 8, 2, 77));
    const std::vector<Chunk> chunks = parse_chunks(rechunk_idat(png, {png.size()}));
    const auto idat = std::find_if(chunks.begin(), chunks.end(),
                                   [](const Chunk &c) { return c.type == "IDAT"; });
    ASSERT_NE(idat, chunks.end());
    ASSERT_GT(idat->data.size(), size_t{32768});
    const size_t at = static_cast<size_t>(idat - chunks.begin());
    Rng rng{0xDA7A};
    for (int variant = 0; variant < 64; ++variant) {
        std::vector<Chunk> damaged = chunks;
        std::vector<uint8_t> &data = damaged[at].data;
        const uint32_t changes = 1 + rng.next() % 4;
        for (uint32_t c = 0; c < changes; ++c)
            data[rng.next() % data.size()] = static_cast<uint8_t>(rng.next());
        expect_survives(png_bytes(damaged), plan_from(rng), "variant " + std::to_string(variant));
    }
}


// A zlib stream of one fixed-code block: a zero byte, then matches of 258 bytes at distance
// 1000, reaching back before the stream began (zlib calls it "invalid distance too far back").
std::vector<uint8_t> stream_reaching_before_its_start() {
    std::vector<uint8_t> out = {0x78, 0x01};
    uint32_t acc = 0, used = 0;
    auto bits = [&](uint32_t v, uint32_t n) { // least significant bit first
        for (uint32_t i = 0; i < n; ++i) {
            acc |= ((v >> i) & 1u) << used;
            if (++used == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = used = 0;
            }
        }
    };
    auto code = [&](uint32_t c, uint32_t n) { // Huffman codes go most significant bit first
        for (uint32_t i = n; i-- > 0;)
            bits((c >> i) & 1u, 1);
    };
    bits(1, 1);    // final block
    bits(1, 2);    // fixed codes
    code(0x30, 8); // literal 0
    for (int i = 0; i < 160; ++i) {
        code(0xC5, 8);       // length 258
        code(19, 5);         // distance 769-1024 ...
        bits(1000 - 769, 8); // ... 1000
    }
    code(0, 7); // end of block
    bits(0, 7);
    out.insert(out.end(), 4, 0); // an Adler-32 nothing reaches
    return out;
}

// In image data large enough for kxinflate, the bytes such a match gets back must not
// be what the memory of an earlier image held, and a restart must deliver them again.
TEST(CorruptInput, AMatchBeforeTheStreamStartShowsNothingOfAnEarlierImage) {
    const std::vector<uint8_t> ihdr = {0, 0, 0, 32, 0, 0, 16, 0, 8, 0, 0, 0, 0}; // 32x4096 grey
    const std::vector<uint8_t> damaged = png_bytes(
        {make_chunk("IHDR", ihdr), make_chunk("IDAT", stream_reaching_before_its_start()),
         make_chunk("IEND", {})});
    std::vector<std::vector<uint8_t>> seen;
    for (uint32_t seed : {1u, 2u, 3u}) {
        PluginImage earlier(encode_png(random_image(128, 128, 8, 2, seed)));
        earlier.decode_all();
        earlier.close();
        PluginImage image(damaged);
        ASSERT_EQ(image.init(), 1);
        ASSERT_EQ(image.build_dib(), 1);
        ASSERT_EQ(image.open(), 1);
        seen.push_back(image.read_expecting(STATUS_READ_ERROR, 1024)); // the stream is damaged
        ASSERT_EQ(image.set_row(0), 1);
        EXPECT_EQ(image.read_expecting(STATUS_READ_ERROR, 1024), seen.back()) << seed;
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

} // namespace
} // namespace kxtest
