// What a file may cost the plug-in: memory and time bounded by what the file supplies, never by
// what it claims. A file of a few hundred bytes, whatever sizes, lengths and counts it states,
// costs at most a few megabytes, and no more time than decoding a small honest image does; the
// extremes a header or a chunk can state are tried directly, with both kinds of relative seek a
// host may implement. Memory is counted; time is the calling thread's processor time, held to
// a multiple of what the reference image costs in the same run, so no budget depends on the
// machine, the build (sanitizers slow both alike) or what else runs beside the test.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include <gtest/gtest.h>
#include <zlib.h>

#include "support/alloc_counter.h"
#include "support/le_bytes.h"
#include "support/mem_host.h"
#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"
#include "support/thread_time.h"

namespace kxtest {
namespace {

constexpr uint64_t kHostBufferLimit = 1u << 20; // what the host allocates for one request
// Time budgets, in reference images (see reference_seconds): about seven times the most any
// of these files has taken in the optimised and the sanitizer builds, where a cost that grew
// with what a file claims would take thousands.
constexpr double kSmallFileBudget = 100;

struct Cost {
    int32_t initStatus = 0;
    Allocations allocations; // the plug-in's, during its calls
    double seconds = 0;      // the thread's processor time inside the plug-in
};

// Drives `file` as a host does: create, DIB header, open, every row the host can hold, every
// option, back to the start twice, release and reopen the file, free. Only what happens inside
// the plug-in's calls is counted; the host's own buffers are not.
class CostedHost {
public:
    explicit CostedHost(std::vector<uint8_t> file, bool signedSeeks) : host_(std::move(file)) {
        host_.signed_relative_seeks(signedSeeks);
    }

    Cost run() {
        HostFile file = host_.open_file();
        cost_.initStatus = call([&] {
            return KXDLinit_image(host_.file_name(), &image_, file, 0, nullptr, host_.io());
        });
        if (cost_.initStatus != STATUS_OK) {
            host_.io()->close(file);
            return cost_;
        }
        uint8_t info[KX_IMAGE_INFO_MIN_SIZE] = {};
        EXPECT_EQ(call([&] { return KXDLbuildDIBhead(image_, info); }), STATUS_OK);
        uint8_t *block = nullptr;
        std::memcpy(&block, info + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
        EXPECT_NE(block, nullptr);
        if (!block) {
            KXDLclose_image(image_);
            return cost_;
        }
        const uint64_t width = le32(block + 4), height = le32(block + 8);
        const uint64_t stride = (width * (block[14] | block[15] << 8) + 31) / 32 * 4;
        std::free(block);
        stride_ = static_cast<uint32_t>(std::clamp<uint64_t>(stride, 1, 4096));
        rows_ = static_cast<uint32_t>(std::min<uint64_t>(height, kHostBufferLimit / stride_));

        EXPECT_EQ(call([&] { return KXDLopen(image_); }), STATUS_OK);
        read(rows_);
        read_options();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(call([&] { return KXDLset_row(image_, 0); }), STATUS_OK);
            read(rows_);
        }
        EXPECT_EQ(call([&] { return KXDLset_row(image_, 0); }), STATUS_OK);
        read(rows_ / 2);
        EXPECT_EQ(call([&] { return KXDLclose_keep(image_); }), STATUS_OK);
        EXPECT_EQ(call([&] { return KXDLopen(image_); }), STATUS_OK);
        read(rows_ - rows_ / 2);
        EXPECT_EQ(call([&] { return KXDLclose_image(image_); }), STATUS_OK);
        image_ = nullptr;
        return cost_;
    }

private:
    template <typename Call> int32_t call(Call &&body) {
        const double start = thread_seconds();
        const int32_t status = counter_.during(body);
        cost_.seconds += thread_seconds() - start;
        cost_.allocations = counter_.counted();
        return status;
    }

