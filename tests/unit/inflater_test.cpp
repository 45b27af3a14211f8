// The image's inflater says why damaged image data is damaged, in zlib's words, while the host
// is told only that the data ended early or is damaged (status 3, error 5). The image is small
// enough (under one 32 KiB fill) that zlib inflates it in a build with ISA-L too, so the
// reason is zlib's message in every build.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image.h"
#include "platform/platform.h"
#include "rows/inflater.h"
#include "support/last_error.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

// A picture with runs and repeats, so that its image data has Huffman codes and matches of
// every kind for a flipped bit to damage.
kxtest::Image striped_picture() {
    kxtest::Image picture{60, 40, 8, 2};
    for (uint32_t y = 0; y < picture.height; ++y) {
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < picture.width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                row.push_back(static_cast<uint8_t>((x / 7 + y / 3) * (c + 1) * 37));
        picture.rows.push_back(row);
    }
    return picture;
}

// The image's inflater's reason, "" for none.
std::string damage_of(const kxtest::PluginImage &image) {
    auto *img = static_cast<PngImage *>(platform::mem_lock(image.handle()));
    EXPECT_NE(img, nullptr);
    const char *why = img ? inflater_damage(*img) : nullptr;
    if (img)
        platform::mem_unlock(image.handle());
    return why ? why : "";
}

// The reason for the image data of `png` once a host has read it whole, which fails as damaged
// data fails (status 3); `error` gets what the host is told.
std::string reason_after_reading(const Bytes &png, uint32_t height, std::string &error) {
    kxtest::PluginImage image(png);
    EXPECT_EQ(image.init(), STATUS_OK);
    EXPECT_EQ(image.build_dib(), STATUS_OK);
    EXPECT_EQ(image.open(), STATUS_OK);
    image.read_expecting(STATUS_READ_ERROR, height);
    error = kxtest::last_error();
    return damage_of(image);
}

TEST(ImageInflater, SaysWhyDamagedImageDataIsDamagedAsZlibDoes) {
    const kxtest::Image picture = striped_picture();
    const Bytes png = kxtest::encode_png(picture, {.filters = {0, 1, 2, 3, 4}});
    const Bytes zdata = kxtest::image_data_of(png);
    std::map<std::string, int> seen;
    for (size_t at = 0; at < zdata.size(); at += 3) {
        Bytes damaged = zdata;
        damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
        const std::string expected = kxtest::zlib_inflate(damaged).reason;
        if (expected.empty())
            continue; // not a data error to zlib: cut short, or (rarely) still whole
        SCOPED_TRACE("bit " + std::to_string(at % 8) + " of byte " + std::to_string(at));
        std::string error;
        EXPECT_EQ(reason_after_reading(kxtest::with_image_data(png, damaged), picture.height, error),
                  expected);
        EXPECT_EQ(error, "Unexpected End of PNG File reached."); // all the host learns
        ++seen[expected];
    }
    // The flips reach the header, the block's code lengths, its codes and the checksum.
    EXPECT_GE(seen.size(), 4u);
    EXPECT_GT(seen["incorrect header check"], 0);
    EXPECT_GT(seen["incorrect data check"], 0);
}

TEST(ImageInflater, HasNoReasonForSoundDataOrDataCutShort) {
    const kxtest::Image picture = striped_picture();
    const Bytes png = kxtest::encode_png(picture);
    {
        kxtest::PluginImage image(png);
        image.decode_all();
        EXPECT_EQ(damage_of(image), "");
    }
    Bytes cut = kxtest::image_data_of(png);
    cut.resize(cut.size() / 2);
    std::string error;
    EXPECT_EQ(reason_after_reading(kxtest::with_image_data(png, cut), picture.height, error), "");
    EXPECT_EQ(error, "Unexpected End of PNG File reached.");
}

TEST(ImageInflater, ForgetsTheReasonWhenTheImageRewindsAndFindsItAgain) {
    const kxtest::Image picture = striped_picture();
    const Bytes png = kxtest::encode_png(picture);
    Bytes zdata = kxtest::image_data_of(png);
    zdata.back() ^= 1; // the Adler-32
    kxtest::PluginImage image(kxtest::with_image_data(png, zdata));
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    image.read_expecting(STATUS_READ_ERROR, picture.height);
    EXPECT_EQ(damage_of(image), "incorrect data check");
    ASSERT_EQ(image.set_row(0), STATUS_OK);
    EXPECT_EQ(damage_of(image), "");
    image.read_expecting(STATUS_READ_ERROR, picture.height); // and the same again
    EXPECT_EQ(damage_of(image), "incorrect data check");
}

} // namespace
} // namespace kx
