// The life of an image as a host drives it: creation and its failures, the file released and
// reopened, every handle that no longer names an image refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/last_error.h"
#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

std::vector<uint8_t> small_png() { return encode_png(random_image(7, 9, 8, 2, 11)); }

TEST(Lifecycle, ShortFirstChunkHeaderFailsWithTheFileLeftOpen) {
    std::vector<uint8_t> png = small_png();
    png.resize(8 + 5); // the signature and part of the first chunk header
    PluginImage image(png);
    EXPECT_EQ(image.init(), STATUS_READ_ERROR);
    EXPECT_EQ(image.handle(), nullptr);
    EXPECT_EQ(image.host().open_handles(), 1);
    EXPECT_EQ(image.host().closes(), 0);
    EXPECT_EQ(last_error(), "Error reading from file.");
}

TEST(Lifecycle, StreamCutBeforeItsEndChunkFails) {
    std::vector<Chunk> chunks = png_chunks(random_image(4, 4, 8, 0, 2), {});
    chunks.pop_back(); // IEND
    PluginImage image(png_bytes(chunks));
    EXPECT_EQ(image.init(), STATUS_READ_ERROR);
    EXPECT_EQ(image.handle(), nullptr);
    EXPECT_EQ(image.host().open_handles(), 1);
}

TEST(Lifecycle, CloseKeepTwiceClosesOnceAndCloseImageOnAClosedImageClosesNothing) {
    PluginImage image(small_png());
    ASSERT_EQ(image.init(), STATUS_OK);
    EXPECT_EQ(image.close_keep(), STATUS_OK);
    EXPECT_EQ(image.host().closes(), 1);
    EXPECT_EQ(image.close_keep(), STATUS_OK);
    EXPECT_EQ(image.host().closes(), 1);
    image.close();
    EXPECT_EQ(image.host().closes(), 1);
    EXPECT_EQ(image.host().open_handles(), 0);
}

TEST(Lifecycle, FailedReopenKeepsItsMessageAndALaterOpenReadsOn) {
    const std::vector<uint8_t> png = small_png();
    ExpectedDib expected;
    std::string why;
    ASSERT_TRUE(oracle_decode(png, expected, why)) << why;

    PluginImage image(png);
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    const std::vector<uint8_t> top = image.read(4);
    ASSERT_EQ(image.close_keep(), STATUS_OK);

    image.host().fail_opens(1);
    EXPECT_EQ(image.open(), STATUS_OPEN_ERROR);
    EXPECT_EQ(last_error(), "Cannot open file.");
    EXPECT_EQ(image.open(), STATUS_OK);
    EXPECT_EQ(last_error(), "Cannot open file."); // success leaves the slot alone
    EXPECT_EQ(image.host().opens(), 1);

    // Reading goes on with the row after the last one delivered.
    const std::vector<uint8_t> rest = image.read(5);
    std::vector<uint8_t> whole(rest);
    whole.insert(whole.end(), top.begin(), top.end()); // bottom-up: later rows first
    EXPECT_EQ(compare_dib_rows(whole, expected), "");
}

TEST(Lifecycle, FreedHandlesAreRefusedEverywhere) {
    PluginImage image(small_png());
    ASSERT_EQ(image.init(), STATUS_OK);
    const ImageHandle handle = image.handle();
    image.close();

    expect_handle_refused(handle);
    EXPECT_EQ(image.host().closes(), 1);
}

TEST(Lifecycle, ReadingBeforeOpenOrWithoutADibHeaderDeliversNothing) {
    PluginImage image(small_png());
    ASSERT_EQ(image.init(), STATUS_OK);
    // No DIB header yet: no buffer to gather rows in.
    std::vector<uint8_t> buffer(9 * 24, 0xEE);
    EXPECT_EQ(KXDLread_rows(image.handle(), buffer.data(), 9, 24, 0, nullptr), STATUS_OK);
    EXPECT_EQ(buffer, std::vector<uint8_t>(9 * 24, 0xEE));

    // Built but never opened: the reader finds the signature where a chunk should be, so the
    // rows asked for are not there.
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    EXPECT_EQ(KXDLread_rows(image.handle(), buffer.data(), 9, 24, 0, nullptr), STATUS_READ_ERROR);
    for (size_t row = 0; row < 9; ++row) // only the red/blue exchange touched the rows
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + row * 24, buffer.begin() + row * 24 + 24),
                  std::vector<uint8_t>(24, 0xEE));

    // Opened, the image reads whole: what the early request met was not its data's end.
    ASSERT_EQ(image.open(), STATUS_OK);
    PluginImage fresh(small_png());
    EXPECT_EQ(image.read(image.dib().height), fresh.decode_all());
}

} // namespace
} // namespace kxtest