    // The files are hostile: their image data ends early or is damaged (status 3), or their
    // rows are longer than memory gives (status 6). What they cost is what counts here.
    void read(uint32_t rows) {
        std::vector<uint8_t> buffer(size_t{rows} * stride_);
        const int32_t status = call(
            [&] { return KXDLread_rows(image_, buffer.data(), rows, stride_, 0, nullptr); });
        EXPECT_TRUE(status == STATUS_OK || status == STATUS_READ_ERROR || status == STATUS_NO_ROOM)
            << status;
    }

    void read_options() {
        uint32_t size = 0;
        ASSERT_EQ(call([&] { return KXDLOptionNames(image_, nullptr, &size); }), STATUS_NO_ROOM);
        std::vector<char> names(size);
        ASSERT_EQ(call([&] { return KXDLOptionNames(image_, names.data(), &size); }), STATUS_OK);
        const std::string list(names.data());
        for (size_t at = 1, bar; (bar = list.find('|', at)) != std::string::npos; at = bar + 1) {
            const std::string name = list.substr(at, bar - at);
            uint32_t need = 0;
            if (call([&] { return KXDLOptionValue(image_, name.c_str(), nullptr, nullptr, &need); }) !=
                STATUS_NO_ROOM)
                continue;
            std::vector<uint8_t> value(need);
            call([&] { return KXDLOptionValue(image_, name.c_str(), value.data(), nullptr, &need); });
        }
    }

