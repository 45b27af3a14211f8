// pngdib's output formats: the name (or --format) chooses BMP, PAM, PPM, PGM or PNM; PAM and
// PNM files read back as libpng's pixels at 8 bits per sample; a BMP's colour table covers
// every index its rows use.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pngdib_harness.h"
#include "support/le_bytes.h"
#include "support/oracle.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

// A PAM or binary PNM file, parsed back.
struct Netpbm {
    // The tuple type comes from the PAM header alone; for P5 and P6 it stays empty, which is what
    // the tests expect of PPM, PGM and PNM output.
    std::string magic, tupleType;
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    // Everything after the header, one byte per sample, rows top to bottom with no padding.
    std::vector<uint8_t> samples;
};

::testing::AssertionResult parse_netpbm(const std::string &file, Netpbm &out) {
    // Offset of the next unread byte. The header lines move it forward, and where it stops the
    // samples begin.
    size_t at = 0;
    auto line = [&]() {
        // Without a newline, end is npos: substr then takes the rest of the file and the offset
        // moves to the file's end, so a truncated header yields empty lines from then on and no
        // read past the end.
        const size_t end = file.find('\n', at);
        std::string l = file.substr(at, end - at);
        at = end == std::string::npos ? file.size() : end + 1;
        return l;
    };
    out.magic = line();
    if (out.magic == "P7") {
        // PAM fields may come in any order, and a key not listed below is passed over. ENDHDR is
        // tested before the end of the file, so a header with no samples after it still gets as
        // far as the size check.
        for (std::string l = line(); l != "ENDHDR"; l = line()) {
            if (at >= file.size())
                return ::testing::AssertionFailure() << "no ENDHDR";
            char key[32] = {}, value[32] = {};
            // Each field must be a key and a value, so a blank line fails the parse. The width of
            // 31 leaves room for the terminating zero in the 32-byte buffers.
            if (std::sscanf(l.c_str(), "%31s %31s", key, value) != 2)
                return ::testing::AssertionFailure() << "header line '" << l << "'";
            const std::string k = key;
            if (k == "WIDTH")
                out.width = std::stoul(value);
            else if (k == "HEIGHT")
                out.height = std::stoul(value);
            else if (k == "DEPTH")
                out.depth = std::stoul(value);
            else if (k == "MAXVAL")
                out.maxval = std::stoul(value);
            else if (k == "TUPLTYPE")
                out.tupleType = value;
        }
    } else if (out.magic == "P5" || out.magic == "P6") {
        // P5 and P6 are read in one layout: width and height on the second line, maxval on the
        // third. Neither names a depth, so it follows from the magic.
        if (std::sscanf(line().c_str(), "%u %u", &out.width, &out.height) != 2)
            return ::testing::AssertionFailure() << "no size";
        out.maxval = std::stoul(line());
        out.depth = out.magic == "P5" ? 1 : 3;
    } else {
        return ::testing::AssertionFailure() << "magic '" << out.magic << "'";
    }
    out.samples.assign(file.begin() + static_cast<long>(at), file.end());
    // The match must be exact, so missing rows and stray trailing bytes both fail. The first
    // factor is widened to size_t so that the product is not computed in 32 bits.
    if (out.samples.size() != size_t{out.width} * out.height * out.depth)
        return ::testing::AssertionFailure()
               << out.samples.size() << " sample bytes for " << out.width << " x " << out.height
               << " x " << out.depth;
    return ::testing::AssertionSuccess();
}

struct Rgba {
    uint8_t r, g, b, a;
};

