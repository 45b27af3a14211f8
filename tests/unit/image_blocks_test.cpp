// What an ordinary small image costs in blocks, counted per entry point: to create it, its
// record, its option store (which holds the names and short values of an image's options
// itself), the row pair, the stream block (both stream buffers and, for kxinflate, its
// state) and a block for each longer value; for the DIB header, the host's copy and the row
// buffer; nothing to open it; and nothing to read it whole. A backend that allocates its state
// itself (zlib, igzip) adds that block at creation, and zlib its window with the first request.
// A 16x16 icon took 18 blocks to create while each option, each buffer and the inflater's
// state had one of their own.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/image.h"
#include "inflate/inflate.h"
#include "platform/platform.h"
#include "rows/inflater.h"
#include "support/alloc_counter.h"
#include "support/mem_host.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kx {
namespace {

using namespace kxtest;

// The blocks one call allocates; the call must succeed.
template <typename Call> uint64_t blocks_of(Call &&call) {
    AllocationCounter counter;
    EXPECT_EQ(counter.during(call), STATUS_OK);
    return counter.counted().calls;
}

// Whether the image's inflater keeps its whole state in the stream block rather than in blocks
// of its own: kxinflate, whose space there is its state.
bool state_in_stream_block(ImageHandle image) {
    auto *img = static_cast<PngImage *>(platform::mem_lock(image));
    EXPECT_NE(img, nullptr);
    const bool inside = img && inflater_space_bytes(*img) == infl::state_bytes();
    platform::mem_unlock(image);
    return inside;
}

TEST(ImageBlocks, AnOrdinarySmallImageCostsAHandfulOfBlocks) {
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no way to count allocations on this C library";
    const std::vector<Chunk> metadata = {
        make_chunk("gAMA", {0, 0, 0xB1, 0x8F}), phys_chunk(2835, 2835, 1),
        make_chunk("tIME", {0x07, 0xDA, 1, 2, 3, 4, 5}),
        text_chunk("Software", "a program that wrote this icon"), // a value of its own block
    };
    std::vector<Chunk> withBackground = metadata;
    withBackground.push_back(make_chunk("bKGD", {0, 255, 0, 255, 0, 255}));
    struct Case {
        const char *what;
        Image image;
        std::vector<Chunk> chunks;
        uint64_t createMost; // with kxinflate
    };
    const Case cases[] = {
        {"grey, 2 bits", random_image(32, 32, 2, 0, 1), {make_chunk("gAMA", {0, 1, 0x86, 0xA0})}, 4},
        {"RGBA icon", random_image(16, 16, 8, 6, 2), withBackground, 5},
        {"palette, 4 bits", random_image(32, 32, 4, 3, 3), metadata, 5},
    };
    // The process's first image also sets up the plug-in's table of blocks: not counted here.
    PluginImage(encode_png(random_image(4, 4, 8, 0, 4))).decode_all();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EncodeOptions options;
        options.beforeIdat = c.chunks;
        MemHost host(encode_png(c.image, options));
        HostFile file = host.open_file();
        ImageHandle image = nullptr;
        const uint64_t created = blocks_of(
            [&] { return KXDLinit_image(host.file_name(), &image, file, 0, nullptr, host.io()); });
        ASSERT_NE(image, nullptr);
        const bool ownInflater = state_in_stream_block(image);
        EXPECT_LE(created, c.createMost + (ownInflater ? 0 : 1));
        uint8_t info[KX_IMAGE_INFO_MIN_SIZE] = {};
        EXPECT_LE(blocks_of([&] { return KXDLbuildDIBhead(image, info); }), 2u);
        uint8_t *block = nullptr;
        std::memcpy(&block, info + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
        ASSERT_NE(block, nullptr);
        const uint32_t stride = (c.image.width * (block[14] | block[15] << 8) + 31) / 32 * 4;
        std::free(block);
        EXPECT_EQ(blocks_of([&] { return KXDLopen(image); }), 0u);
        std::vector<uint8_t> rows(size_t{stride} * c.image.height);
        EXPECT_LE(blocks_of([&] {
                      return KXDLread_rows(image, rows.data(), c.image.height, stride, 0, nullptr);
                  }),
                  ownInflater ? 0u : 1u);
        EXPECT_EQ(KXDLclose_image(image), STATUS_OK);
    }
}

} // namespace
} // namespace kx