    MemHost host_;
    ImageHandle image_ = nullptr;
    AllocationCounter counter_;
    Cost cost_;
    uint32_t stride_ = 1, rows_ = 0;
};

Cost cost_of(const std::vector<uint8_t> &file, bool signedSeeks = false) {
    return CostedHost(file, signedSeeks).run();
}

// The time unit of the budgets: what an honest 1024 x 1024 RGB image (every filter type)
// costs the plug-in, driven as the hostile files are (1 MiB of its rows a request), on this
// machine and build. The least of three runs, so that one slowed run does not stretch every
// budget.
double reference_seconds() {
    static const double seconds = [] {
        EncodeOptions options;
        options.filters = {0, 1, 2, 3, 4};
        const std::vector<uint8_t> png = encode_png(random_image(1024, 1024, 8, 2, 3), options);
        double least = 0;
        for (int run = 0; run < 3; ++run) {
            const double s = cost_of(png).seconds;
            least = run == 0 ? s : std::min(least, s);
        }
        std::printf("reference image: %.2f ms\n", least * 1e3);
        return least;
    }();
    return seconds;
}

// The cost of `file`, its time the least of up to three runs when the first goes over
// `budget`: a run slowed by the machine is tried again, a file that is slow stays slow.
Cost bounded_cost_of(const std::vector<uint8_t> &file, bool signedSeeks, double budget) {
    Cost cost = cost_of(file, signedSeeks);
    for (int retry = 0; retry < 2 && cost.seconds >= budget; ++retry)
        cost.seconds = std::min(cost.seconds, cost_of(file, signedSeeks).seconds);
    return cost;
}

// About 300 bytes of zlib data that inflate to 300 KB: as much as so few bytes can give.
std::vector<uint8_t> deflate_bomb(size_t bytes = 300000, uint8_t value = 0) {
    return zlib_compress(std::vector<uint8_t>(bytes, value), 9);
}

std::vector<uint8_t> header_and_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t type,
                                     uint8_t interlace) {
    std::vector<Chunk> chunks = {ihdr(width, height, depth, type, interlace)};
    if (type == 3)
        chunks.push_back(plte_chunk({0, 0, 0, 255, 255, 255})); // without it the header is refused
    chunks.push_back(make_chunk("IDAT", deflate_bomb()));
    chunks.push_back(make_chunk("IEND", {}));
    return png_bytes(chunks);
}

// A chunk whose length field says `length` whatever data follows it.
std::vector<uint8_t> with_claimed_chunk(const char *type, uint32_t length, std::vector<uint8_t> data) {
    std::vector<uint8_t> file = png_bytes({ihdr(4, 4, 8, 0)});
    append_be32(file, length);
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const std::vector<uint8_t> tail = png_bytes({make_chunk("IEND", {})}, false);
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

struct Format {
    uint8_t depth, type;
    uint32_t bits; // per pixel
};
constexpr Format kFormats[] = {{1, 0, 1},  {2, 0, 2},   {4, 0, 4},   {8, 0, 8},  {16, 0, 16},
                               {8, 2, 24}, {16, 2, 48}, {1, 3, 1},   {2, 3, 2},  {4, 3, 4},
                               {8, 3, 8},  {8, 4, 16},  {16, 4, 32}, {8, 6, 32}, {16, 6, 64}};

// The small hostile files: every extreme a header or a chunk length can state, each in a file
// of well under a kilobyte.
std::vector<std::pair<std::string, std::vector<uint8_t>>> small_hostile_files() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const Format &f : kFormats) {
        for (uint8_t interlace = 0; interlace < 2; ++interlace) {
            const std::string name = std::to_string(f.bits) + " bits/type " +
                                     std::to_string(f.type) + (interlace ? " Adam7 " : " ");
            files.emplace_back(name + "(2^31-1) x 1",
                               header_and_data(0x7FFFFFFF, 1, f.depth, f.type, interlace));
            files.emplace_back(name + "1 x (2^31-1)",
                               header_and_data(1, 0x7FFFFFFF, f.depth, f.type, interlace));
            // The widest rows the decoder accepts: about 256 MiB each.
            const uint32_t widest = (0x7FFFFFFFu - 7) / f.bits;
            files.emplace_back(name + "widest rows",
                               header_and_data(widest, 2, f.depth, f.type, interlace));
            files.emplace_back(name + "widest rows, many of them",
                               header_and_data(widest, 0x7FFFFFFF, f.depth, f.type, interlace));
        }
    }
    for (uint32_t length :
         {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF4u, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
        const std::string n = std::to_string(length);
        files.emplace_back("tEXt claiming " + n, with_claimed_chunk("tEXt", length, {'C', 0, 'x'}));
        files.emplace_back("zTXt claiming " + n,
                           with_claimed_chunk("zTXt", length, {'C', 0, 0, 0x78}));
        files.emplace_back("unknown chunk claiming " + n,
                           with_claimed_chunk("prVt", length, {1, 2, 3}));
        files.emplace_back("IDAT claiming " + n,
                           with_claimed_chunk("IDAT", length, deflate_bomb(1000)));
        files.emplace_back("PLTE claiming " + n, with_claimed_chunk("PLTE", length, {1, 2, 3}));
    }
    files.emplace_back(
        "zTXt of 300 bytes inflating to 300 KB",
        png_bytes({ihdr(1, 1, 8, 0),
                   [] {
                       Chunk c = make_chunk("zTXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0});
                       const std::vector<uint8_t> bomb = deflate_bomb(300000, 'A');
                       c.data.insert(c.data.end(), bomb.begin(), bomb.end());
                       return c;
                   }(),
                   make_chunk("IEND", {})}));
    return files;
}

TEST(ResourceBounds, AFewHundredBytesCostAFewMegabytesAndMilliseconds) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    // A few hundred bytes may cost what a few honest images do, not what their claims would.
    const double budget = kSmallFileBudget * reference_seconds();
    Cost worst;
    std::string worstName;
    double slowest = 0;
    std::string slowestName;
    for (const auto &[name, file] : small_hostile_files()) {
        ASSERT_LE(file.size(), 1024u) << name;
        for (bool signedSeeks : {false, true}) {
            SCOPED_TRACE(name + (signedSeeks ? ", signed relative seeks" : ""));
            const Cost cost = bounded_cost_of(file, signedSeeks, budget);
            EXPECT_LE(cost.allocations.bytes, 4u << 20);
            EXPECT_LE(cost.allocations.largest, 1u << 20);
            EXPECT_LT(cost.seconds, budget);
            if (cost.allocations.bytes > worst.allocations.bytes)
                worst = cost, worstName = name;
            if (cost.seconds > slowest)
                slowest = cost.seconds, slowestName = name;
        }
    }
    std::printf("most allocated: %llu bytes in %llu calls (largest %llu) by %s\n"
                "slowest: %.2f ms (%.1f reference images) by %s\n",
                static_cast<unsigned long long>(worst.allocations.bytes),
                static_cast<unsigned long long>(worst.allocations.calls),
                static_cast<unsigned long long>(worst.allocations.largest), worstName.c_str(),
                slowest * 1e3, slowest / reference_seconds(), slowestName.c_str());
}

} // namespace
} // namespace kxtest