// libpng's samples at (x, y) as 8-bit red, green, blue and alpha, as pngdib's formats keep
// them: 16-bit samples by their high byte, fewer bits scaled, a palette looked up, alpha from
// tRNS (a 16-bit key matched on the high byte of each sample, the byte that is kept).
Rgba expected_pixel(const ExpectedDib &png, const Image &img, const std::vector<uint8_t> &trns,
                    uint32_t x, uint32_t y) {
    // The row is packed as PNG packs it: samples follow each other at the file's bit depth, the
    // leftmost in the highest bits of a byte.
    const std::vector<uint8_t> &row = png.samples[y];
    const unsigned depth = png.bitDepth, channels = channels_of(png.colorType);
    auto sample = [&](unsigned i) -> unsigned {
        // Bit offset of channel i of pixel x. At depth 2 with one channel, x = 5 gives bit 10:
        // byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3. At depth 8 the shift is 0 and
        // the mask 255.
        const size_t bit = (size_t{x} * channels + i) * depth;
        if (depth == 16)
            return row[bit / 8] << 8 | row[bit / 8 + 1];
        return row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
    };
    // Scaling below 8 bits is exact, since 255 is divisible by 1, 3 and 15: at depth 2 the value 2
    // becomes 2 * 255 / 3 = 170.
    auto eight = [depth](unsigned v) -> uint8_t {
        return static_cast<uint8_t>(depth == 16  ? v >> 8
                                    : depth == 8 ? v
                                                 : v * 255 / ((1u << depth) - 1));
    };
    // A tRNS key takes two bytes per sample, high byte first, whatever the image's bit depth.
    auto key = [&](unsigned i) -> unsigned { return unsigned(trns[2 * i]) << 8 | trns[2 * i + 1]; };
    // Compares samples as stored, before scaling. At 16 bits 0x12FF matches a key of 0x1200,
    // because both are kept as 0x12.
    auto same = [depth](unsigned a, unsigned b) { return depth == 16 ? a >> 8 == b >> 8 : a == b; };
    switch (png.colorType) {
    case 0: {
        // The size test comes first, so an empty tRNS is not indexed and the pixel stays opaque.
        const uint8_t v = eight(sample(0));
        return {v, v, v, uint8_t(trns.size() >= 2 && same(sample(0), key(0)) ? 0 : 255)};
    }
    case 2: {
        // All three samples must match the key; a pixel that shares only one or two of them stays
        // opaque.
        const bool transparent = trns.size() >= 6 && same(sample(0), key(0)) &&
                                 same(sample(1), key(1)) && same(sample(2), key(2));
        return {eight(sample(0)), eight(sample(1)), eight(sample(2)), uint8_t(transparent ? 0 : 255)};
    }
    case 3: {
        // A palette index is used as it is, never scaled. One past the palette gives opaque black,
        // and one past the end of a shorter tRNS is opaque.
        const unsigned i = sample(0);
        if (3 * i + 2 >= img.palette.size())
            return {0, 0, 0, 255};
        return {img.palette[3 * i], img.palette[3 * i + 1], img.palette[3 * i + 2],
                i < trns.size() ? trns[i] : uint8_t(255)};
    }
    case 4: {
        const uint8_t v = eight(sample(0));
        return {v, v, v, eight(sample(1))};
    }
    default:
        return {eight(sample(0)), eight(sample(1)), eight(sample(2)), eight(sample(3))};
    }
}

uint8_t luma(const Rgba &p) {
    // The weights add up to 65536, so a grey pixel keeps its value and white stays 255; 0x8000
    // rounds to nearest. Pure red gives (255 * 19595 + 32768) >> 16 = 76. The largest sum fits
    // easily in 32 bits.
    return static_cast<uint8_t>((p.r * 19595u + p.g * 38470u + p.b * 7471u + 0x8000u) >> 16);
}

// One kind of PNG to convert; trns asks for a tRNS chunk, which adds an alpha channel to the PAM
// output.
struct FormatCase {
    uint8_t colorType, bitDepth;
    bool interlace, trns;
};

