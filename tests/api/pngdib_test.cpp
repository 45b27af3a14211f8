// pngdib end to end: the built program, run as a user runs it, on fixtures of every colour type.
// Its BMP files are parsed back and checked against the plug-in's own rows and libpng's reading
// of the header; `info --json` is parsed back; `batch` meets a corrupt file; errors are clear
// and never leave partial output behind; what stands at an output (the input itself, links,
// read-only files, devices, FIFOs) is respected; interrupts leave no temporary file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pngdib_harness.h"
#include "support/le_bytes.h"
#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"
#include "support/suite_files.h"

// The runs go through a POSIX shell.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>
#endif

namespace kxtest {
namespace {

using kxtest::le32;

// A BITMAPV5HEADER whose fields match the plug-in's 40-byte header where they share a meaning.
void expect_alpha_header(const Bmp &bmp, const ExpectedDib &expected) {
    // Offsets here count from the start of the DIB header, not of the file: biSize is at 0, the
    // compression at 16, the masks from 40 on. The plug-in's header block serves as reference for
    // the fields that both header versions keep at the same offsets.
    const std::string h = as_string(bmp.headerBlock), e = as_string(expected.headerBlock);
    // Fatal, because the reads below use fixed offsets and do not check the length themselves.
    ASSERT_EQ(h.size(), 124u);
    EXPECT_EQ(le32(h, 0), 124u) << "biSize";
    EXPECT_EQ(h.substr(4, 12), e.substr(4, 12)) << "width, height, planes, bit count";
    EXPECT_EQ(le32(h, 16), 3u) << "BI_BITFIELDS";
    EXPECT_EQ(le32(h, 20), expected.stride * expected.height) << "biSizeImage";
    EXPECT_EQ(h.substr(24, 8), e.substr(24, 8)) << "density";
    EXPECT_EQ(le32(h, 32), 0u) << "no colour table";
    // The masks apply to a pixel read as a little-endian 32-bit number. Red in bits 16 to 23 is
    // therefore the third byte, and a pixel is stored as blue, green, red, alpha.
    EXPECT_EQ(le32(h, 40), 0x00FF0000u) << "red mask";
    EXPECT_EQ(le32(h, 44), 0x0000FF00u) << "green mask";
    EXPECT_EQ(le32(h, 48), 0x000000FFu) << "blue mask";
    EXPECT_EQ(le32(h, 52), 0xFF000000u) << "alpha mask";
    // The four letters of "sRGB" as one number, 0x73 for the s in the highest byte.
    EXPECT_EQ(le32(h, 56), 0x73524742u) << "sRGB";
}

// ---- decode -----------------------------------------------------------------------------------

struct Case {
    // PNG's own numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
    uint8_t colorType, bitDepth;
    bool interlace;
};

// Joins the per-test folder with a parameter. The parameter's name is part of the test's name, so
// each case gets a folder of its own.
class DecodeEachType : public PngdibTest, public ::testing::WithParamInterface<Case> {};

// Odd sizes, so bands end part-way and rows end inside a byte and need padding.
TEST_P(DecodeEachType, BmpHoldsThePluginsHeaderAndRows) {
    NEED_PNGDIB();
    const Case c = GetParam();
    // The last argument differs for each pair of type and depth, because 17 is more than the
    // largest depth, 16. The interlaced cases repeat the number of their plain twin, so both hold
    // the same picture.
    Image img = random_image(13, 11, c.bitDepth, c.colorType, 7 + c.colorType * 17 + c.bitDepth);
    EncodeOptions options;
    options.interlace = c.interlace;
    // All five filter types of PNG, so that undoing each of them is part of the test.
    options.filters = {0, 1, 2, 3, 4};
    // Two different densities, so that x and y swapped would show.
    options.beforeIdat = {phys_chunk(3780, 2835, 1)};
    const std::vector<uint8_t> png = encode_png(img, options);
    const fs::path in = fixture("in.png", png), out = path("out.bmp");

    // 11 rows in bands of 4 make two full bands and one of 3.
    const Outcome r = run({"decode", "--band", "4", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bmp bmp;
    // Fatal, since a file that does not parse leaves `bmp` empty and everything below reads from
    // it.
    ASSERT_TRUE(parse_bmp(slurp(out), bmp));

    ExpectedDib expected;
    std::string why;
    ASSERT_TRUE(oracle_decode(png, expected, why)) << why;
    if (expected.bitCount == 32) {
        // Rows with alpha: a V5 header with the same size, planes, bit count and density as
        // the plug-in's, bit fields for blue, green, red and alpha, and no colour table.
        expect_alpha_header(bmp, expected);
    } else {
        // The header block and colour table as libpng's reading says, without the block's 4
        // trailing zero bytes, which a BMP does not hold.
        ASSERT_EQ(expected.headerBlock.size(), bmp.headerBlock.size() + 4);
        // The size check above is fatal, so this comparison cannot run past the end of the
        // expected block.
        EXPECT_TRUE(std::equal(bmp.headerBlock.begin(), bmp.headerBlock.end(),
                               expected.headerBlock.begin()));
    }
    EXPECT_EQ(le32(std::string(bmp.headerBlock.begin(), bmp.headerBlock.end()), 24), 3780u)
        << "biXPelsPerMeter";

    // The rows exactly as the plug-in delivers them to a host that reads all at once.
    PluginImage direct(png);
    // The rows are compared twice: with the plug-in called directly, which shows that pngdib
    // passes them on unchanged, and with the oracle's expectation, which shows that they are
    // right.
    EXPECT_EQ(bmp.rows, direct.decode_all());
    EXPECT_EQ(compare_dib_rows(bmp.rows, expected), "");
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, DecodeEachType,
                         ::testing::Values(Case{0, 1, false}, Case{0, 2, false}, Case{0, 4, false},
                                           Case{0, 8, false}, Case{0, 16, false}, Case{2, 8, false},
                                           Case{2, 16, false}, Case{3, 1, false}, Case{3, 2, false},
                                           Case{3, 4, false}, Case{3, 8, false}, Case{4, 8, false},
                                           Case{4, 16, false}, Case{6, 8, false}, Case{6, 16, false},
                                           Case{0, 2, true}, Case{3, 4, true}, Case{6, 8, true}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // Names of test parameters must be unique and made of letters, digits
                             // and underscores. The suffix keeps {0, 2, true} apart from {0, 2,
                             // false}.
                             return "type" + std::to_string(info.param.colorType) + "_depth" +
                                    std::to_string(info.param.bitDepth) +
                                    (info.param.interlace ? "_interlaced" : "");
                         });

TEST_F(PngdibTest, EveryBandSizeWritesTheSameFile) {
    NEED_PNGDIB();
    const fs::path in = fixture("in.png", encode_png(random_image(7, 40, 8, 2, 3)));
    ASSERT_EQ(run({"decode", in.string(), path("whole.bmp").string()}).status, 0);
    const std::string whole = slurp(path("whole.bmp"));
    // For 40 rows these are the edges: single rows, a short last band (13 bands of 3 and one of
    // 1), one row less than the image, exactly the image, and far more than the image.
    for (const char *band : {"1", "3", "39", "40", "65535"}) {
        const fs::path out = path(std::string("band") + band + ".bmp");
        ASSERT_EQ(run({"decode", "--band", band, in.string(), out.string()}).status, 0);
        EXPECT_EQ(slurp(out), whole) << "--band " << band;
    }
}

// A large image, whole and cut short, decoded on one thread and on several: the same file, the
// same message, the same exit status, whatever --threads says.
TEST_F(PngdibTest, ThreadsWriteTheSameFileAndTheSameErrors) {
    NEED_PNGDIB();
    const Image img = random_image(1300, 1200, 8, 2, 8); // 4.5 MiB of rows, as many compressed
    EncodeOptions options;
    options.level = 1;
    options.filters = {0, 1, 2, 3, 4};
    const std::vector<uint8_t> png = encode_png(img, options);
    const fs::path whole = fixture("whole.png", png);
    // Two thirds of the file end inside the image data, so every run has to fail, and at the same
    // row.
    const fs::path cut = fixture("cut.png", std::vector<uint8_t>(png.begin(),
                                                                 png.begin() + png.size() * 2 / 3));
    for (const fs::path &in : {whole, cut}) {
        SCOPED_TRACE(in.filename().string());
        // --keep-partial makes the cut file leave a BMP as well, so that the rows decoded before
        // the damage can be compared between thread counts, not only the message.
        const Outcome one = run(
            {"decode", "--keep-partial", "--threads", "1", in.string(), path("out.bmp").string()});
        const std::string reference = slurp(path("out.bmp"));
        for (const char *threads : {"2", "4", "auto"}) {
            // One band that takes in all 1200 rows, and twelve bands of 100: threads must not
            // change the result in either.
            for (const char *band : {"65535", "100"}) {
                const Outcome several = run({"decode", "--keep-partial", "--threads", threads,
                                             "--band", band, in.string(), path("out.bmp").string()});
                EXPECT_EQ(several.status, one.status) << threads << " threads";
                EXPECT_EQ(several.err, one.err) << threads << " threads";
                EXPECT_EQ(slurp(path("out.bmp")), reference) << threads << " threads";
            }
        }
        const Outcome check1 = run({"check", "--threads", "1", in.string()});
        const Outcome check4 = run({"check", "--threads", "4", in.string()});
        EXPECT_EQ(check4.status, check1.status);
        EXPECT_EQ(check4.out, check1.out);
    }
    // A batch keeps each image on one thread whatever the environment asks for.
    const Outcome batch = shell("KXPNG_THREADS=8 " + quoted(kPngdib) + " batch --quiet -o " +
                                quoted(path("bmps").string()) + " " + quoted(whole.string()));
    EXPECT_EQ(batch.status, 0) << batch.err;
    run({"decode", whole.string(), path("whole.bmp").string()});
    EXPECT_EQ(slurp(path("bmps") / "whole.bmp"), slurp(path("whole.bmp")));
    // Just outside the range on both sides, a word, and an empty argument, which quoted() keeps as
    // an argument. Status 2 is for a wrong command line, 1 for a file that fails.
    for (const char *bad : {"0", "65", "two", ""}) {
        const Outcome r = run({"decode", "--threads", bad, whole.string(), path("x.bmp").string()});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--threads needs a number of threads from 1 to 64, or auto"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(PngdibTest, DecodeErrorsAreClearAndLeaveNoOutput) {
    NEED_PNGDIB();
    const std::vector<uint8_t> png = encode_png(random_image(5, 5, 8, 0, 1));
    const fs::path good = fixture("good.png", png);
    const fs::path text = fixture("text.png",
                                  {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    // The last 12 bytes are the whole IEND chunk: length, type and CRC of 4 bytes each, and no
    // data.
    const fs::path cut = fixture("cut.png", std::vector<uint8_t>(png.begin(), png.end() - 12));
    const fs::path kept = fixture("kept.bmp", {'o', 'l', 'd'});
    fs::create_directories(path("folder"));

    // The loop takes args[1] as the input's path and expects it in the message, so the input has
    // to stay second in each row, also where the output is what fails.
    struct Failure {
        std::vector<std::string> args;
        std::string message;
    } failures[] = {
        {{"decode", path("missing.png").string(), kept.string()}, "no such file"},
        {{"decode", path("folder").string(), kept.string()}, "is a directory"},
        {{"decode", text.string(), kept.string()}, "not a PNG file"},
        {{"decode", cut.string(), kept.string()}, "Error reading from file."},
        {{"decode", good.string(), path("no/such/folder/out.bmp").string()}, "cannot create"},
        {{"decode", good.string(), path("folder").string()}, "is a directory"},
        {{"info", cut.string()}, "Error reading from file."},
    };
    for (const Failure &f : failures) {
        const Outcome r = run(f.args);
        EXPECT_EQ(r.status, 1) << f.args[1];
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(f.args[1]), std::string::npos) << "names the input: " << r.err;
    }
    // The existing output stays as it was, and no temporary file is left beside it.
    EXPECT_EQ(slurp(kept), "old");
    // listing() names only files, so the empty folder made above does not appear. A temporary file
    // or a folder made on the way to the impossible output would show, once it held a file.
    EXPECT_EQ(listing(dir_),
              (std::vector<std::string>{"cut.png", "good.png", "kept.bmp", "text.png"}));
    // A successful decode replaces it.
    ASSERT_EQ(run({"decode", good.string(), kept.string()}).status, 0);
    Bmp bmp;
    EXPECT_TRUE(parse_bmp(slurp(kept), bmp));
}

TEST_F(PngdibTest, RefusesFilesBeyondThirtyTwoBitPositions) {
    NEED_PNGDIB();
    const fs::path big = fixture("big.png", encode_png(random_image(2, 2, 8, 0, 1)));
    std::error_code ec;
    // 2^31 bytes is one more than the largest signed 32-bit position. The valid PNG stays at the
    // front, so only the size can be the reason to refuse the file.
    fs::resize_file(big, uintmax_t{1} << 31, ec); // sparse: costs no disk
    if (ec)
        GTEST_SKIP() << "cannot make a 2 GiB file here: " << ec.message();
    const Outcome r = run({"info", big.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2 GiB"), std::string::npos) << r.err;
}

// ---- info -------------------------------------------------------------------------------------

TEST_F(PngdibTest, InfoJsonListsTheDescriptionAndEveryOptionDecoded) {
    NEED_PNGDIB();
    Image img = random_image(9, 6, 4, 3, 5);
    // 30 bytes: the alphabet, then 0, 1, 2 and 255, so the data is not plain text and has to come
    // back in hexadecimal.
    const std::vector<uint8_t> privateData = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                              'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't',
                                              'u', 'v', 'w', 'x', 'y', 'z', 0,   1,   2,   0xFF};
    EncodeOptions options;
    options.interlace = true;
    // gAMA is stored times 100,000: 177 * 256 + 143 = 45455, a gamma of 0.45455. tRNS gives an
    // alpha to the first three palette entries only. The quotes and the line break in the title
    // have to survive the escaping of JSON.
    options.beforeIdat = {
        make_chunk("gAMA", {0, 0, 177, 143}),
        make_chunk("tRNS", {0, 128, 255}),
        make_chunk("bKGD", {2}),
        phys_chunk(2835, 2835, 1),
        make_chunk("tIME", {0x07, 0xE8, 6, 1, 12, 30, 0}), // 2024-06-01 12:30:00
        text_chunk("Title", "Stripes \"quoted\"\nand a new line"),
        ztxt_chunk("Comment", "squeezed"),
    };
    options.afterIdat = {make_chunk("prVt", privateData)};
    const std::vector<uint8_t> png = encode_png(img, options);
    const fs::path in = fixture("in.png", png);

    const Outcome r = run({"info", "--json", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Json top;
    ASSERT_TRUE(JsonReader(r.out).read(top)) << r.out;
    EXPECT_EQ(top["schema"].number, 1);
    // Fatal, because items[0] is read next without a check of its own.
    ASSERT_EQ(top["files"].items.size(), 1u);
    EXPECT_TRUE(top["errors"].items.empty());
    const Json &doc = top["files"].items[0];
    EXPECT_EQ(doc["file"].text, in.string());
    EXPECT_EQ(doc["width"].number, 9);
    EXPECT_EQ(doc["height"].number, 6);
    EXPECT_EQ(doc["colorType"].number, 3);
    EXPECT_EQ(doc["bitDepth"].number, 4);
    EXPECT_TRUE(doc["interlaced"].boolean);
    EXPECT_EQ(doc["dib"]["bitCount"].number, 4);
    EXPECT_EQ(doc["dib"]["colorCount"].number, img.palette.size() / 3);
    EXPECT_EQ(doc["dib"]["xPixelsPerMeter"].number, 2835);
    EXPECT_EQ(doc["physical"]["unit"].text, "metre");
    // 2835 pixels per metre * 0.0254 metres per inch = 72.009.
    EXPECT_NEAR(doc["physical"]["xDpi"].number, 72.009, 1e-3);
    EXPECT_NEAR(doc["gamma"].number, 0.45455, 1e-9);
    EXPECT_EQ(doc["modified"].text, "2024-06-01T12:30:00Z");
    // The palette with the alpha of its first three entries from tRNS.
    ASSERT_EQ(doc["palette"].items.size(), img.palette.size() / 3);
    // The palette is a flat list of three bytes per entry, so entry 1 starts at index 3. Entry 3
    // is past the end of tRNS and therefore opaque.
    EXPECT_EQ(doc["palette"].items[1]["red"].number, img.palette[3]);
    EXPECT_EQ(doc["palette"].items[1]["alpha"].number, 128);
    EXPECT_EQ(doc["palette"].items[3]["alpha"].number, 255);

    // The same options in the same order as the plug-in lists them, each value as it reads.
    PluginImage direct(png);
    ASSERT_EQ(direct.init(), STATUS_OK);
    ASSERT_EQ(direct.build_dib(), STATUS_OK); // records the palette's BACKGROUND
    std::string names;
    // Points into `doc`, so `top` must not be changed or read into again while the map is in use.
    std::map<std::string, const Json *> byName;
    for (const Json &o : doc["options"].items) {
        names += "|" + o["name"].text;
        byName[o["name"].text] = &o;
        uint32_t type = 0;
        const std::vector<uint8_t> value = direct.option(o["name"].text, &type);
        EXPECT_EQ(o["type"].number, type) << o["name"].text;
        EXPECT_EQ(o["length"].number, value.size()) << o["name"].text;
    }
    // The plug-in's list has a bar before, between and after the names. The loop puts one before
    // each name, and the last is added here, so order and completeness are checked in a single
    // comparison.
    EXPECT_EQ(names + "|", direct.option_names());

    // Has to return a reference even for a missing option, and a fatal assertion works only in a
    // function that returns void. So it records the failure and hands out an empty value, against
    // which the caller's checks then fail too.
    auto option = [&](const std::string &name) -> const Json & {
        static const Json none;
        auto at = byName.find(name);
        EXPECT_NE(at, byName.end()) << name << " missing from " << names;
        return at == byName.end() ? none : *at->second;
    };
    EXPECT_EQ(option("EXTENSION")["value"].text, "PNG");
    EXPECT_EQ(option("PNG_tEXt_Title")["value"].text, "Stripes \"quoted\"\nand a new line");
    EXPECT_EQ(option("COMMENT_z")["value"].text, "squeezed");
    // One JSON type per field, whatever the option: numbers always in an array.
    ASSERT_EQ(option("COLORTYPE")["numbers"].items.size(), 1u);
    EXPECT_EQ(option("COLORTYPE")["numbers"].items[0].number, 3);
    EXPECT_EQ(option("COLORTYPE")["value"].text, "3");
    EXPECT_EQ(option("INTERLACE")["kind"].text, "bool");
    EXPECT_EQ(option("INTERLACE")["numbers"].items[0].number, 1);
    // The chunk's four bytes as stored: 177 is b1 and 143 is 8f.
    EXPECT_EQ(option("PNG_gAMA")["hex"].text, "0000b18f");
    EXPECT_EQ(option("PNG_gAMA")["value"].text, "gamma 0.45455 (1/2.20)");
    // The two highest bits are the flags checked below, 0x80000000 for an array and 0x40000000 for
    // the rendering hint. The 1 in the low bits is the type itself.
    EXPECT_EQ(option("PNG_gAMA")["typeHex"].text, "0xC0000001");
    ASSERT_EQ(option("PNG_gAMA")["flags"].items.size(), 2u);
    EXPECT_EQ(option("PNG_gAMA")["flags"].items[0].text, "array");
    EXPECT_EQ(option("PNG_gAMA")["flags"].items[1].text, "rendering");
    EXPECT_EQ(option("PNG_tIME")["hex"].text, "07e806010c1e00");
    EXPECT_EQ(option("PNG_tIME")["value"].text, "2024-06-01T12:30:00Z");
    EXPECT_NE(option("PNG_FILTER")["note"].text.find("filter method 0"), std::string::npos);
    EXPECT_EQ(option("PNG_FILTER")["value"].text, "NONE");
    EXPECT_EQ(option("EXTENSION")["note"].text, "");
    // A count byte and the chunk's bytes.
    const Json &alpha = option("TRANSPARENCY_IDX_ARRAY")["numbers"];
    // The count, 3, then the alphas 0, 128 and 255, so items[3] is the third alpha.
    ASSERT_EQ(alpha.items.size(), 4u);
    EXPECT_EQ(alpha.items[0].number, 3);
    EXPECT_EQ(alpha.items[3].number, 255);
    // The palette entry the background chunk names, packed as a colour.
    char colour[8];
    // Palette entry 2 takes bytes 6 to 8. The buffer holds the #, six digits and the closing zero.
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", img.palette[6], img.palette[7],
                  img.palette[8]);
    EXPECT_EQ(option("BACKGROUND")["value"].text, colour);
    // A long private chunk stays in the file; info fetches it.
    EXPECT_EQ(option("PNG_prVt")["hex"].text, hex_of(privateData));
    EXPECT_EQ(option("PNG_prVt")["length"].number, privateData.size());
    EXPECT_EQ(option("PNG_prVt")["flags"].items.back().text, "in-file");

    // The text form shows the same.
    const Outcome text = run({"info", in.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string &shown :
         std::vector<std::string>{"9 x 6 pixels", "3 (palette)", "Adam7", "PNG_prVt", "30 bytes",
                                  "0xC0000001 raw array, rendering hint",
                                  "rendering hint (0x40000000)", colour, "\"squeezed\"",
                                  "2024-06-01T12:30:00Z", "2835 x 2835 pixels per metre (72 x 72 dpi)",
                                  "zTXt \"Comment\" (compressed): \"squeezed\""})
        EXPECT_NE(text.out.find(shown), std::string::npos) << shown << " not in\n" << text.out;
}

// ---- batch ------------------------------------------------------------------------------------

TEST_F(PngdibTest, BatchConvertsTheGoodFilesAndReportsTheBadOne) {
    NEED_PNGDIB();
    fs::create_directories(path("in/sub"));
    const std::vector<uint8_t> a = encode_png(random_image(31, 17, 8, 6, 1));
    const std::vector<uint8_t> b = encode_png(random_image(8, 3, 1, 0, 2));
    const std::vector<uint8_t> c = encode_png(random_image(5, 9, 8, 3, 3), {.interlace = true});
    // Half of a valid file: the header is whole and the image data breaks off.
    const std::vector<uint8_t> bad(a.begin(), a.begin() + static_cast<long>(a.size() / 2));
    fixture("in/a.png", a);
    // The ending in capitals has to be recognised too. notes.txt below has to be passed over
    // without counting as a failure.
    fixture("in/sub/b.PNG", b);
    fixture("in/c.png", c);
    fixture("in/bad.png", bad);
    fixture("in/notes.txt", {'x'});

    const Outcome r = run({"batch", "-j", "3", "--out", path("out").string(), path("in").string()});
    // One failure sets the status of the whole batch, though the other files are converted.
    EXPECT_EQ(r.status, 1);
    // The message names the chunk and byte where the file ends, then what the plug-in says.
    EXPECT_NE(r.err.find("bad.png: the file ends inside the IDAT chunk at byte " +
                         grouped(a.size() / 2)),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the plug-in cannot read it: Error reading from file."), std::string::npos)
        << r.err;
    // The summary names the file that failed.
    EXPECT_NE(r.out.find("failed: " + path("in/bad.png").string()), std::string::npos) << r.out;
    // No message may name the good file. "bad.png" does not contain "a.png", so the error expected
    // above cannot trip this check.
    EXPECT_EQ(r.err.find("a.png"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 converted, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("megapixels per second"), std::string::npos) << r.out;
    // Good files converted in their places, nothing at all for the bad one.
    EXPECT_EQ(listing(path("out")), (std::vector<std::string>{"a.bmp", "c.bmp", "sub/b.bmp"}));
    const std::pair<const char *, const std::vector<uint8_t> *> outputs[] = {{"a.bmp", &a},
                                                                             {"c.bmp", &c},
                                                                             {"sub/b.bmp", &b}};
    for (const auto &[name, png] : outputs) {
        Bmp bmp;
        ASSERT_TRUE(parse_bmp(slurp(path("out") / name), bmp)) << name;
        PluginImage direct(*png);
        EXPECT_EQ(bmp.rows, direct.decode_all()) << name;
    }

    // Files named one by one; a second input aiming at the same output fails instead of
    // overwriting the first one's.
    fs::create_directories(path("other"));
    // The same name as in/a.png but another picture, so the comparison at the end tells which of
    // the two inputs was written to flat/a.bmp.
    fixture("other/a.png", b);
    const Outcome named = run({"batch", "-o", path("flat").string(), path("in/a.png").string(),
                               path("other/a.png").string(), path("in/missing.png").string()});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("already the output of"), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("missing.png: no such file"), std::string::npos) << named.err;
    // Two failures: the input whose output is taken, and the missing file.
    EXPECT_NE(named.out.find("1 converted, 2 failed"), std::string::npos) << named.out;
    EXPECT_EQ(slurp(path("flat/a.bmp")), slurp(path("out/a.bmp")));
}

// ---- what stands at the output ----------------------------------------------------------------

#if !defined(_WIN32)

bool still_fifo(const fs::path &p) { return fs::is_fifo(fs::symlink_status(p)); }

// The permission bits without the file type. stat() follows links, so for a link this is the mode
// of its target. 0 means that there is no such file.
unsigned mode_of(const fs::path &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reads a FIFO to its end on a thread of its own, as a pipeline's next program would.
class FifoReader {
public:
    // Opening a FIFO for reading waits for a writer, so the read cannot happen on the test's own
    // thread, which is about to run the program.
    explicit FifoReader(const fs::path &fifo) : thread_([this, fifo] { bytes_ = slurp(fifo); }) {}
    // Call it exactly once: a second join throws, and destroying a thread that was not joined ends
    // the whole test program.
    std::string take() {
        thread_.join();
        return bytes_;
    }

private:
    // Declared before thread_, since members are made in this order: the thread writes into bytes_
    // and must not start before it exists.
    std::string bytes_;
    std::thread thread_;
};

TEST_F(PngdibTest, AnInputIsNeverItsOutputWhateverThePath) {
    NEED_PNGDIB();
    const fs::path in = fixture("a.png", encode_png(random_image(9, 7, 8, 2, 4)));
    const std::string original = slurp(in);
    // Needed for x/../a.png below, which the system can resolve only when x exists.
    fs::create_directories(path("x"));
    // Another name for the same file. No comparison of paths can discover that, only one of the
    // files themselves.
    fs::create_hard_link(in, path("hard.png"));
    fs::create_symlink("a.png", path("link.bmp"));
    fs::create_directories(path("out"));
    fixture("out/b.bmp", encode_png(random_image(4, 4, 8, 0, 5))); // a PNG that names a BMP
    // batch would write a.png's output to out/a.bmp, which is a.png itself under another name.
    fs::create_hard_link(in, path("out/a.bmp"));
    const std::string b = slurp(path("out/b.bmp"));

    const struct {
        std::vector<std::string> args;
        fs::path input; // standard input, when given
    } cases[] = {
        // A name ending in .png asks for no format pngdib writes: --format gives one.
        {{"decode", "--format", "bmp", in.string(), in.string()}, {}},
        {{"decode", "--format", "pam", in.string(), path("x/../a.png").string()}, {}},
        {{"decode", "--format", "bmp", in.string(), path("hard.png").string()}, {}},
        {{"decode", in.string(), path("link.bmp").string()}, {}},
        {{"decode", "--format", "ppm", "-", in.string()}, in},
        {{"decode", "--format", "bmp", "-", path("hard.png").string()}, in},
        {{"batch", "-o", path("out").string(), path("out/b.bmp").string()}, {}},
        {{"batch", "-o", path("out").string(), in.string()}, {}}, // out/a.bmp is a.png
    };
    for (const auto &c : cases) {
        // For the cases with "-" the input reaches the program as an open standard input without a
        // path, and has to be recognised all the same.
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(in), original);
    EXPECT_EQ(slurp(path("out/b.bmp")), b);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("link.bmp"))));
    // listing() resolves links, so with the link still there a.png would appear twice.
    fs::remove(path("link.bmp"));
    EXPECT_EQ(listing(dir_),
              (std::vector<std::string>{"a.png", "hard.png", "out/a.bmp", "out/b.bmp"}));

    // Without --format, the name is refused before anything is opened.
    const Outcome named = run({"decode", in.string(), in.string()});
    // 2, a mistake in the command line, not the 1 of a file that fails.
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("cannot tell the format to write from the name " + in.string()),
              std::string::npos)
        << named.err;
    EXPECT_EQ(slurp(in), original);

    // Standard output that is the input: appending does not empty it first.
    const std::string command = quoted(kPngdib) + " decode " + quoted(in.string()) + " - >>" +
                                quoted(in.string()) + " 2>/dev/null";
    // Run directly and not by shell(), whose own redirection of standard output would come after
    // this one and replace it. A single > would empty the input before the program starts.
    EXPECT_EQ(exit_code(std::system(command.c_str())), 1);
    EXPECT_EQ(slurp(in), original);
}

TEST_F(PngdibTest, OutputsRespectWhatStandsThere) {
    NEED_PNGDIB();
    const fs::path in = fixture("in.png", encode_png(random_image(11, 23, 8, 6, 8)));
    ASSERT_EQ(run({"decode", in.string(), path("reference.bmp").string()}).status, 0);
    const std::string reference = slurp(path("reference.bmp"));

    // A link is followed: its target gets the BMP, the link stays a link (also a link to a
    // file not there yet).
    fs::create_directories(path("sub"));
    write_bytes(path("sub/target.bmp"), {'o', 'l', 'd'});
    // Relative to the folder that holds the link, not to the current folder, so the program has to
    // resolve it from there.
    fs::create_symlink("sub/target.bmp", path("link.bmp"));
    fs::create_symlink("sub/new.bmp", path("dangling.bmp"));
    for (const char *link : {"link.bmp", "dangling.bmp"}) {
        const Outcome r = run({"decode", in.string(), path(link).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(link)))) << link;
        // Reads through the link, so this is the content of the target in sub.
        EXPECT_EQ(slurp(path(link)), reference) << link;
    }

    // A replaced file keeps its permissions.
    write_bytes(path("private.bmp"), {'o', 'l', 'd'});
    // 0640 is not what a new file usually gets, so a replacement that did not copy the mode would
    // show. fs::permissions sets it exactly, whatever the umask.
    fs::permissions(path("private.bmp"), fs::perms(0640));
    ASSERT_EQ(run({"decode", in.string(), path("private.bmp").string()}).status, 0);
    EXPECT_EQ(slurp(path("private.bmp")), reference);
    EXPECT_EQ(mode_of(path("private.bmp")), 0640u);

    // A read-only file only with --force, and it stays read-only; --no-clobber refuses any
    // file there and writes where there is none.
    write_bytes(path("locked.bmp"), {'o', 'l', 'd'});
    fs::permissions(path("locked.bmp"), fs::perms(0444));
    const Outcome locked = run({"decode", in.string(), path("locked.bmp").string()});
    // Refused with status 1, and the old content has to be there still.
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.err.find("read-only"), std::string::npos) << locked.err;
    EXPECT_EQ(slurp(path("locked.bmp")), "old");
    for (const char *force : {"--force", "-f"}) {
        write_bytes(path("locked.bmp"), {'o', 'l', 'd'});
        fs::permissions(path("locked.bmp"), fs::perms(0444));
        ASSERT_EQ(run({"decode", force, in.string(), path("locked.bmp").string()}).status, 0);
        EXPECT_EQ(slurp(path("locked.bmp")), reference) << force;
        EXPECT_EQ(mode_of(path("locked.bmp")), 0444u) << force;
    }
    for (const char *noClobber : {"--no-clobber", "-n"}) {
        for (const char *existing : {"private.bmp", "link.bmp"}) {
            // For link.bmp this writes through the link, so the target has to keep "old". A link
            // to an existing file counts as a file that exists.
            write_bytes(path(existing), {'o', 'l', 'd'});
            const Outcome r = run({"decode", noClobber, in.string(), path(existing).string()});
            EXPECT_EQ(r.status, 1) << existing;
            EXPECT_NE(r.err.find("exists (--no-clobber)"), std::string::npos) << r.err;
            EXPECT_EQ(slurp(path(existing)), "old") << existing;
        }
        // The second spelling of the option must find no file again. On the first pass there is
        // nothing to remove, which is not an error.
        fs::remove(path("fresh.bmp"));
        ASSERT_EQ(run({"decode", noClobber, in.string(), path("fresh.bmp").string()}).status, 0);
        EXPECT_EQ(slurp(path("fresh.bmp")), reference);
    }
    // The two options contradict each other, so the command line itself is refused.
    EXPECT_EQ(run({"decode", "-f", "-n", in.string(), path("x.bmp").string()}).status, 2);

    // A character device takes the stream and stays a device.
    const Outcome null = run({"decode", in.string(), "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Had the program written a temporary file beside its output, as it does for a regular file,
    // it would be in /dev.
    for (const auto &e : fs::directory_iterator("/dev"))
        EXPECT_EQ(e.path().filename().string().find("null.part"), std::string::npos);
    // Not every system has this device. Writing to it fails as on a full disk.
    if (fs::is_character_file("/dev/full")) { // a device that is full: a clear failure
        const Outcome full = run({"decode", in.string(), "/dev/full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("No space left"), std::string::npos) << full.err;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// A FIFO and standard output are streams, in both directions, whether the image comes in
// one band (written straight through) or in several (which come top band first and are put in
// file order by way of a temporary file). A FIFO or standard input as the input is read whole.
TEST_F(PngdibTest, StreamsInAndOut) {
    NEED_PNGDIB();
    const std::vector<uint8_t> png = encode_png(random_image(13, 29, 8, 2, 9));
    const fs::path in = fixture("in.png", png);
    ASSERT_EQ(run({"decode", in.string(), path("reference.bmp").string()}).status, 0);
    const std::string reference = slurp(path("reference.bmp"));
    const fs::path fifo = path("pipe");
    // A FIFO of the test's own, readable and writable by its owner, serves first as output and
    // later as input.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Spools go to TMPDIR: a folder of the test's own, to see them gone afterwards.
    fs::create_directories(path("tmp"));
    // Set in the test's own process, because the programs it starts inherit it.
    ASSERT_EQ(setenv("TMPDIR", path("tmp").c_str(), 1), 0);

    // An empty list leaves the default, where the image fits one band. Bands of 4 rows split the
    // 29 rows into seven full bands and one of a single row.
    for (const std::vector<std::string> &band : {std::vector<std::string>{}, {"--band", "4"}}) {
        const std::string label = band.empty() ? "one band" : "bands of 4 rows";
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), band.begin(), band.end());
        args.push_back(in.string());

        std::vector<std::string> toStdout = args;
        toStdout.push_back("-");
        const Outcome out = run(toStdout);
        EXPECT_EQ(out.status, 0) << out.err;
        // Compared as a plain truth value, so that a mismatch does not print the bytes of two
        // BMPs.
        EXPECT_TRUE(out.out == reference) << label << ": standard output differs";

        std::vector<std::string> toFifo = args;
        toFifo.push_back(fifo.string());
        // Started before the program: opening the FIFO for writing waits for a reader, and run()
        // does not return before the program ends, so the other order would hang.
        FifoReader reader(fifo);
        const Outcome r = run(toFifo);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(reader.take() == reference) << label << ": the FIFO's reader got other bytes";
        EXPECT_TRUE(still_fifo(fifo)) << label;
    }
    // Whatever was spooled for the runs in bands has been removed.
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    // SetUp finds its folder by the same variable. Left set, it would put the folders of later
    // tests inside this one, which TearDown removes.
    unsetenv("TMPDIR");

    // Standard input and a FIFO as the input of decode and info.
    const Outcome fromStdin = run({"decode", "-", path("stdin.bmp").string()}, in);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(slurp(path("stdin.bmp")), reference);
    // The writer's open waits until the program opens the FIFO for reading, so it needs its own
    // thread while run() waits for the program.
    std::thread writer([&] { write_bytes(fifo, png); });
    const Outcome fromFifo = run({"decode", fifo.string(), path("fifo.bmp").string()});
    writer.join();
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(slurp(path("fifo.bmp")), reference);
    // info and check read the FIFO once: the plug-in and pngdib's own reading of the chunks
    // share its bytes (opened again, it would block for a writer that never comes).
    for (const char *command : {"info", "check"}) {
        std::thread feeder([&] { write_bytes(fifo, png); });
        const Outcome r = run({command, fifo.string()});
        feeder.join();
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        // rfind from position 0 finds a match only at the very start, so this tests that the
        // output begins with the path. The same form is used for prefixes further down.
        EXPECT_EQ(r.out.rfind(fifo.string(), 0), 0u) << command << ": " << r.out;
    }
    const Outcome info = run({"info", "--json", "-"}, in);
    EXPECT_EQ(info.status, 0) << info.err;
    Json top;
    ASSERT_TRUE(JsonReader(info.out).read(top)) << info.out;
    ASSERT_EQ(top["files"].items.size(), 1u) << info.out;
    const Json &doc = top["files"].items[0];
    EXPECT_EQ(doc["file"].text, "-");
    EXPECT_EQ(doc["height"].number, 29);
    // info's own reading of the chunks (where its texts come from) reads standard input too.
    const fs::path titled = fixture("titled.png",
                                    encode_png(random_image(3, 2, 8, 0, 1),
                                               {.beforeIdat = {text_chunk("Title", "piped")}}));
    Json withText;
    // The report on standard input must contain the text chunk too, not only the description that
    // comes from the plug-in.
    ASSERT_TRUE(JsonReader(run({"info", "--json", "-"}, titled).out).read(withText));
    ASSERT_EQ(withText["files"].items.size(), 1u);
    ASSERT_EQ(withText["files"].items[0]["texts"].items.size(), 1u);
    EXPECT_EQ(withText["files"].items[0]["texts"].items[0]["text"].text, "piped");
    // Something that is not a PNG on standard input is named as such.
    const Outcome text = run({"info", "-"}, path("reference.bmp"));
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("-: not a PNG file"), std::string::npos) << text.err;
}

// ---- interrupts ---------------------------------------------------------------------------

// A grey image of zeros, large enough that decoding it takes a while: its BMP is 256 MiB
// (written sparsely until the rows come), its PNG about 260 KB.
const std::vector<uint8_t> &large_png() {
    // Built on the first call and kept, as one test writes it to five files.
    static const std::vector<uint8_t> png = [] {
        const uint32_t side = 16384;
        // The raw image goes through zlib row by row, so its 256 MiB are never in memory at once.
        std::vector<uint8_t> zdata, out(1 << 16);
        const std::vector<uint8_t> row(side + 1, 0); // filter byte and samples
        z_stream z{};
        deflateInit(&z, 1);
        // One round more than there are rows: the last has no input and only tells zlib to finish
        // the stream.
        for (uint32_t y = 0; y <= side; ++y) {
            const bool last = y == side;
            // Some builds of zlib declare next_in without const. deflate only reads from it.
            z.next_in = last ? nullptr : const_cast<Bytef *>(row.data());
            z.avail_in = last ? 0 : static_cast<uInt>(row.size());
            // A full output buffer may mean that zlib holds more, so it is called again until some
            // room is left. After Z_FINISH that is the sign that the stream is complete.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                zdata.insert(zdata.end(), out.data(), out.data() + (out.size() - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return png_bytes({ihdr(side, side, 8, 0), make_chunk("IDAT", zdata), make_chunk("IEND", {})});
    }();
    return png;
}

// Called while the program creates and removes files. An error, such as a folder that is not there
// yet, ends the search and counts as nothing found, so the caller simply looks again later.
bool holds_temporary(const fs::path &folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(".part") != std::string::npos)
            return true;
    return false;
}

struct Interrupted {
    bool caught = false; // the signal came while a temporary file existed
    int status = 0;      // waitpid's
};

// Starts pngdib with `args` (TMPDIR set to `tmp`), waits until a temporary file appears in
// `watched`, and sends `signal`. A run that ends first is not caught.
Interrupted interrupt_run(const std::vector<std::string> &args, const fs::path &watched,
                          const fs::path &tmp, int signal) {
    // Everything the child needs is prepared before the fork. `argv` points into the strings of
    // `all`, which must not change or move from here on.
    std::vector<std::string> all = {kPngdib};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string tmpdir = tmp.string();
    Interrupted result;
    // fork and execv instead of std::system, so that `pid` is the program itself. With a shell in
    // between, the signal would go to the shell.
    const pid_t pid = fork();
    if (pid == 0) {
        // As from an interactive shell: signals neither blocked nor ignored.
        sigset_t none;
        // Blocked and ignored signals stay so across execv. A test started with SIGHUP ignored,
        // for instance, would otherwise pass that on, and the signal would do nothing.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            ::signal(sig, SIG_DFL);
        const int devnull = open("/dev/null", O_WRONLY);
        // Both outputs are discarded, since one of the cases sends a whole BMP to standard output.
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves out the clean-up of the test program, which
        // the child shares as a copy: exit handlers and unwritten output would otherwise run
        // twice. 127 is what shells return for a command they cannot run.
        _exit(127);
    }
    if (pid < 0)
        return result;
    for (;;) {
        // Checked first, so a run that has ended is returned as not caught, with its status, and
        // is not signalled.
        if (waitpid(pid, &result.status, WNOHANG) == pid)
            return result;
        if (holds_temporary(watched) || holds_temporary(tmp)) {
            // The process has not been waited for yet, so its id cannot have passed to another
            // one.
            result.caught = kill(pid, signal) == 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Waits for the end, so the caller looks at the folders after the program has finished its
    // clean-up.
    waitpid(pid, &result.status, 0);
    return result;
}

TEST_F(PngdibTest, AnInterruptLeavesNoTemporaryFile) {
    NEED_PNGDIB();
    const fs::path big = fixture("big.png", large_png());
    fs::create_directories(path("batch"));
    // Four images for two threads, so that some are in work and others still waiting when the
    // signal comes.
    for (int i = 0; i < 4; ++i)
        fixture("batch/big" + std::to_string(i) + ".png", large_png());
    fs::create_directories(path("tmp"));
    fs::create_directories(path("out"));

    const struct {
        const char *what;
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {"SIGINT during a decode", {"decode", big.string(), path("out/big.bmp").string()}, SIGINT},
        {"SIGHUP during a decode to standard output, in bands",
         {"decode", "--band", "1024", big.string(), "-"},
         SIGHUP},
        {"SIGTERM during a batch",
         {"batch", "-j", "2", "-o", path("out/batch").string(), path("batch").string()},
         SIGTERM},
    };
    for (const auto &c : cases) {
        // A machine fast enough to finish before the signal gets another try.
        Interrupted run;
        // Stops at the first run that was caught. After three that were not, the test fails,
        // because nothing has been shown.
        for (int attempt = 0; attempt < 3 && !run.caught; ++attempt)
            run = interrupt_run(c.args, path("out"), path("tmp"), c.signal);
        ASSERT_TRUE(run.caught) << c.what << ": pngdib finished before it could be interrupted";
        // The program has to end by the signal itself. One that cleaned up and then returned an
        // ordinary exit code would fail here.
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal)
            << c.what << ": status " << run.status;
        EXPECT_FALSE(holds_temporary(path("out"))) << c.what;
        EXPECT_TRUE(fs::is_empty(path("tmp"))) << c.what;
        // What a batch completed before the signal is complete.
        for (const auto &e : fs::recursive_directory_iterator(path("out")))
            if (e.is_regular_file()) {
                // File header, DIB header, 256 greys of 4 bytes, and one byte per pixel:
                // 268,436,534 bytes. The rows need no padding, as 16384 is a multiple of 4. An
                // unfinished BMP under its final name would differ in size only if it was cut, so
                // this is a check of length, not of content.
                EXPECT_EQ(fs::file_size(e.path()), 14 + 40 + 1024 + 16384ull * 16384) << e.path();
            }
    }

    // Without a race: a FIFO whose reader takes nothing holds pngdib in the copy of its
    // spool, well past the pipe's capacity, until the signal comes.
    const fs::path fifo = path("stalled");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 512 * 512 * 3 = 786,432 bytes of rows, while a pipe holds 64 KiB by default on Linux.
    const fs::path in = fixture("in.png", encode_png(random_image(512, 512, 8, 2, 6)));
    // Without O_NONBLOCK this open would wait for a writer that has not started. With the reader
    // in place, the program can open its end.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Several bands, so that the rows go through a spool in tmp. Its appearance there is what
    // releases the signal.
    const Interrupted stalled = interrupt_run({"decode", "--band", "16", in.string(), fifo.string()},
                                              path("out"), path("tmp"), SIGINT);
    // Closed only after the run: a FIFO without a reader would end the program by SIGPIPE or a
    // write error, not by the signal under test.
    close(reader);
    ASSERT_TRUE(stalled.caught);
    EXPECT_TRUE(WIFSIGNALED(stalled.status) && WTERMSIG(stalled.status) == SIGINT)
        << "status " << stalled.status;
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    // The clean-up must remove the program's own files and leave the output it was given.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

#endif

// ---- batch: what it prints, and each file once ------------------------------------------------

TEST_F(PngdibTest, BatchConvertsEachFileOnceAndQuietPrintsOnlyErrors) {
    NEED_PNGDIB();
    fs::create_directories(path("in/sub"));
    fixture("in/a.png", encode_png(random_image(5, 4, 8, 2, 1)));
    fixture("in/sub/b.png", encode_png(random_image(4, 5, 8, 0, 2)));

    // The folder twice, a file inside it under two spellings: two files, two conversions.
    const Outcome once = run({"batch", "-j", "1", "-o", path("out").string(), path("in").string(),
                              path("in/a.png").string(), path("in").string() + "/",
                              path("in/sub/../a.png").string()});
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(once.err, "");
    EXPECT_NE(once.out.find("2 converted, 0 failed"), std::string::npos) << once.out;
    EXPECT_NE(once.out.find("(1 thread)"), std::string::npos) << once.out;
    EXPECT_EQ(listing(path("out")), (std::vector<std::string>{"a.bmp", "sub/b.bmp"}));

    // The outputs exist from the run before. Without --no-clobber they are replaced.
    const Outcome two = run({"batch", "-j", "2", "-o", path("out").string(), path("in").string()});
    EXPECT_NE(two.out.find("(2 threads)"), std::string::npos) << two.out;

    // Quiet also drops the summary, so a run without errors prints nothing at all.
    const Outcome quiet = run({"batch", "--quiet", "-o", path("out").string(), path("in").string()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    // --no-clobber: every existing BMP left as it is, the files skipped, and no failure.
    const std::string before = slurp(path("out/a.bmp"));
    const Outcome kept = run({"batch", "-q", "-n", "-o", path("out").string(), path("in").string()});
    // Unlike decode, which fails with status 1 when its one output exists, a batch counts a
    // skipped file as no failure.
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(slurp(path("out/a.bmp")), before);
}

// ---- BMPs that keep the alpha ------------------------------------------------------------------


// The transparent colour of the pixel at (0, 0), as a tRNS chunk: so the key occurs.
Chunk trns_of_first_pixel(const Image &img) {
    // For grey and RGB images. All samples of the pixel come in one number, the first of them in
    // the highest bits, so the loop runs down to write them in file order.
    const uint64_t v = pixel_at(img, 0, 0);
    std::vector<uint8_t> d;
    const int samples = img.colorType == 2 ? 3 : 1;
    const unsigned bits = img.bitDepth;
    for (int s = samples - 1; s >= 0; --s) {
        // tRNS takes 16 bits per sample at every depth. At depth 8, a pixel of 0x123456 gives the
        // bytes 00 12 00 34 00 56.
        const uint64_t sample = v >> (s * bits) & ((uint64_t{1} << bits) - 1);
        d.push_back(static_cast<uint8_t>(sample >> 8));
        d.push_back(static_cast<uint8_t>(sample));
    }
    return make_chunk("tRNS", d);
}

// Alpha per palette entry, all different.
Chunk trns_of_palette(const Image &img) {
    // Counts down in steps of 37 and wraps at 256: 255, 218, 181 and so on, with entry 7 at 252.
    // As 37 is odd, no value repeats within 256 entries, so an alpha taken from the wrong entry
    // would show.
    std::vector<uint8_t> d;
    for (size_t i = 0; i < img.palette.size() / 3; ++i)
        d.push_back(static_cast<uint8_t>(255 - 37 * i));
    return make_chunk("tRNS", d);
}

TEST_F(PngdibBmpTest, AlphaReadsBackInPillowAsRgbaWithThePngsPixels) {
    NEED_PNGDIB();
    if (!python_with("PIL"))
        GTEST_SKIP() << "Pillow (python3-pil) is not installed for " << kPython;
    // Prints the format, mode and size as Pillow sees them, then whether all pixels agree. The
    // mode has to be RGBA, which shows that another reader finds the alpha in the BMP without
    // being told.
    const fs::path check = script("same.py", R"(import sys
from PIL import Image
bmp, png = Image.open(sys.argv[1]), Image.open(sys.argv[2])
print(bmp.format, bmp.mode, bmp.size)
a = list(bmp.getdata())
b = list(png.convert('RGBA').getdata())
print('same' if a == b else 'differ in %d pixels' % sum(x != y for x, y in zip(a, b)))
)");
    // Types 4 and 6 bring an alpha channel and need no option. The others get a tRNS chunk, and
    // are widened only because of --alpha.
    struct AlphaCase {
        uint8_t colorType, bitDepth;
        bool interlace, widen; // widen: a tRNS image decoded with --alpha
    } cases[] = {{6, 8, false, false},  {6, 16, false, false}, {4, 8, false, false},
                 {4, 16, false, false}, {6, 8, true, false},   {3, 8, false, true},
                 {3, 4, true, true},    {2, 8, false, true},   {0, 8, false, true}};
    for (const AlphaCase &c : cases) {
        // Names the case in any failure below, since all of them share one test.
        SCOPED_TRACE("colour type " + std::to_string(c.colorType) + ", depth " +
                     std::to_string(c.bitDepth));
        Image img = random_image(13, 11, c.bitDepth, c.colorType, 40 + c.colorType + c.bitDepth);
        EncodeOptions options;
        options.interlace = c.interlace;
        if (c.widen)
            options.beforeIdat = {c.colorType == 3 ? trns_of_palette(img) : trns_of_first_pixel(img)};
        const fs::path in = fixture("in.png", encode_png(img, options)), out = path("out.bmp");
        std::vector<std::string> args = {"decode", "--quiet", in.string(), out.string()};
        // Directly after "decode", where the options stand.
        if (c.widen)
            args.insert(args.begin() + 1, "--alpha");
        ASSERT_EQ(run(args).status, 0);
        const Outcome r = shell(quoted(kPython) + " " + quoted(check.string()) + " " +
                                quoted(out.string()) + " " + quoted(in.string()));
        // A status other than 0 means the script itself failed, for instance because Pillow could
        // not open the BMP. A difference in pixels shows in the output instead.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "BMP RGBA (13, 11)\nsame\n");
    }
}

// The colour of pixel (x, y) of a BMP's rows (top-down y) as blue, green, red.
uint32_t bmp_colour(const Bmp &bmp, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    // Looks a pixel up in the BMP as a viewer would, through the colour table where there is one,
    // so that a paletted BMP can be compared with one of 32 bits.
    const std::string h = as_string(bmp.headerBlock);
    const uint16_t bits = le16(h, 14);
    const size_t stride = (size_t{width} * bits + 31) / 32 * 4;
    // Rows are stored from the bottom up, so y = 0 is the last one.
    const uint8_t *row = bmp.rows.data() + (height - 1 - y) * stride;
    if (bits >= 24)
        return row[3 * x] | row[3 * x + 1] << 8 | uint32_t(row[3 * x + 2]) << 16;
    const unsigned perByte = 8 / bits;
    // The leftmost pixel is in the highest bits. At 4 bits per pixel, x = 2 is in byte 1 with a
    // shift of 8 - 4 * 1 = 4, and x = 3 in the same byte with a shift of 0.
    const unsigned index = row[x / perByte] >> (8 - bits * (x % perByte + 1)) & ((1u << bits) - 1);
    // The table follows the header, whose first field is its own size: with 40 bytes, entry 5 is
    // at 40 + 20 = 60. The mask drops the fourth byte, which is not part of the colour.
    return le32(h, le32(h, 0) + 4 * index) & 0xFFFFFF;
}

TEST_F(PngdibBmpTest, AlphaOptionWidensTransparencyAndTheDefaultKeepsThePalette) {
    NEED_PNGDIB();
    // Types 4 and 6 are missing because PNG does not allow tRNS with an alpha channel.
    const Case cases[] = {{0, 1, false},  {0, 2, false}, {0, 4, false},  {0, 8, false},
                          {0, 16, false}, {2, 8, false}, {2, 16, false}, {3, 1, false},
                          {3, 2, false},  {3, 4, false}, {3, 8, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.colorType) + ", depth " +
                     std::to_string(c.bitDepth));
        Image img = random_image(9, 7, c.bitDepth, c.colorType, 3 * c.colorType + c.bitDepth);
        EncodeOptions options;
        options.interlace = c.interlace;
        const Chunk trns = c.colorType == 3 ? trns_of_palette(img) : trns_of_first_pixel(img);
        options.beforeIdat = {trns};
        const fs::path in = fixture("in.png", encode_png(img, options));
        // The same PNG decoded twice, with and without --alpha. The plain BMP then serves as the
        // reference for the colours of the other.
        ASSERT_EQ(run({"decode", "--quiet", in.string(), path("plain.bmp").string()}).status, 0);
        ASSERT_EQ(run({"decode", "--quiet", "--alpha", in.string(), path("alpha.bmp").string()}).status,
                  0);
        Bmp plain, alpha;
        ASSERT_TRUE(parse_bmp(slurp(path("plain.bmp")), plain));
        ASSERT_TRUE(parse_bmp(slurp(path("alpha.bmp")), alpha));
        // By default the BMP stays what the plug-in delivers: no alpha, a 40-byte header.
        EXPECT_EQ(le32(as_string(plain.headerBlock), 0), 40u);
        EXPECT_EQ(le16(as_string(alpha.headerBlock), 14), 32u);
        EXPECT_EQ(le32(as_string(alpha.headerBlock), 52), 0xFF000000u) << "alpha mask";
        // Each pixel keeps its colour and takes its alpha from tRNS. A 16-bit key is matched
        // on the high byte of each sample, the byte the BMP keeps.
        const uint64_t key = pixel_at(img, 0, 0);
        // One 0xFF00 for each 16-bit sample, three for RGB and one for grey. With a grey key of
        // 0x1234, a pixel of 0x12FF counts as transparent too, because both have the high byte
        // 0x12.
        const uint64_t highBytes = c.colorType == 2 ? 0xFF00FF00FF00u : 0xFF00u;
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) {
                // Four bytes per pixel need no padding, so the stride is simply the width times 4.
                const uint8_t *p = alpha.rows.data() + (img.height - 1 - y) * img.width * 4 + 4 * x;
                const uint32_t bgr = p[0] | p[1] << 8 | uint32_t(p[2]) << 16;
                // Fatal, so that one wrong case does not report every pixel.
                ASSERT_EQ(bgr, bmp_colour(plain, img.width, img.height, x, y)) << x << "," << y;
                const uint64_t v = pixel_at(img, x, y);
                // Opaque unless tRNS says otherwise. For a palette the pixel's value is the index
                // into the chunk's data, and an index past its end stays opaque. For the other
                // types the key, which is the first pixel, makes alpha 0, so each such image has
                // at least one transparent pixel.
                unsigned expected = 255;
                if (c.colorType == 3)
                    expected = v < trns.data.size() ? trns.data[v] : 255;
                else if (c.bitDepth == 16)
                    expected = (v & highBytes) == (key & highBytes) ? 0 : 255;
                else
                    expected = v == key ? 0 : 255;
                ASSERT_EQ(p[3], expected) << x << "," << y;
            }
    }
    // Without tRNS, --alpha changes nothing.
    const fs::path plainPng = fixture("rgb.png", encode_png(random_image(5, 4, 8, 2, 9)));
    ASSERT_EQ(run({"decode", plainPng.string(), path("a.bmp").string()}).status, 0);
    ASSERT_EQ(run({"decode", "--alpha", plainPng.string(), path("b.bmp").string()}).status, 0);
    EXPECT_EQ(slurp(path("a.bmp")), slurp(path("b.bmp")));

    // batch --alpha widens as decode --alpha does.
    const Image pal = random_image(6, 3, 4, 3, 12);
    const fs::path palPng = fixture("pal.png",
                                    encode_png(pal, {.beforeIdat = {trns_of_palette(pal)}}));
    ASSERT_EQ(run({"decode", "--alpha", palPng.string(), path("pal.bmp").string()}).status, 0);
    // With a single file named, the output takes its name and goes directly into the folder:
    // out/pal.bmp.
    ASSERT_EQ(run({"batch", "--quiet", "--alpha", "-o", path("out").string(), palPng.string()}).status,
              0);
    EXPECT_EQ(slurp(path("out/pal.bmp")), slurp(path("pal.bmp")));
    // And so does decode --alpha of standard input, whose tRNS pngdib reads itself.
    ASSERT_EQ(run({"decode", "--alpha", "-", path("piped.bmp").string()}, palPng).status, 0);
    EXPECT_EQ(slurp(path("piped.bmp")), slurp(path("pal.bmp")));
}

// ---- info of several files, read for people ----------------------------------------------------

Chunk itxt_chunk(const std::string &keyword, bool compressed, const std::string &language,
                 const std::string &translated, const std::string &text) {
    // The order in the chunk: keyword, zero, compression flag, method 0, language, zero,
    // translated keyword, zero, text. Language and translated keyword may be empty, but their
    // zeros must be there.
    std::vector<uint8_t> d(keyword.begin(), keyword.end());
    d.insert(d.end(), {0, static_cast<uint8_t>(compressed), 0});
    d.insert(d.end(), language.begin(), language.end());
    d.push_back(0);
    d.insert(d.end(), translated.begin(), translated.end());
    d.push_back(0);
    std::vector<uint8_t> body(text.begin(), text.end());
    // Only the text is compressed. The fields before it stay readable.
    if (compressed)
        body = zlib_compress(body, 9);
    d.insert(d.end(), body.begin(), body.end());
    return make_chunk("iTXt", d);
}

TEST_F(PngdibTest, InfoDescribesEveryFileNamedAndReadsItsMetadata) {
    NEED_PNGDIB();
    EncodeOptions options;
    // cHRM of sRGB, sBIT 5/6/5, pHYs without a unit, Latin-1 text, both kinds of iTXt.
    std::vector<uint8_t> chrm;
    // White, red, green and blue, each as x and y times 100,000: 31270 is shown as 0.31270.
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        append_be32(chrm, v);
    // 0xFC is the u with two dots in Latin-1, which has to come out as 0xC3 0xBC in UTF-8, while
    // the iTXt text is UTF-8 already. Its literal is split before the "e", because a hexadecimal
    // escape would take that letter as another digit.
    options.beforeIdat = {make_chunk("cHRM", chrm), make_chunk("sBIT", {5, 6, 5}),
                          phys_chunk(3, 2, 0), text_chunk("Place", "Z\xFCrich"),
                          itxt_chunk("Title", false, "de", "Titel",
                                     "Gr\xC3\xBC\xC3\x9F"
                                     "e")};
    options.afterIdat = {itxt_chunk("Description", true, "en-GB", "", "colour wheel")};
    const fs::path a = fixture("a.png", encode_png(random_image(6, 5, 8, 2, 1), options));
    const fs::path b = fixture("b.png", encode_png(random_image(3, 2, 1, 0, 2)));
    const std::string missing = path("missing.png").string();

    // The missing file stands between two good ones, so this also shows that reading goes on after
    // a failure.
    const Outcome text = run({"info", a.string(), missing, b.string()});
    EXPECT_EQ(text.status, 1) << "a file could not be read";
    EXPECT_NE(text.err.find(missing + ": no such file"), std::string::npos) << text.err;
    for (const std::string &shown :
         std::vector<std::string>{a.string() + "\n", b.string() + "\n", "6 x 5 pixels", "3 x 2 pixels",
                                  "white 0.31270,0.32900  red 0.64000,0.33000  green 0.30000,0.60000  blue "
                                  "0.15000,0.06000",
                                  "significant bits  red 5, green 6, blue 5",
                                  "pixel aspect ratio 3:2 (no unit given)",
                                  "tEXt \"Place\": \"Z\xC3\xBCrich\"",
                                  "iTXt \"Title\" [de, \"Titel\"]: \"Gr\xC3\xBC\xC3\x9F"
                                  "e\"",
                                  "iTXt \"Description\" [en-GB] (compressed): \"colour wheel\""})
        EXPECT_NE(text.out.find(shown), std::string::npos) << shown << " not in\n" << text.out;

    const Outcome json = run({"info", "--json", a.string(), missing, b.string()});
    // The status reports the failure, but the output still has to be one complete document, with
    // the missing file under "errors" and the others under "files".
    EXPECT_EQ(json.status, 1);
    Json top;
    ASSERT_TRUE(JsonReader(json.out).read(top)) << json.out;
    ASSERT_EQ(top["files"].items.size(), 2u);
    ASSERT_EQ(top["errors"].items.size(), 1u);
    EXPECT_EQ(top["errors"].items[0]["file"].text, missing);
    const Json &first = top["files"].items[0];
    EXPECT_EQ(first["file"].text, a.string());
    EXPECT_EQ(top["files"].items[1]["file"].text, b.string());
    EXPECT_NEAR(first["chromaticities"]["green"]["y"].number, 0.6, 1e-9);
    EXPECT_EQ(first["significantBits"]["green"].number, 6);
    EXPECT_EQ(first["physical"]["unit"].text, "none");
    // An aspect ratio of 3:2 says nothing about size, so no density may be derived from it. A
    // field left out and one set to null both read as Null here.
    EXPECT_EQ(first["physical"]["xDpi"].kind, Json::Null) << "no dpi without a unit";
    // The texts are listed in file order: the two before the image data, then the one after it.
    ASSERT_EQ(first["texts"].items.size(), 3u);
    const Json &title = first["texts"].items[1];
    EXPECT_EQ(title["chunk"].text, "iTXt");
    EXPECT_EQ(title["language"].text, "de");
    EXPECT_EQ(title["translatedKeyword"].text, "Titel");
    EXPECT_FALSE(title["compressed"].boolean);
    EXPECT_TRUE(first["texts"].items[2]["compressed"].boolean);
    EXPECT_EQ(first["texts"].items[2]["text"].text, "colour wheel");
    EXPECT_EQ(first["texts"].items[0]["text"].text, "Z\xC3\xBCrich");

    // The palette on request.
    Image pal = random_image(4, 4, 2, 3, 5);
    // A tRNS of one byte gives entry 0 an alpha of 7, a value easily found in the listing.
    const fs::path p = fixture("p.png", encode_png(pal, {.beforeIdat = {make_chunk("tRNS", {7})}}));
    const Outcome listed = run({"info", "--palette", p.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    char entry[64];
    std::snprintf(entry, sizeof entry, "    0  #%02X%02X%02X  alpha 7\n", pal.palette[0],
                  pal.palette[1], pal.palette[2]);
    EXPECT_NE(listed.out.find(entry), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("palette (" + std::to_string(pal.palette.size() / 3) + " entries)"),
              std::string::npos);
    EXPECT_EQ(run({"info", p.string()}).out.find("alpha 7"), std::string::npos)
        << "no palette listing without --palette";
}

TEST_F(PngdibBmpTest, JsonOfEveryConformanceFileMatchesTheDocumentedSchemas) {
    NEED_PNGDIB();
    if (!python_with("jsonschema"))
        GTEST_SKIP() << "python3-jsonschema is not installed for " << kPython;
    std::vector<std::string> files;
    // Valid and invalid files together, so that the entries for failures have to fit the schema as
    // well.
    for (const fs::path &file : suite_files(SuiteFiles::All))
        files.push_back(file.string());
    // Checks the schema itself first. A mistake in it could otherwise accept any document.
    const fs::path validate = script("validate.py", R"(import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
doc = json.load(open(sys.argv[2], encoding='utf-8'))
jsonschema.Draft202012Validator(schema).validate(doc)
print(len(doc['files']), 'files valid')
)");
    const fs::path docs = kDocsDir;
    for (const char *command : {"info", "check"}) {
        std::vector<std::string> args = {command, "--json"};
        args.insert(args.end(), files.begin(), files.end());
        const Outcome r = run(args);
        // Invalid files are among the arguments, so both commands must return 1 and still print a
        // whole document.
        EXPECT_EQ(r.status, 1) << command << ": the invalid files fail";
        write_bytes(path("out.json"), std::vector<uint8_t>(r.out.begin(), r.out.end()));
        const fs::path schema = docs / (std::string("pngdib-") + command + ".schema.json");
        const Outcome v = shell(quoted(kPython) + " " + quoted(validate.string()) + " " +
                                quoted(schema.string()) + " " + quoted(path("out.json").string()));
        EXPECT_EQ(v.status, 0) << command << ": " << v.err;
        Json doc;
        ASSERT_TRUE(JsonReader(r.out).read(doc));
        // Files described and files with errors add up to the files named, so none has been
        // dropped.
        const size_t described = doc["files"].items.size() + doc["errors"].items.size();
        EXPECT_EQ(described, files.size()) << command << ": every file is in the document";
    }
}

TEST_F(PngdibTest, InfoInflatesCompressedTextOnlyAsFarAsItsLimit) {
    NEED_PNGDIB();
    // A few kilobytes of zTXt that claim 5 MiB of text: the text stops at 4 MiB, and says so.
    const fs::path in =
        fixture("bomb.png",
                encode_png(random_image(2, 2, 8, 0, 1),
                           {.beforeIdat = {ztxt_chunk("Comment", std::string(5u << 20, 'z'))}}));
    // Makes sure that the fixture is what the test needs: a small file with a large text inside.
    ASSERT_LT(fs::file_size(in), 64u << 10);
    const Outcome r = run({"info", "--json", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text entry, found without parsing megabytes of JSON.
    const std::string head = "\"keyword\": \"Comment\",\n          \"text\": \"";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
    // The text consists of one letter and needs no escapes, so the next quote ends it.
    const size_t from = at + head.size(), end = r.out.find('"', from);
    EXPECT_EQ(end - from, 4u << 20);
    // The first character that is not a z is the closing quote, so nothing else got into the text.
    EXPECT_EQ(r.out.find_first_not_of('z', from), end);
    // Searched from the end of the text on, so the note belongs to this entry or comes after it.
    EXPECT_NE(r.out.find("\"problem\": \"cut after 4194304 bytes\"", end), std::string::npos);
}

// ---- check ------------------------------------------------------------------------------------

TEST_F(PngdibTest, CheckPassesEveryValidConformanceFileAndFailsEveryInvalidOne) {
    NEED_PNGDIB();
    std::vector<std::string> valid, invalid;
    for (const fs::path &file : suite_files(SuiteFiles::Decodable))
        valid.push_back(file.string());
    for (const fs::path &file : suite_files(SuiteFiles::Broken))
        invalid.push_back(file.string());

    // The valid files alone first: only a run without any invalid file can show that the status is
    // 0.
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), valid.begin(), valid.end());
    const Outcome ok = run(args);
    EXPECT_EQ(ok.status, 0) << ok.out;
    // One line per file, in the order named: the verdict of each.
    std::vector<std::string> all = valid;
    all.insert(all.end(), invalid.begin(), invalid.end());
    args = {"check"};
    args.insert(args.end(), all.begin(), all.end());
    const Outcome both = run(args);
    EXPECT_EQ(both.status, 1) << "some files are invalid";
    std::map<std::string, bool> passed;
    std::vector<std::string> order;
    // Each line is a path, a colon and a verdict. `colon` is where ".png: " starts, so 4 more
    // characters complete the path and 6 lead to the verdict: in "a.png: OK (" it is 1, the path
    // is 5 long and the verdict starts at 7.
    for (size_t at = 0; at < both.out.size();) {
        const size_t end = both.out.find('\n', at);
        const std::string line = both.out.substr(at, end - at);
        // A last line without a line break ends the loop too.
        at = end == std::string::npos ? both.out.size() : end + 1;
        const size_t colon = line.find(".png: ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string file = line.substr(0, colon + 4);
        order.push_back(file);
        passed[file] = line.compare(colon + 6, 4, "OK (") == 0;
    }
    // Checked before the verdicts, because looking up a missing file in the map gives false, which
    // for an invalid file would look like the right answer.
    EXPECT_EQ(order, all);
    for (const std::string &f : valid)
        EXPECT_TRUE(passed[f]) << f << "\n" << both.out;
    for (const std::string &f : invalid)
        EXPECT_FALSE(passed[f]) << f;

    // Debian's pngcheck agrees, file by file, but for one: it rejects the tIME year 1970
    // of cm7n0g04, which PNG allows (the year is any 16-bit number).
    if (shell("command -v pngcheck").status != 0)
        GTEST_SKIP() << "pngcheck is not installed";
    for (const std::string &f : all) {
        if (fs::path(f).filename() == "cm7n0g04.png")
            continue;
        // A second opinion on the verdicts, so that the test does not rest on the sorting of the
        // files alone.
        const bool theirs = shell("pngcheck -q " + quoted(f)).status == 0;
        EXPECT_EQ(passed[f], theirs) << f;
    }
}

// A well-formed image whose image data is `zdata`, for damage inside the stream.
std::vector<uint8_t> with_image_data(const Image &img, const std::vector<uint8_t> &zdata,
                                     std::vector<Chunk> extra = {}) {
    // The damage is in the zlib stream only. The chunks around it are put together as in any valid
    // file, so check gets past them and has to find the problem in the image data.
    std::vector<Chunk> chunks = {ihdr(img.width, img.height, img.bitDepth, img.colorType)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(make_chunk("IDAT", zdata));
    chunks.push_back(make_chunk("IEND", {}));
    return png_bytes(chunks);
}

TEST_F(PngdibTest, CheckNamesTheFirstProblemAndWhereItIs) {
    NEED_PNGDIB();
    const Image img = random_image(10, 40, 8, 0, 4); // rows of 11 filtered bytes
    const std::vector<uint8_t> stream = filtered_stream(img, {});
    const std::vector<uint8_t> zdata = zlib_compress(stream, 6);
    std::vector<uint8_t> wrongAdler = zdata;
    // The last four bytes of a zlib stream are its Adler-32 checksum. One bit changed there leaves
    // every row intact, so only the checksum can be at fault.
    wrongAdler.back() ^= 1;
    const std::vector<uint8_t> tenRows =
        zlib_compress(std::vector<uint8_t>(stream.begin(), stream.begin() + 10 * 11), 6);
    std::vector<uint8_t> withJunk = zdata;
    // Data after the end of the stream leaves the image whole, so the verdict has to stay OK.
    withJunk.insert(withJunk.end(), {'j', 'u', 'n', 'k'});
    const std::vector<uint8_t> good = encode_png(img);
    // Level 0 stores the text without making it smaller, so the chunk is more than 9000 bytes long
    // and a cut at 5000 is certain to fall inside. It starts at 33 after the signature of 8 bytes
    // and IHDR with 12 + 13.
    std::vector<uint8_t> withZtxt =
        encode_png(img, {.beforeIdat = {ztxt_chunk("Comment", std::string(9000, 'z'), 0)}});
    withZtxt.resize(5000); // inside the zTXt chunk, which starts at byte 33
    Chunk badText = text_chunk("Title", "x");
    badText.badCrc = true;
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    const std::vector<uint8_t> noEnd(good.begin(), good.end() - 12);
    const Image pal = random_image(4, 4, 4, 3, 8);
    std::vector<Chunk> paletteLate = png_chunks(pal, {});
    std::swap(paletteLate[1], paletteLate[2]); // PLTE after IDAT

    // `problem` is the beginning of the expected message. The comparison stops there, so a case
    // can leave out details such as the exact row where a cut stream ends.
    struct Damage {
        const char *name;
        std::vector<uint8_t> png;
        std::string problem; // "" for OK
    } cases[] = {
        {"good", good, ""},
        {"junk after the stream", with_image_data(img, withJunk), ""},
        {"depth 3",
         png_bytes(
             {ihdr(4, 4, 3, 0), make_chunk("IDAT", zlib_compress({0}, 6)), make_chunk("IEND", {})}),
         "IHDR: bit depth 3 is not allowed for greyscale (only 1, 2, 4, 8, 16)"},
        {"width 0", png_bytes({ihdr(0, 4, 8, 0), make_chunk("IEND", {})}),
         "IHDR: width 0 is not allowed (1 to 2,147,483,647)"},
        {"interlace 2", png_bytes({ihdr(4, 4, 8, 0, 2), make_chunk("IEND", {})}),
         "IHDR: interlace method 2 is neither 0 (none) nor 1 (Adam7)"},
        {"cut in zTXt", withZtxt,
         "the file ends inside the zTXt chunk at byte 5,000 (the chunk starts at byte 33"},
        {"bad CRC", encode_png(img, {.beforeIdat = {badText}}),
         "the tEXt chunk at byte 33 has a wrong CRC"},
        {"ten rows", with_image_data(img, tenRows),
         "the image data ends after row 10 of 40 (its zlib stream is complete, but short)"},
        {"stream cut",
         with_image_data(img, std::vector<uint8_t>(zdata.begin(), zdata.begin() + zdata.size() / 2)),
         "the image data ends after row "},
        {"Adler-32", with_image_data(img, wrongAdler), "the image data's Adler-32 checksum is wrong"},
        {"filter 7", encode_png(img, {.filters = {0, 0, 7}}), "row 3 of 40 has filter type 7"},
        {"no IEND", noEnd,
         "the file ends at byte " + grouped(noEnd.size()) +
             ", after the IDAT chunk, without an "
             "IEND chunk"},
        {"after IEND", trailing, "3 bytes follow the IEND chunk"},
        {"PLTE late", png_bytes(paletteLate),
         "an indexed-colour image needs a PLTE chunk before the image data"},
    };
    for (const Damage &d : cases) {
        // Each case is a file named after it. good.png is used again after the loop.
        const fs::path f = fixture(std::string(d.name) + ".png", d.png);
        const Outcome r = run({"check", f.string()});
        if (d.problem.empty()) {
            EXPECT_EQ(r.status, 0) << d.name << ": " << r.out;
            EXPECT_EQ(r.out.rfind(f.string() + ": OK (", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << d.name;
            // The verdict has to start right after the path, so the expected problem must be the
            // first one named, not just one of several.
            EXPECT_EQ(r.out.rfind(f.string() + ": " + d.problem, 0), 0u) << d.name << ": " << r.out;
        }
        // The same verdict for the file on standard input.
        const Outcome piped = run({"check", "-"}, f);
        EXPECT_EQ(piped.status, r.status) << d.name;
        EXPECT_EQ(piped.out.rfind("-: " + (d.problem.empty() ? "OK (" : d.problem), 0), 0u)
            << d.name << ": " << piped.out;
    }

    // -v: every chunk with its offset, length and CRC verdict, then the verdict line.
    const fs::path bad = fixture("crc.png", encode_png(img, {.beforeIdat = {badText}}));
    // The second file is the one the loop wrote for the case "good".
    const Outcome verbose = run({"check", "-v", bad.string(), path("good.png").string()});
    EXPECT_EQ(verbose.status, 1) << "one of two files failed";
    // tEXt has 7 data bytes: five for "Title", the zero and the "x". IEND takes the last 12 bytes,
    // so its offset follows from the size. That size is of good.png, the file without the text
    // chunk.
    for (const std::string &shown :
         {std::string("  IHDR at byte 8, 13 data bytes, CRC ok\n"),
          std::string("  tEXt at byte 33, 7 data bytes, CRC wrong\n"),
          "  IEND at byte " + grouped(good.size() - 12) + ", 0 data bytes, CRC ok\n",
          path("good.png").string() + ": OK (10 x 40, 8-bit greyscale"})
        EXPECT_NE(verbose.out.find(shown), std::string::npos) << shown << " not in\n"
                                                              << verbose.out;

    const Outcome json = run({"check", "--json", bad.string()});
    Json doc;
    ASSERT_TRUE(JsonReader(json.out).read(doc)) << json.out;
    const Json &file = doc["files"].items.at(0);
    EXPECT_FALSE(file["ok"].boolean);
    EXPECT_EQ(file["problem"].text.rfind("the tEXt chunk at byte 33 has a wrong CRC", 0), 0u);
    // Chunk 0 is IHDR, so the damaged text is number 1.
    EXPECT_EQ(file["chunks"].items.at(1)["crc"].text, "wrong");
    EXPECT_EQ(file["chunks"].items.at(1)["offset"].number, 33);
}

// ---- decode of damaged files ------------------------------------------------------------------

TEST_F(PngdibTest, DecodeOfAnInvalidHeaderOrACutFileSaysWhereAndWritesNothing) {
    NEED_PNGDIB();
    const Image img = random_image(10, 40, 8, 0, 4);
    std::vector<uint8_t> cut =
        encode_png(img, {.beforeIdat = {ztxt_chunk("Comment", std::string(9000, 'z'), 0)}});
    // Ends before any image data, so there is not a single row to decode.
    cut.resize(5000);
    const fs::path cutFile = fixture("cut.png", cut);
    const fs::path depth3 = fixture("depth3.png",
                                    png_bytes({ihdr(4, 4, 3, 0),
                                               make_chunk("IDAT", zlib_compress({0, 0, 0, 0}, 6)),
                                               make_chunk("IEND", {})}));
    const std::pair<fs::path, std::string> cases[] =
        {{cutFile, "the file ends inside the zTXt chunk at byte 5,000"},
         {depth3, "IHDR: bit depth 3 is not allowed for greyscale"}};
    for (const auto &[in, message] : cases) {
        // --keep-partial is given on purpose: even then no file may appear when no row was
        // decoded.
        const Outcome r = run({"decode", "--keep-partial", in.string(), path("out.bmp").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(in.string() + ": " + message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.bmp"))) << "no rows decoded, nothing to keep";
    }
}

TEST_F(PngdibTest, DamagedImageDataFailsTheDecodeUnlessThePartialRowsAreKept) {
    NEED_PNGDIB();
    const Image img = random_image(10, 40, 8, 0, 4);
    const std::vector<uint8_t> zdata = zlib_compress(filtered_stream(img, {}), 6);
    // The PNG's chunks are whole and only its zlib stream stops half-way, so some rows can be
    // decoded and the others cannot.
    const std::vector<uint8_t> png =
        with_image_data(img, std::vector<uint8_t>(zdata.begin(), zdata.begin() + zdata.size() / 2));
    {
        // Asks the plug-in directly first, in the order a host uses: init, the DIB header, open,
        // then the rows. If it returns success for data that ends early, pngdib has no failure to
        // report and the test does not apply.
        PluginImage direct(png);
        ASSERT_EQ(direct.init(), STATUS_OK);
        ASSERT_EQ(direct.build_dib(), STATUS_OK);
        ASSERT_EQ(direct.open(), STATUS_OK);
        // Rows of 10 bytes are padded to 12, and there are 40 of them.
        std::vector<uint8_t> rows(12 * 40);
        if (KXDLread_rows(direct.handle(), rows.data(), 40, 12, 0, nullptr) == STATUS_OK)
            GTEST_SKIP() << "this plug-in does not report image data that ends early";
    }
    const fs::path in = fixture("cut.png", png);
    // Bands of 7 rows, so that some have been decoded, and perhaps written, before the failure.
    const Outcome r = run({"decode", "--band", "7", in.string(), path("out.bmp").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(in.string() + ": the image data ends after row "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    // Neither the output nor a temporary file is left, only the input.
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"cut.png"});
    // From standard input, the same place named.
    const Outcome piped = run({"decode", "-", path("out.bmp").string()}, in);
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("-: the image data ends after row "), std::string::npos) << piped.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"cut.png"});

    // Kept: the rows that decoded, the others black, and still a failure.
    const Outcome kept = run({"decode", "--keep-partial", in.string(), path("out.bmp").string()});
    // The status stays 1 with a file written, so a script can tell a partial image from a whole
    // one.
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("holds the rows that decoded"), std::string::npos) << kept.err;
    Bmp bmp;
    ASSERT_TRUE(parse_bmp(slurp(path("out.bmp")), bmp));
    // The same picture undamaged, as the reference for the rows that could be decoded. The lambda
    // is there because the result comes back through a reference, while `full` is const.
    const ExpectedDib full = [&] {
        ExpectedDib e;
        std::string why;
        EXPECT_TRUE(oracle_decode(encode_png(img), e, why)) << why;
        return e;
    }();
    // The image's first row is the BMP's last.
    const size_t stride = 12;
    // Compares only this row, since which row the data ends at depends on how the picture was
    // compressed.
    EXPECT_TRUE(std::equal(bmp.rows.end() - stride, bmp.rows.end(), full.rows.end() - stride));

    // batch: a failure, named in the summary, and no BMP; quiet, no summary, only the error.
    const Outcome batch = run({"batch", "-o", path("bmps").string(), in.string()});
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.out.find("0 converted, 1 failed"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("failed: " + in.string()), std::string::npos) << batch.out;
    // listing() throws for a folder that does not exist, so the batch must have made the folder
    // although nothing was converted.
    EXPECT_TRUE(listing(path("bmps")).empty());
    const Outcome quiet = run({"batch", "--quiet", "-o", path("bmps").string(), in.string()});
    EXPECT_EQ(quiet.status, 1);
    // Quiet silences the summary, but the error has to reach standard error.
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find(in.string() + ": "), std::string::npos) << quiet.err;
}

// ---- the program --------------------------------------------------------------------------

TEST_F(PngdibTest, MissingPluginIsAClearError) {
    NEED_PNGDIB();
    const fs::path in = fixture("in.png", encode_png(random_image(2, 2, 8, 0, 1)));
    const std::string missing = path("nowhere/libkxpng.so").string();
    // --plugin is accepted before the command and after its arguments, and both have to lead to
    // the same error.
    for (const auto &args : {std::vector<std::string>{"--plugin", missing, "info", in.string()},
                             std::vector<std::string>{"decode", in.string(), path("o.bmp").string(),
                                                      "--plugin", missing}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot load the plug-in " + missing), std::string::npos) << r.err;
    }
    // A file that is not a library at all.
    const Outcome r = run({"--plugin", in.string(), "info", in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load the plug-in"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("o.bmp")));
}

TEST_F(PngdibTest, HelpAndUsageErrors) {
    NEED_PNGDIB();
    for (const auto &args : {std::vector<std::string>{"--help"},
                             {"decode", "--help"},
                             {"info", "--help"},
                             {"check", "--help"},
                             {"batch", "--help"}}) {
        // Help that was asked for is a success and goes to standard output. The hint after a
        // mistake goes to standard error, as tested below.
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.rfind("Usage: pngdib", 0), 0u) << r.out;
    }
    // None of the files named here exist. Status 2, not the 1 of a missing file, shows that the
    // command line is checked before any file is opened.
    for (const auto &args : {std::vector<std::string>{},
                             {"frobnicate"},
                             {"decode", "in.png"},
                             {"decode", "--band", "0", "a.png", "b.bmp"},
                             {"decode", "--band", "x", "a.png", "b.bmp"},
                             {"info", "--colour", "a.png"},
                             {"info"},
                             {"check"},
                             {"check", "--colour", "a.png"},
                             {"batch", "a.png"},
                             {"batch", "--out", "dir"},
                             {"batch", "-j", "0", "-o", "d", "a"},
                             {"--plugin"}}) {
        const Outcome r = run(args);
        // back() must not be called on an empty vector, which is the first case.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(nothing)" : args.back());
        EXPECT_NE(r.err.find("Try 'pngdib"), std::string::npos) << r.err;
    }
}

TEST_F(PngdibTest, VersionIsTheReleaseAndNamesThePluginsText) {
    NEED_PNGDIB();
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The version must be the one the tests were built with, alone on the first line.
    EXPECT_EQ(r.out.rfind(std::string("pngdib ") + KXPNG_VERSION_STRING + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(": PNG File Reader V1.0"), std::string::npos) << r.out;
}

} // namespace
} // namespace kxtest