namespace kxtest {
namespace {

// The row blocks start shorter than these rows and grow as the data completes them: the rows
// must come out as libpng reads them, whole, after a restart and across a released file.
TEST(ResourceBounds, RowsLongerThanTheFirstBlocksDecodeLikeLibpng) {
    struct Case {
        uint32_t width, height;
        uint8_t depth, type;
    };
    const Case cases[] = {{17000, 5, 8, 6}, {9000, 4, 16, 6}, {600000, 3, 1, 0}, {70000, 9, 8, 0}};
    for (const Case &c : cases) {
        for (bool interlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " type "
                                            << int{c.type} << (interlace ? " Adam7" : ""));
            EncodeOptions options;
            options.interlace = interlace;
            options.filters = {1, 2, 3, 4, 0};
            const std::vector<uint8_t> png = encode_png(random_image(c.width, c.height, c.depth,
                                                                     c.type, 7),
                                                        options);
            ExpectedDib expected;
            std::string why;
            ASSERT_TRUE(oracle_decode(png, expected, why)) << why;

            PluginImage image(png);
            EXPECT_EQ(compare_dib_rows(image.decode_all(), expected), "");
            EXPECT_EQ(image.set_row(0), STATUS_OK);
            EXPECT_EQ(compare_dib_rows(image.read(c.height), expected), "");
            if (!interlace) {
                // One row, the file released and reopened, then the rest.
                EXPECT_EQ(image.set_row(0), STATUS_OK);
                std::vector<uint8_t> rows = image.read(1);
                EXPECT_EQ(image.close_keep(), STATUS_OK);
                EXPECT_EQ(image.open(), STATUS_OK);
                const std::vector<uint8_t> rest = image.read(c.height - 1);
                rows.insert(rows.begin(), rest.begin(), rest.end());
                EXPECT_EQ(compare_dib_rows(rows, expected), "");
            }
        }
    }
}

// Once the image's header and row blocks are made, reading allocates nothing: neither a whole
// image in one request nor one row a request, with 3- and 4-byte pixels in rows long enough
// for runs of Paeth rows, or of Average rows, to go several together, in one fill or in rows
// too long for that.
TEST(ResourceBounds, ReadingRowsAllocatesNothing) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    constexpr uint32_t kRows = 12;
    for (uint32_t width : {1500u, 3000u})
        for (uint8_t filter : {uint8_t{4}, uint8_t{3}})
            for (uint8_t type : {uint8_t{2}, uint8_t{6}}) {
                EncodeOptions options;
                options.filters = {filter};
                const std::vector<uint8_t> png = encode_png(random_image(width, kRows, 8, type, 3),
                                                            options);
                for (uint32_t perRequest : {kRows, 1u}) {
                    SCOPED_TRACE(testing::Message()
                                 << "width " << width << ", filter " << int{filter} << ", type "
                                 << int{type} << ", " << perRequest << " rows a request");
                    PluginImage image(png);
                    ASSERT_EQ(image.init(), STATUS_OK);
                    ASSERT_EQ(image.build_dib(), STATUS_OK);
                    ASSERT_EQ(image.open(), STATUS_OK);
                    const uint32_t stride = image.dib().stride;
                    std::vector<uint8_t> buffer(size_t{kRows} * stride);
                    AllocationCounter counter;
                    for (uint32_t row = 0; row < kRows; row += perRequest) {
                        uint8_t *at = buffer.data() + size_t{kRows - perRequest - row} * stride;
                        EXPECT_EQ(counter.during([&] {
                            return KXDLread_rows(image.handle(), at, perRequest, stride, 0, nullptr);
                        }),
                                  STATUS_OK);
                        EXPECT_EQ(counter.counted().calls, 0u) << "from row " << row;
                    }
                }
            }
}

} // namespace
} // namespace kxtest