// Each case is written as a PNG, decoded once by libpng for reference, then converted to all four
// outputs and compared pixel by pixel through expected_pixel.
TEST_F(PngdibTest, PamAndPnmHoldLibpngsPixels) {
    NEED_PNGDIB();
    const FormatCase cases[] = {{0, 1, false, false}, {0, 2, false, false}, {0, 4, false, false},
                                {0, 8, false, true},  {0, 16, false, true}, {2, 8, false, false},
                                {2, 16, false, true}, {3, 1, false, false}, {3, 2, true, true},
                                {3, 4, false, true},  {3, 8, false, false}, {4, 8, false, false},
                                {4, 16, true, false}, {6, 8, false, false}, {6, 16, false, false}};
    for (const FormatCase &c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.colorType) + ", depth " +
                     std::to_string(c.bitDepth) + (c.interlace ? ", interlaced" : "") +
                     (c.trns ? ", tRNS" : ""));
        const Image img = random_image(11, 7, c.bitDepth, c.colorType,
                                       90 + c.colorType * 7 + c.bitDepth);
        EncodeOptions options;
        options.interlace = c.interlace;
        std::vector<uint8_t> trns;
        if (c.trns && c.colorType == 3) {
            // Steps of 41 modulo 256 give each entry its own alpha: 255, 214, 173 and so on,
            // wrapping from 9 to 224 at the eighth entry. An entry paired with the wrong alpha
            // therefore shows.
            for (size_t i = 0; i < img.palette.size() / 3; ++i)
                trns.push_back(static_cast<uint8_t>(255 - 41 * i));
        } else if (c.trns) { // the colour of the first pixel, so that the key occurs
            const uint64_t v = pixel_at(img, 0, 0);
            const int samples = c.colorType == 2 ? 3 : 1;
            // The first channel sits in the highest bits of the packed pixel, so counting down
            // emits red, green, blue. For 16-bit RGB the shifts are 32, 16 and 0; an 8-bit sample
            // gets a zero high byte.
            for (int s = samples - 1; s >= 0; --s) {
                const uint64_t sample = v >> (s * c.bitDepth) & ((uint64_t{1} << c.bitDepth) - 1);
                trns.push_back(static_cast<uint8_t>(sample >> 8));
                trns.push_back(static_cast<uint8_t>(sample));
            }
        }
        // PNG requires tRNS ahead of the image data.
        if (c.trns)
            options.beforeIdat = {make_chunk("tRNS", trns)};
        const std::vector<uint8_t> png = encode_png(img, options);
        ExpectedDib oracle;
        std::string why;
        ASSERT_TRUE(oracle_decode(png, oracle, why)) << why;
        const fs::path in = fixture("in.png", png);

        const bool grey = c.colorType == 0 || c.colorType == 4;
        // Colour types 4 and 6 carry alpha in their samples; the others have it only through tRNS.
        const bool alpha = c.colorType == 4 || c.colorType == 6 || c.trns;
        // What each name must produce. Only PAM has room for alpha, so its depth is 1 or 3 plus
        // one. PPM and PGM force colour or grey whatever the source is, while PNM follows the
        // source.
        const struct {
            const char *name, *magic;
            unsigned depth;
            const char *tuple;
        } outputs[] = {
            {"out.pam", "P7", (grey ? 1u : 3u) + alpha,
             grey ? (alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE") : (alpha ? "RGB_ALPHA" : "RGB")},
            {"out.ppm", "P6", 3, ""},
            {"out.pgm", "P5", 1, ""},
            {"out.pnm", grey ? "P5" : "P6", grey ? 1u : 3u, ""},
        };
        for (const auto &o : outputs) {
            SCOPED_TRACE(o.name);
            // The 7 rows are not a multiple of 3, so the bands cannot all be the same size.
            const Outcome r = run({"decode", "--band", "3", in.string(), path(o.name).string()});
            ASSERT_EQ(r.status, 0) << r.err;
            Netpbm file;
            ASSERT_TRUE(parse_netpbm(slurp(path(o.name)), file));
            EXPECT_EQ(file.magic, o.magic);
            EXPECT_EQ(file.depth, o.depth);
            EXPECT_EQ(file.tupleType, o.tuple);
            EXPECT_EQ(file.maxval, 255u);
            ASSERT_EQ(file.width, img.width);
            ASSERT_EQ(file.height, img.height);
            for (uint32_t y = 0; y < img.height; ++y)
                for (uint32_t x = 0; x < img.width; ++x) {
                    const Rgba p = expected_pixel(oracle, img, trns, x, y);
                    const uint8_t *s = file.samples.data() + (size_t{y} * img.width + x) * o.depth;
                    std::vector<uint8_t> want;
                    // Depths 1 and 2 start with grey, 3 and 4 with red, green and blue; 2 and 4
                    // then add alpha. Luma matters only for a colour image written as PGM. Where
                    // alpha has no channel it is dropped, not blended: a transparent pixel keeps
                    // its colour.
                    if (o.depth <= 2)
                        want.push_back(grey ? p.r : luma(p));
                    else
                        want.insert(want.end(), {p.r, p.g, p.b});
                    if (o.depth == 2 || o.depth == 4)
                        want.push_back(p.a);
                    ASSERT_EQ(std::vector<uint8_t>(s, s + o.depth), want) << x << "," << y;
                }
        }
    }
}

