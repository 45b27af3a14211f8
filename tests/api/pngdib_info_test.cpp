// `pngdib info` reads the colour chunks (sRGB, iCCP, cICP, bKGD, sPLT, hIST), eXIf and an
// APNG's animation for people, in the text and in JSON valid against the documented schema,
// and lists numbered options in natural order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pngdib_harness.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

std::vector<uint8_t> bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

void append_be16(std::vector<uint8_t> &out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The payload is 26 bytes: sequence number, width, height and the x and y offsets (both 0) in 32
// bits each, the delay as two 16-bit numbers, then one byte each for disposal and blending.
Chunk fctl(uint32_t sequence, uint32_t width, uint32_t height) {
    std::vector<uint8_t> d;
    for (uint32_t v : {sequence, width, height, 0u, 0u})
        append_be32(d, v);
    append_be16(d, 1); // 1/10 s
    append_be16(d, 10);
    d.insert(d.end(), {1, 1}); // to the background, over
    return make_chunk("fcTL", d);
}

// An APNG of `frames` frames, played `plays` times, whose default image is its first frame
// when `defaultIsFrame`.
std::vector<uint8_t> apng(uint32_t frames, uint32_t plays, bool defaultIsFrame) {
    // One small grey image serves as every frame, so its compressed data is made once and goes
    // into IDAT and each fdAT alike.
    const Image img = random_image(4, 3, 8, 0, 7);
    const std::vector<uint8_t> zdata = zlib_compress(filtered_stream(img, {}), 6);
    std::vector<uint8_t> actl;
    append_be32(actl, frames);
    append_be32(actl, plays);
    std::vector<Chunk> chunks = {ihdr(4, 3, 8, 0), make_chunk("acTL", actl)};
    // fcTL and fdAT chunks share one run of sequence numbers without gaps. With 12 frames and the
    // default image as the first, the first fcTL takes 0 and the other eleven frames two numbers
    // each, up to 22.
    uint32_t sequence = 0;
    if (defaultIsFrame)
        chunks.push_back(fctl(sequence++, 4, 3));
    chunks.push_back(make_chunk("IDAT", zdata));
    // When the default image is a frame, IDAT already holds frame 0 and the loop starts at 1.
    // Otherwise no fcTL stands before IDAT, and all frames come from fdAT chunks.
    for (uint32_t f = defaultIsFrame ? 1 : 0; f < frames; ++f) {
        chunks.push_back(fctl(sequence++, 4, 3));
        std::vector<uint8_t> fdat;
        append_be32(fdat, sequence++);
        fdat.insert(fdat.end(), zdata.begin(), zdata.end());
        chunks.push_back(make_chunk("fdAT", fdat));
    }
    chunks.push_back(make_chunk("IEND", {}));
    return png_bytes(chunks);
}

TEST_F(PngdibBmpTest, InfoReadsTheColourChunksExifAndAnimationInWords) {
    NEED_PNGDIB();
    std::vector<uint8_t> iccp = bytes("Display profile");
    // The zero that ends the profile's name, then compression method 0.
    iccp.insert(iccp.end(), {0, 0});
    const std::vector<uint8_t> profile = zlib_compress(std::vector<uint8_t>(3000, 'p'), 9);
    iccp.insert(iccp.end(), profile.begin(), profile.end());
    std::vector<uint8_t> bkgd;
    // bKGD stores 16 bits per sample even for an 8-bit image. 255, 128 and 0 should come back as
    // #FF8000.
    for (unsigned v : {255u, 128u, 0u})
        append_be16(bkgd, v);
    std::vector<uint8_t> splt = bytes("suggested");
    // The zero that ends the name, then the sample depth. At depth 8 an entry is four one-byte
    // samples and a 16-bit frequency, 6 bytes, so the five entries below take 30.
    splt.insert(splt.end(), {0, 8});
    for (uint8_t i = 0; i < 5; ++i) {
        splt.insert(splt.end(), {i, i, i, 255});
        append_be16(splt, i);
    }
    std::vector<uint8_t> exif = bytes("II*");
    // Padded with zeros to the 40 bytes the report has to state. The first of them completes the
    // little-endian TIFF mark.
    exif.resize(40, 0);
    const fs::path rgb =
        fixture("rgb.png",
                encode_png(random_image(4, 4, 8, 2, 1),
                           {.beforeIdat = {make_chunk("iCCP", iccp), make_chunk("cICP", {9, 16, 0, 1}),
                                           make_chunk("bKGD", bkgd), make_chunk("sPLT", splt),
                                           make_chunk("eXIf", exif)}}));
    Image pal = random_image(4, 4, 4, 3, 2);
    pal.palette = {0, 0, 0, 255, 0, 0, 0, 0, 255};
    // The palette has only three entries. The mask keeps the low bit of each 4-bit pixel, so the
    // indexes are 0 or 1 and stay in range.
    for (auto &row : pal.rows)
        for (uint8_t &b : row)
            b &= 0x11;
    std::vector<uint8_t> hist;
    for (unsigned v : {10u, 6u, 0u})
        append_be16(hist, v);
    const fs::path palette = fixture("palette.png",
                                     encode_png(pal, {.beforeIdat = {make_chunk("sRGB", {0}),
                                                                     make_chunk("hIST", hist),
                                                                     make_chunk("bKGD", {2})}}));
    // Grey 5 at depth 4 is 5 * 255 / 15 = 85, shown as #555555.
    const fs::path grey =
        fixture("grey.png", encode_png(random_image(3, 3, 4, 0, 3),
                                       {.beforeIdat = {make_chunk("bKGD", {0, 5}),
                                                       make_chunk("eXIf", {'M', 'M', 0, '*'})}}));
    const fs::path animated = fixture("animated.png", apng(12, 3, true));
    const fs::path prelude = fixture("prelude.png", apng(2, 0, false));

    const Outcome text = run({"info", rgb.string(), palette.string(), grey.string(),
                              animated.string(), prelude.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string &shown : std::vector<std::string>{
             "  ICC profile       \"Display profile\", 3,000 bytes (" +
                 std::to_string(profile.size()) + " compressed)\n",
             "  cICP              BT.2020 (9) primaries, PQ (SMPTE ST 2084) (16) transfer function, "
             "RGB (matrix 0), full range\n",
             "  background        red 255, green 128, blue 0 of 255 (#FF8000)\n",
             "  suggested palette \"suggested\": 5 entries of 8-bit samples\n",
             "  Exif              40 bytes, little-endian (II)\n",
             "  sRGB              rendering intent 0 (perceptual)\n",
             "  histogram         3 entries: 10, 6, 0\n",
             "  background        palette index 2, #0000FF\n",
             "  background        grey 5 of 15 (#555555)\n",
             "  Exif              4 bytes, big-endian (MM)\n",
             "  animation         animated: 12 frames, played 3 times; decode writes the default "
             "image, which is the first frame\n",
             "  animation         animated: 2 frames, played without end; decode writes the default "
             "image, which is not part of the animation\n",
             "PNG_sRGB      0x80000001 raw array                   rendering intent 0 (perceptual)",
             "frame 4 x 3 at 0,0, shown 1/10 s, dispose to the background, blend over, sequence "
             "number 0"})
        EXPECT_NE(text.out.find(shown), std::string::npos) << shown << " not in\n" << text.out;

    // Numbered options in natural order in the text: fcTL_2 before fcTL_10.
    const size_t second = text.out.find("  PNG_fcTL_2 "), tenth = text.out.find("  PNG_fcTL_10 ");
    // Plain alphabetical order would put fcTL_10 before fcTL_2. Both positions are checked first,
    // because npos for the tenth would be larger than any position and satisfy the comparisons.
    // The spaces round the names keep _1 from matching _10.
    ASSERT_NE(second, std::string::npos) << text.out;
    ASSERT_NE(tenth, std::string::npos) << text.out;
    EXPECT_LT(second, tenth);
    EXPECT_LT(text.out.find("  PNG_fcTL_9 "), tenth);

    // JSON: the same, and valid against the documented schema.
    const Outcome json = run({"info", "--json", rgb.string(), palette.string(), grey.string(),
                              animated.string(), prelude.string()});
    ASSERT_EQ(json.status, 0);
    Json top;
    ASSERT_TRUE(JsonReader(json.out).read(top)) << json.out;
    // These references point into `top`, which has to outlive them. at() throws when a file is
    // missing from the report, instead of reading past the end.
    const Json &r = top["files"].items.at(0), &p = top["files"].items.at(1);
    const Json &g = top["files"].items.at(2), &a = top["files"].items.at(3);
    EXPECT_EQ(r["iccProfile"]["name"].text, "Display profile");
    EXPECT_EQ(r["iccProfile"]["bytes"].number, 3000);
    EXPECT_EQ(r["codePoints"]["transferFunction"].number, 16);
    EXPECT_TRUE(r["codePoints"]["fullRange"].boolean);
    EXPECT_EQ(r["background"]["samples"].items.at(1).number, 128);
    // -1 marks a background given as samples and not as a palette index.
    EXPECT_EQ(r["background"]["index"].number, -1);
    EXPECT_EQ(r["suggestedPalettes"].items.at(0)["entries"].number, 5);
    EXPECT_EQ(r["exif"]["byteOrder"].text, "little-endian (II)");
    EXPECT_EQ(p["srgb"]["intentName"].text, "perceptual");
    EXPECT_EQ(p["histogram"].items.size(), 3u);
    EXPECT_EQ(p["background"]["index"].number, 2);
    EXPECT_EQ(g["exif"]["bytes"].number, 4);
    EXPECT_EQ(a["animation"]["frames"].number, 12);
    EXPECT_EQ(a["animation"]["plays"].number, 3);
    // One fcTL for each frame, the default image's included.
    EXPECT_EQ(a["animation"]["frameControls"].number, 12);
    EXPECT_TRUE(a["animation"]["defaultImageIsFirstFrame"].boolean);
    EXPECT_FALSE(top["files"].items.at(4)["animation"]["defaultImageIsFirstFrame"].boolean);
    EXPECT_EQ(r["srgb"].kind, Json::Null) << "no sRGB chunk, no field";

    // The check by schema comes last, so that a machine without the Python module still runs
    // everything above before the test counts as skipped.
    if (!python_with("jsonschema"))
        GTEST_SKIP() << "python3-jsonschema is not installed for " << kPython;
    write_bytes(path("info.json"), std::vector<uint8_t>(json.out.begin(), json.out.end()));
    const fs::path validate = script("validate.py", R"(import json, sys, jsonschema
jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])))
)");
    const Outcome v = shell(quoted(kPython) + " " + quoted(validate.string()) + " " +
                            quoted((fs::path(kDocsDir) / "pngdib-info.schema.json").string()) +
                            " " + quoted(path("info.json").string()));
    // validate() raises on the first mismatch, so Python exits with a status other than 0 and
    // leaves its reason on standard error.
    EXPECT_EQ(v.status, 0) << v.err;
}

} // namespace
} // namespace kxtest