namespace kxtest {
namespace {

// A zlib stream of `bytes` copies of `value`, made without holding them all at once.
std::vector<uint8_t> deflate_run(uint64_t bytes, uint8_t value) {
    z_stream zs = {};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
    const std::vector<uint8_t> block(1u << 20, value);
    std::vector<uint8_t> out;
    uint8_t buffer[1 << 16];
    for (uint64_t left = bytes;;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        left -= n;
        zs.next_in = const_cast<Bytef *>(block.data());
        zs.avail_in = static_cast<uInt>(n);
        int result;
        do {
            zs.next_out = buffer;
            zs.avail_out = sizeof buffer;
            result = deflate(&zs, left ? Z_NO_FLUSH : Z_FINISH);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0 || (left == 0 && result != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&zs);
    return out;
}

// `maxImages`: the time budget, in reference images.
void expect_bounded(const std::string &what, const std::vector<uint8_t> &file, uint64_t maxBytes,
                    double maxImages) {
    const double budget = maxImages * reference_seconds();
    for (bool signedSeeks : {false, true}) {
        const Cost cost = bounded_cost_of(file, signedSeeks, budget);
        EXPECT_EQ(cost.initStatus, STATUS_OK) << what;
        EXPECT_LE(cost.allocations.bytes, maxBytes) << what;
        EXPECT_LT(cost.seconds, budget) << what;
        if (!signedSeeks)
            std::printf("%s: a file of %zu bytes cost %.1f ms (%.1f reference images) and %llu bytes "
                        "in %llu allocations\n",
                        what.c_str(), file.size(), cost.seconds * 1e3,
                        cost.seconds / reference_seconds(),
                        static_cast<unsigned long long>(cost.allocations.bytes),
                        static_cast<unsigned long long>(cost.allocations.calls));
    }
}

// An image of rows from 2 to 32 KB, through the slots that let runs of long rows form or
// through the window, costs the plug-in at most 256 KiB beyond the host's buffer, from the
// image's creation to its last row.
TEST(ResourceBounds, LongRowsKeepWithin256KiBBeyondTheHostsBuffer) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    // The process's first image also makes the first part of the handle table, once.
    PluginImage(encode_png(random_image(4, 4, 8, 2, 1))).decode_all();
    struct Case {
        uint8_t colorType;
        uint32_t width;
    };
    for (const Case &c : {Case{6, 2100}, Case{6, 4608}, Case{6, 5119}, Case{6, 5120}, Case{6, 6000},
                          Case{6, 8192}, Case{2, 2800}, Case{2, 4608}, Case{2, 6826}, Case{2, 6827},
                          Case{2, 8000}, Case{2, 10922}}) {
        SCOPED_TRACE(testing::Message()
                     << "colour type " << int{c.colorType} << ", width " << c.width);
        EncodeOptions options;
        options.filters = {4, 4, 4, 4, 3, 3, 3, 3, 0, 2};
        constexpr uint32_t kRows = 10;
        const std::vector<uint8_t> png = encode_png(random_image(c.width, kRows, 8, c.colorType,
                                                                 c.width),
                                                    options);
        const uint32_t stride = (c.width * (c.colorType == 6 ? 4 : 3) + 3) / 4 * 4;
        std::vector<uint8_t> buffer(size_t{kRows} * stride);
        PluginImage image(png);
        AllocationCounter counter;
        counter.start();
        const int32_t init = image.init();
        const int32_t dib = image.build_dib();
        const int32_t open = image.open();
        const int32_t read = KXDLread_rows(image.handle(), buffer.data(), kRows, stride, 0, nullptr);
        counter.stop();
        ASSERT_EQ(init, STATUS_OK);
        ASSERT_EQ(dib, STATUS_OK);
        ASSERT_EQ(open, STATUS_OK);
        ASSERT_EQ(read, STATUS_OK);
        EXPECT_LE(counter.counted().bytes, 256u * 1024u);
    }
}

TEST(ResourceBounds, AHundredThousandChunks) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    constexpr int kChunks = 100000;
    const Chunk header = ihdr(16, 16, 8, 0);
    const Chunk data = make_chunk("IDAT", zlib_compress(std::vector<uint8_t>(17 * 16, 0), 9));
    const Chunk end = make_chunk("IEND", {});

    // One keyword over and over: 1057 names, then nothing more to store.
    std::vector<Chunk> chunks = {header};
    chunks.insert(chunks.end(), kChunks, text_chunk("Comment", "x"));
    chunks.push_back(data);
    chunks.push_back(end);
    std::vector<uint8_t> file = png_bytes(chunks);
    expect_bounded("100,000 tEXt chunks of one keyword", file, 32 * file.size(), 500);

    // Every chunk a type of its own: a store beyond the 65535 entries it finds.
    chunks = {header};
    for (int i = 0; i < kChunks; ++i) {
        const std::string type = {char('a' + i % 26), char('a' + i / 26 % 26),
                                  char('A' + i / 676 % 26), char('a' + i / 17576 % 26)};
        chunks.push_back(make_chunk(type, {static_cast<uint8_t>(i)}));
    }
    chunks.push_back(data);
    chunks.push_back(end);
    file = png_bytes(chunks);
    expect_bounded("100,000 chunks of distinct types", file, 32 * file.size(), 500);

    // Empty image-data chunks before the data: the reader passes each on every restart.
    chunks = {header};
    chunks.insert(chunks.end(), kChunks, make_chunk("IDAT", {}));
    chunks.push_back(data);
    chunks.push_back(end);
    file = png_bytes(chunks);
    expect_bounded("100,000 empty IDAT chunks", file, 4u << 20, 500);
}

TEST(ResourceBounds, ACompressedTextBomb) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    // 64 KiB of compressed text that would inflate to 64 MiB: the text is cut at 16 MiB, and
    // what the growing text and its copy in the store cost stays within five times that.
    Chunk text = make_chunk("zTXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0});
    const std::vector<uint8_t> bomb = deflate_run(64u << 20, 'A');
    text.data.insert(text.data.end(), bomb.begin(), bomb.end());
    const std::vector<uint8_t> file = png_bytes({ihdr(1, 1, 8, 0), text,
                                                 make_chunk("IDAT", zlib_compress({0, 0}, 9)),
                                                 make_chunk("IEND", {})});
    expect_bounded("a zTXt chunk inflating to 64 MiB", file, 80u << 20, 250);

    PluginImage image(file);
    ASSERT_EQ(image.init(), STATUS_OK);
    const std::vector<uint8_t> value = image.option("COMMENT_z");
    EXPECT_EQ(value.size(), (16u << 20) + 1);
    EXPECT_EQ(std::count(value.begin(), value.end(), 'A'), 16 << 20);
}

// The names and values of every option, in bytes, as a host lists and reads them.
uint64_t option_bytes(PluginImage &image) {
    uint64_t bytes = 0;
    const std::string names = image.option_names();
    for (size_t at = 1, bar; (bar = names.find('|', at)) != std::string::npos; at = bar + 1)
        bytes += (bar - at) + image.option(names.substr(at, bar - at)).size();
    return bytes;
}

// 40 zTXt chunks of 16 KiB, each inflating to 16 MiB: 0.65 MB that claim 640 MiB of text. The
// image holds at most 64 MiB of options, the texts that fit whole, the one the limit cut and no
// more; nothing is inflated for the texts dropped, so that creating the image allocates no more
// than a few times the limit (the growing texts and their copies in the store).
TEST(ResourceBounds, FortyCompressedTextBombsHoldAtMostTheStoresLimit) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    const std::vector<uint8_t> bomb = deflate_run(16u << 20, 'A');
    std::vector<Chunk> chunks = {ihdr(1, 1, 8, 0)};
    for (int i = 0; i < 40; ++i) {
        const std::string keyword = "Bomb" + std::to_string(i);
        Chunk text = make_chunk("zTXt", std::vector<uint8_t>(keyword.begin(), keyword.end()));
        text.data.push_back(0);
        text.data.push_back(0);
        text.data.insert(text.data.end(), bomb.begin(), bomb.end());
        chunks.push_back(std::move(text));
    }
    chunks.push_back(make_chunk("gAMA", {0, 0, 177, 143})); // after the texts: still recorded
    chunks.push_back(make_chunk("IDAT", zlib_compress({0, 0}, 9)));
    chunks.push_back(make_chunk("IEND", {}));
    const std::vector<uint8_t> file = png_bytes(chunks);
    ASSERT_LT(file.size(), 700000u);