TEST_F(PngdibTest, TheOutputsNameChoosesItsFormat) {
    NEED_PNGDIB();
    const fs::path in = fixture("in.png", encode_png(random_image(5, 4, 8, 6, 3)));
    ASSERT_EQ(run({"decode", in.string(), path("ref.bmp").string()}).status, 0);
    ASSERT_EQ(run({"decode", in.string(), path("ref.pam").string()}).status, 0);
    // These two files are the references: the later runs on the same input must reproduce one of
    // them byte for byte.
    const std::string bmp = slurp(path("ref.bmp")), pam = slurp(path("ref.pam"));
    EXPECT_EQ(bmp.compare(0, 2, "BM"), 0);
    EXPECT_EQ(pam.compare(0, 3, "P7\n"), 0);

    // Any case; --format over the name; standard output is a BMP unless told otherwise.
    ASSERT_EQ(run({"decode", in.string(), path("UPPER.PAM").string()}).status, 0);
    EXPECT_EQ(slurp(path("UPPER.PAM")), pam);
    ASSERT_EQ(run({"decode", "--format", "pam", in.string(), path("named.bmp").string()}).status, 0);
    EXPECT_EQ(slurp(path("named.bmp")), pam);
    // This name has no extension, so the format can come only from the option, here in its joined
    // form and in capitals.
    ASSERT_EQ(run({"decode", "--format=BMP", in.string(), path("picture").string()}).status, 0);
    EXPECT_EQ(slurp(path("picture")), bmp);
    const Outcome toStdout = run({"decode", in.string(), "-"});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_TRUE(toStdout.out == bmp);
    EXPECT_TRUE(run({"decode", "--format", "pam", in.string(), "-"}).out == pam);

    // A name that asks for no format pngdib writes: a usage error, nothing written.
    for (const char *name : {"b.png", "b.jpg", "noextension"}) {
        // Status 2 marks a usage error, as distinct from the 1 that a failed --strict conversion
        // returns.
        const Outcome r = run({"decode", in.string(), path(name).string()});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find("cannot tell the format to write from the name " + path(name).string() +
                             ": pngdib writes .bmp, .pam, .ppm, .pgm or .pnm files"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(path(name))) << name;
    }
    const Outcome unknown = run({"decode", "--format", "gif", in.string(), path("x.bmp").string()});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--format needs bmp, pam, ppm, pgm or pnm"), std::string::npos);

    // batch --format: every output in that format, named for it.
    ASSERT_EQ(run({"batch", "-q", "--format", "pam", "-o", path("out").string(), in.string()}).status,
              0);
    // The extension is replaced, not appended, and the listing must match exactly, so a leftover
    // or second file would fail too.
    EXPECT_EQ(listing(path("out")), std::vector<std::string>{"in.pam"});
    EXPECT_EQ(slurp(path("out/in.pam")), pam);
    EXPECT_EQ(run({"batch", "--format", "tiff", "-o", path("out").string(), in.string()}).status, 2);
}

