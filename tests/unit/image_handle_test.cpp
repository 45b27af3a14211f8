// Only a live image record locks as an image, whatever the process did before: the handle of
// every other block an image owns (found here from the record itself, so the test does not
// depend on how the handle table hands out slots) is refused by every entry point, and the image
// reads on unharmed. A block of a record's size whose bytes are not a record is refused too.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/image.h"
#include "platform/platform.h"
#include "plugin/image_handle.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kx {
namespace {

using kxtest::PluginImage;

TEST(ImageHandle, TheBlocksOfAnImageOtherThanItsRecordAreRefused) {
    // Large enough for kxinflate where it is built, which keeps a state block of its own.
    const kxtest::Image picture = kxtest::random_image(300, 200, 8, 2, 5);
    const std::vector<uint8_t> png = kxtest::encode_png(picture);
    PluginImage reference(png);
    const std::vector<uint8_t> expected = reference.decode_all();
    reference.close();

    PluginImage image(png);
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    image.read(10); // the inflater and the row blocks are all in use
    auto *img = static_cast<PngImage *>(platform::mem_lock(image.handle()));
    ASSERT_NE(img, nullptr);
    // outBuf, and kxinflate's state, are parts of the stream block that starts at inBuf.
    const auto *stream = img->inBuf;
    const std::size_t streamBytes = platform::mem_size(platform::mem_handle_of(stream));
    auto in_stream_block = [&](const void *p) {
        const auto *b = static_cast<const uint8_t *>(p);
        return b > stream && b < stream + streamBytes;
    };
    EXPECT_TRUE(in_stream_block(img->outBuf));
    std::vector<platform::MemHandle> others;
    for (void *block : {static_cast<void *>(img->rows), static_cast<void *>(img->inBuf),
                        static_cast<void *>(img->outBuf), img->inflaterState})
        if (block && !in_stream_block(block))
            others.push_back(platform::mem_handle_of(block));
    platform::mem_unlock(image.handle());
    ASSERT_GE(others.size(), 2u); // the row decoder's block and the stream block at least
    for (platform::MemHandle other : others) {
        ASSERT_NE(other, nullptr);
        kxtest::expect_handle_refused(other);
    }
    ASSERT_EQ(image.set_row(0), STATUS_OK);
    EXPECT_EQ(image.read(picture.height), expected);
}

// The row decoder's block grows with the rows: of no width is it of a record's size, so that
// a lock of its handle never reads the block for a record's tag (in a sanitizer build, from a
// gap poisoned after its last part).
TEST(ImageHandle, TheRowDecodersBlockIsNeverOfARecordsSize) {
    for (uint8_t colorType : {uint8_t{0}, uint8_t{2}, uint8_t{6}})
        for (uint32_t width = 1; width <= 1200; ++width) {
            PluginImage image(kxtest::encode_png(kxtest::random_image(width, 1, 8, colorType, width)));
            ASSERT_EQ(image.init(), STATUS_OK);
            ASSERT_EQ(image.build_dib(), STATUS_OK);
            auto *img = static_cast<PngImage *>(platform::mem_lock(image.handle()));
            ASSERT_NE(img, nullptr);
            ASSERT_NE(img->rows, nullptr);
            const std::size_t bytes = platform::mem_size(platform::mem_handle_of(img->rows));
            platform::mem_unlock(image.handle());
            ASSERT_FALSE(is_record_size(bytes))
                << "colour type " << int{colorType} << " width " << width;
        }
}

TEST(ImageHandle, ABlockOfARecordsSizeIsNoRecordWithoutItsTag) {
    for (bool zeroed : {true, false}) {
        platform::MemHandle block = platform::mem_alloc(platform::MEM_MOVEABLE |
                                                            (zeroed ? platform::MEM_ZEROINIT : 0u),
                                                        sizeof(PngImage));
        ASSERT_NE(block, nullptr);
        auto *fake = static_cast<PngImage *>(platform::mem_lock(block));
        if (!zeroed)
            std::memset(fake, 0x5A, sizeof *fake);
        fake->imageTag = kImageTagKey; // a fixed value, not the one bound to this block's address
        EXPECT_EQ(lock_image(block), nullptr);
        kxtest::expect_handle_refused(block);
        stamp_image(*fake); // only the record's own stamp makes it lock
        EXPECT_EQ(lock_image(block), fake);
        platform::mem_unlock(block);
        unstamp_image(*fake);
        EXPECT_EQ(lock_image(block), nullptr);
        platform::mem_free(block);
    }
}

} // namespace
} // namespace kx