    PluginImage image(file);
    AllocationCounter counter;
    ASSERT_EQ(counter.during([&] { return image.init(); }), STATUS_OK);
    const uint64_t held = option_bytes(image);
    std::printf("40 zTXt chunks in %zu bytes: %llu bytes of options; KXDLinit_image allocated %llu bytes "
                "in %llu calls (largest %llu)\n",
                file.size(), static_cast<unsigned long long>(held),
                static_cast<unsigned long long>(counter.counted().bytes),
                static_cast<unsigned long long>(counter.counted().calls),
                static_cast<unsigned long long>(counter.counted().largest));
    EXPECT_LE(held, uint64_t{64} << 20);
    EXPECT_GT(held, uint64_t{63} << 20); // the limit is what cut them, not less
    EXPECT_LE(counter.counted().bytes, uint64_t{4} * (64u << 20));
    EXPECT_LE(counter.counted().largest, (16u << 20) + 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(image.text_option("PNG_zTXt_Bomb" + std::to_string(i)).size(), size_t{16} << 20)
            << i;
    const size_t cut = image.text_option("PNG_zTXt_Bomb3").size();
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, size_t{16} << 20);
    EXPECT_EQ(image.option_names().find("Bomb4"), std::string::npos);
    EXPECT_EQ(image.option("PNG_gAMA"), (std::vector<uint8_t>{0, 0, 177, 143}));
}

// The limit holds for every kind of option, in any order: a plain text is cut to what is left
// but for a little room kept for the options of later header chunks; text after that is
// dropped.
TEST(ResourceBounds, TheStoresLimitCutsPlainTextToo) {
    const std::vector<uint8_t> bomb = deflate_run(16u << 20, 'B');
    std::vector<Chunk> chunks = {ihdr(1, 1, 8, 0)};
    for (int i = 0; i < 3; ++i) {
        Chunk text = make_chunk("zTXt", {'Z', static_cast<uint8_t>('0' + i), 0, 0});
        text.data.insert(text.data.end(), bomb.begin(), bomb.end());
        chunks.push_back(std::move(text));
    }
    chunks.push_back(text_chunk("Big", std::string(20u << 20, 't'))); // 20 MiB where 16 are left
    chunks.push_back(text_chunk("After", "late"));
    chunks.push_back(make_chunk("cHRM", std::vector<uint8_t>(32, 7)));
    chunks.push_back(make_chunk("IDAT", zlib_compress({0, 0}, 9)));
    chunks.push_back(make_chunk("IEND", {}));
    PluginImage image(png_bytes(chunks));
    ASSERT_EQ(image.init(), STATUS_OK);
    const std::string big = image.text_option("PNG_tEXt_Big");
    EXPECT_GT(big.size(), size_t{15} << 20);
    EXPECT_LT(big.size(), size_t{16} << 20);
    EXPECT_EQ(big.find_first_not_of('t'), std::string::npos);
    EXPECT_LE(option_bytes(image), uint64_t{64} << 20);
    EXPECT_EQ(image.option_names().find("PNG_tEXt_After"), std::string::npos);
    EXPECT_EQ(image.option("PNG_cHRM"), std::vector<uint8_t>(32, 7)); // in the room kept
}

} // namespace
} // namespace kxtest