// A palette image whose pixels use indices its palette lacks: the file says so, and every
// format shows those pixels black; the BMP's colour table grows to every index the bit depth
// can hold, so that readers (ImageMagick refuses a table shorter than its indices) take it.
TEST_F(PngdibBmpTest, ColourTablesCoverEveryIndexTheRowsUse) {
    NEED_PNGDIB();
    for (const uint8_t depth : {1, 2, 4, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        Image img = random_image(9, 6, depth, 3, depth);
        img.palette.resize(3); // one entry, index 0
        // Clearing the rows makes every pixel index 0, the one valid entry, and lets the OR below
        // set a single pixel to exactly the index wanted.
        for (auto &row : img.rows)
            std::fill(row.begin(), row.end(), 0);
        const uint32_t beyond = (1u << depth) - 1; // the largest index the depth holds
        const uint32_t bx = 4, by = 2;
        const size_t bit = size_t{bx} * depth;
        // Puts the index into the packed row. At depth 2, column 4 starts at bit 8, so byte 1 gets
        // 3 << 6 = 0xC0; at depth 4 it is byte 2 with 15 << 4 = 0xF0.
        img.rows[by][bit / 8] |= static_cast<uint8_t>(beyond << (8 - depth - bit % 8));
        const fs::path in = fixture("in.png", encode_png(img));

        const Outcome r = run({"decode", in.string(), path("out.bmp").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The message counts columns and rows from 1, so the pixel at (4, 2) is reported as column
        // 5 of row 3.
        EXPECT_NE(r.err.find("warning: the pixel at column 5 of row 3 has palette index " +
                             std::to_string(beyond) + "; the PLTE chunk holds 1 entries"),
                  std::string::npos)
            << r.err;
        Bmp bmp;
        ASSERT_TRUE(parse_bmp(slurp(path("out.bmp")), bmp));
        // The header block starts at the BITMAPINFOHEADER, without the file header before it:
        // biClrUsed is at offset 32 and the colour table follows the 40 bytes, four bytes per
        // entry.
        const std::string h = as_string(bmp.headerBlock);
        ASSERT_EQ(le32(h, 32), 1u << depth) << "biClrUsed: every index the depth holds";
        for (uint32_t i = 1; i < (1u << depth); ++i)
            EXPECT_EQ(le32(h, 40 + 4 * i), 0u) << "black entry " << i;
        // A BMP entry is stored blue, green, red, then a reserved byte. Read as a little-endian
        // number, blue is lowest and red is at bit 16; the mask drops the reserved byte.
        EXPECT_EQ(le32(h, 40) & 0xFFFFFF,
                  uint32_t(img.palette[2]) | img.palette[1] << 8 | uint32_t(img.palette[0]) << 16);
        // The same file through standard output, and in bands.
        const Outcome piped = run({"decode", "--band", "2", in.string(), "-"});
        EXPECT_EQ(piped.status, 0);
        EXPECT_TRUE(piped.out == slurp(path("out.bmp"))) << "standard output differs";
        // Pillow reads the BMP, and the pixel is black.
        if (python_with("PIL")) {
            const fs::path check = script("pixel.py", R"(import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
print(im.getpixel((4, 2)), im.getpixel((0, 0)) == tuple(int(v) for v in sys.argv[2:5]))
)");
            const Outcome p = shell(
                quoted(kPython) + " " + quoted(check.string()) + " " +
                quoted(path("out.bmp").string()) + " " + std::to_string(img.palette[0]) + " " +
                std::to_string(img.palette[1]) + " " + std::to_string(img.palette[2]));
            EXPECT_EQ(p.out, "(0, 0, 0) True\n") << p.err;
        }
        // PAM: the same pixel black.
        ASSERT_EQ(run({"decode", in.string(), path("out.pam").string()}).status, 0);
        const std::string pam = slurp(path("out.pam"));
        // The samples start right after the 7 bytes of the ENDHDR line. With no tRNS a pixel takes
        // 3 bytes, so this one lies (2 * 9 + 4) * 3 = 66 bytes in.
        const size_t rows = pam.find("ENDHDR\n") + 7;
        EXPECT_EQ(pam.substr(rows + (by * 9 + bx) * 3, 3), std::string(3, '\0'));
        // --strict: nothing written.
        const Outcome strict = run({"decode", "--strict", in.string(), path("strict.bmp").string()});
        EXPECT_EQ(strict.status, 1);
        EXPECT_NE(strict.err.find("--strict: nothing written"), std::string::npos) << strict.err;
        EXPECT_FALSE(fs::exists(path("strict.bmp")));
    }
    // A palette the rows keep within: the plug-in's own table, unchanged.
    const Image fine = random_image(9, 6, 4, 3, 17);
    const fs::path in = fixture("fine.png", encode_png(fine));
    const Outcome r = run({"decode", in.string(), path("fine.bmp").string()});
    ASSERT_EQ(r.status, 0);
    // No warning may appear here, and the table must keep the palette's own length: it is extended
    // only when a row needs it.
    EXPECT_EQ(r.err, "");
    Bmp bmp;
    ASSERT_TRUE(parse_bmp(slurp(path("fine.bmp")), bmp));
    EXPECT_EQ(le32(as_string(bmp.headerBlock), 32), fine.palette.size() / 3);
}

} // namespace
} // namespace kxtest
