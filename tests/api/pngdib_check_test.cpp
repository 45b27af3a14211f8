// `pngdib check` on the values pngcheck checks, the warnings that leave a file OK, what -q and
// -v print, and which of several problems a message names: the one that explains the file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "pngdib_harness.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

std::vector<uint8_t> be32_bytes(uint32_t v) {
    std::vector<uint8_t> out;
    append_be32(out, v);
    return out;
}

std::vector<uint8_t> bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A 4 x 4 image of the colour type and depth with `extra` before its image data.
std::vector<uint8_t> with_chunks(std::vector<Chunk> extra, uint8_t colorType = 0,
                                 uint8_t bitDepth = 8) {
    return encode_png(random_image(4, 4, bitDepth, colorType, 11), {.beforeIdat = std::move(extra)});
}

TEST_F(PngdibTest, CheckFailsTheValuesPngcheckFails) {
    NEED_PNGDIB();
    std::vector<uint8_t> phys = be32_bytes(1);
    append_be32(phys, 1);
    phys.push_back(7);
    auto iccp_named = [](const std::string &name) {
        std::vector<uint8_t> d = bytes(name);
        d.insert(d.end(), {0, 0});
        const std::vector<uint8_t> profile = zlib_compress(std::vector<uint8_t>(200, 'p'), 9);
        d.insert(d.end(), profile.begin(), profile.end());
        return make_chunk("iCCP", d);
    };
    // A palette of 2 entries (the fixture's palette is replaced), indices 0 and 1.
    Image pal = random_image(4, 4, 8, 3, 3);
    pal.palette = {0, 0, 0, 255, 255, 255};
    for (auto &row : pal.rows)
        for (uint8_t &i : row)
            i &= 1;
    Image beyond = pal;
    beyond.rows[2][3] = 5;

    const struct {
        const char *name;
        std::vector<uint8_t> png;
        std::string problem;
    } cases[] = {
        {"gamma 0", with_chunks({make_chunk("gAMA", be32_bytes(0))}),
         "the gAMA chunk at byte 33 gives gamma 0, which PNG does not allow"},
        {"unit 7", with_chunks({make_chunk("pHYs", phys)}),
         "the pHYs chunk at byte 33 gives unit 7; PNG has 0 (none) and 1 (metre)"},
        {"intent 9", with_chunks({make_chunk("sRGB", {9})}),
         "the sRGB chunk at byte 33 gives rendering intent 9; PNG has 0 to 3"},
        {"leading space", with_chunks({text_chunk(" Title", "x")}),
         "the tEXt chunk at byte 33: its keyword starts with a space"},
        {"trailing space", with_chunks({ztxt_chunk("Title ", "x")}),
         "the zTXt chunk at byte 33: its keyword ends with a space"},
        {"two spaces", with_chunks({text_chunk("Ti  tle", "x")}),
         "the tEXt chunk at byte 33: its keyword has two spaces together"},
        {"80 characters", with_chunks({text_chunk(std::string(80, 'K'), "x")}),
         "the tEXt chunk at byte 33: its keyword is longer than 79 characters"},
        {"empty keyword", with_chunks({text_chunk("", "x")}),
         "the tEXt chunk at byte 33: its keyword is empty"},
        {"control character", with_chunks({text_chunk("Ti\ttle", "x")}),
         "the tEXt chunk at byte 33: its keyword holds the byte 0x09"},
        {"profile name", with_chunks({iccp_named(" name")}),
         "the iCCP chunk at byte 33: its profile name starts with a space"},
        {"sBIT 9 of 8", with_chunks({make_chunk("sBIT", {9})}),
         "the sBIT chunk at byte 33 gives 9 significant bits for samples of 8 bits"},
        {"sBIT 0", with_chunks({make_chunk("sBIT", {5, 0, 5})}, 2),
         "the sBIT chunk at byte 33 gives 0 significant bits"},
        {"bKGD index", encode_png(pal, {.beforeIdat = {make_chunk("bKGD", {2})}}),
         "the bKGD chunk at byte 51 names palette index 2; the palette has 2 entries"},
        {"tRNS too long", encode_png(pal, {.beforeIdat = {make_chunk("tRNS", {0, 1, 2})}}),
         "the tRNS chunk at byte 51 holds 3 alpha values for 2 palette entries"},
        {"gAMA twice",
         with_chunks({make_chunk("gAMA", be32_bytes(45455)), make_chunk("gAMA", be32_bytes(45455))}),
         "a second gAMA chunk at byte 49"},
        {"index beyond PLTE", encode_png(beyond),
         "the pixel at column 4 of row 3 has palette index 5; the PLTE chunk holds 2 entries"},
        {"sRGB and iCCP", with_chunks({make_chunk("sRGB", {0}), iccp_named("name")}),
         "the iCCP chunk at byte 46 follows an sRGB chunk"},
    };
    for (const auto &c : cases) {
        const fs::path f = fixture("f.png", c.png);
        const Outcome r = run({"check", f.string()});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.rfind(f.string() + ": " + c.problem, 0), 0u) << c.name << ": " << r.out;
    }
    // Keywords of 79 characters, inner single spaces and Latin-1 letters are all fine.
    const fs::path fine = fixture("fine.png", with_chunks({text_chunk(std::string(79, 'K'), "x"),
                                                           text_chunk("A title \xE9t\xE9", "x")}));
    EXPECT_EQ(run({"check", fine.string()}).status, 0);
}

TEST_F(PngdibTest, CheckWarnsOfImageDataBeyondTheRowsAndQuietPrintsOnlyFailures) {
    NEED_PNGDIB();
    const Image img = random_image(10, 4, 8, 0, 4); // rows of 11 filtered bytes
    std::vector<uint8_t> stream = filtered_stream(img, {});
    stream.insert(stream.end(), 13, 0);
    const fs::path extra = fixture("extra.png",
                                   png_bytes({ihdr(10, 4, 8, 0),
                                              make_chunk("IDAT", zlib_compress(stream, 6)),
                                              make_chunk("IEND", {})}));
    const fs::path good = fixture("good.png", encode_png(img));
    const fs::path bad = fixture("bad.png", with_chunks({make_chunk("gAMA", be32_bytes(0))}));

    const Outcome r = run({"check", extra.string(), good.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, extra.string() +
                         ": OK (10 x 4, 8-bit greyscale, 3 chunks), with a warning: the image data "
                         "inflates to 13 bytes more than the image's rows hold\n" +
                         good.string() + ": OK (10 x 4, 8-bit greyscale, 3 chunks)\n");
    Json doc;
    ASSERT_TRUE(JsonReader(run({"check", "--json", extra.string()}).out).read(doc));
    const Json &file = doc["files"].items.at(0);
    EXPECT_TRUE(file["ok"].boolean);
    ASSERT_EQ(file["warnings"].items.size(), 1u);
    EXPECT_EQ(file["warnings"].items[0].text.rfind("the image data inflates to 13 bytes", 0), 0u);

    // -q: the failures only, the exit status as ever.
    for (const char *quiet : {"-q", "--quiet"}) {
        const Outcome q = run({"check", quiet, extra.string(), bad.string(), good.string()});
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, bad.string() + ": the gAMA chunk at byte 33 gives gamma 0, which PNG does "
                                        "not allow\n");
        EXPECT_EQ(run({"check", quiet, good.string()}).out, "");
    }
}

// A file of many chunks costs pngdib's reading a bounded record of them: every chunk is still
// walked and checked, the rows still decode, and -v says how many it did not list.
TEST_F(PngdibTest, ManyChunksAreWalkedWithinABoundedRecord) {
    NEED_PNGDIB();
    const Image img = random_image(5, 4, 8, 0, 6);
    std::vector<Chunk> chunks = {ihdr(5, 4, 8, 0)};
    chunks.insert(chunks.end(), 100000, make_chunk("prVt", {}));
    chunks.push_back(make_chunk("IDAT", zlib_compress(filtered_stream(img, {}), 6)));
    chunks.push_back(make_chunk("IEND", {}));
    const fs::path in = fixture("many.png", png_bytes(chunks));
    const Outcome r = run({"check", "-v", in.string()});
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() - 300);
    EXPECT_NE(r.out.find("\n  and 34,467 chunks more, checked but not listed\n"), std::string::npos);
    EXPECT_NE(r.out.find(": OK (5 x 4, 8-bit greyscale, 100,003 chunks)"), std::string::npos);
    const Outcome decoded = run({"decode", in.string(), path("many.bmp").string()});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    Bmp bmp;
    EXPECT_TRUE(parse_bmp(slurp(path("many.bmp")), bmp));
}

// Several problems in one file: the message names the one that explains it.
TEST_F(PngdibTest, MessagesNameTheProblemThatExplainsTheFile) {
    NEED_PNGDIB();
    const Image grey = random_image(4, 4, 8, 0, 2);
    const std::vector<uint8_t> zdata = zlib_compress(filtered_stream(grey, {}), 6);
    Chunk damagedIdat = make_chunk("IDAT", zdata);
    damagedIdat.badCrc = true;
    // No IHDR: the IDAT that comes first is the fault, whatever its CRC.
    const fs::path noHeader = fixture("noheader.png",
                                      png_bytes({damagedIdat, make_chunk("IEND", {})}));
    // IHDR's type damaged: its CRC says so.
    Chunk renamed = ihdr(4, 4, 8, 0);
    renamed.type = "IHDX";
    renamed.badCrc = true;
    const fs::path damagedType = fixture("ihdx.png", png_bytes({renamed, make_chunk("IDAT", zdata),
                                                                make_chunk("IEND", {})}));
    // A palette image without PLTE, with a chunk of the reserved kind before its image data.
    const Image pal = random_image(4, 4, 8, 3, 5);
    const fs::path noPalette =
        fixture("nopalette.png",
                png_bytes({ihdr(4, 4, 8, 3), make_chunk("prvt", {1, 2, 3}),
                           make_chunk("IDAT", zlib_compress(filtered_stream(pal, {}), 6)),
                           make_chunk("IEND", {})}));
    const fs::path text = fixture("text.png", bytes("hello world, not a picture"));

    EXPECT_EQ(run({"check", noHeader.string()}).out,
              noHeader.string() + ": the first chunk is IDAT; a PNG file begins with IHDR\n");
    EXPECT_EQ(run({"check", damagedType.string()})
                  .out.rfind(damagedType.string() + ": the IHDX chunk at byte 8 has a wrong CRC", 0),
              0u);
    // check names the first rule broken, in file order, as pngcheck does; decode names what
    // stops the image, which the plug-in refuses for the same reason.
    EXPECT_EQ(run({"check", noPalette.string()})
                  .out.rfind(noPalette.string() +
                                 ": the prvt chunk at byte 33 has the reserved bit set",
                             0),
              0u);
    const struct {
        fs::path in;
        std::string message;
    } decodes[] = {
        {noHeader, "the first chunk is IDAT; a PNG file begins with IHDR; the plug-in cannot read "
                   "it: Invalid PNG header information. (status 3)"},
        {noPalette, "an indexed-colour image needs a PLTE chunk before the image data (IDAT at "
                    "byte 48); the plug-in cannot read it"},
        {text, "not a PNG file (it does not start with the PNG signature)\n"},
    };
    for (const auto &d : decodes) {
        const Outcome r = run({"decode", d.in.string(), path("out.bmp").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("pngdib: " + d.in.string() + ": " + d.message, 0), 0u) << r.err;
        // Once: the cause is not said twice.
        EXPECT_EQ(r.err.find(d.message.substr(0, 30), 10 + d.in.string().size() + 30), std::string::npos)
            << r.err;
        const Outcome info = run({"info", d.in.string()});
        EXPECT_EQ(info.err, r.err) << "info says what decode says";
    }
    EXPECT_FALSE(fs::exists(path("out.bmp")));
}

#if !defined(_WIN32)

// What a user may not write is said to be so, before --force is tried in vain. Run as root,
// pngdib runs as nobody here, for whom the test's folders are another user's.
TEST_F(PngdibTest, PermissionProblemsSaySo) {
    NEED_PNGDIB();
    const bool root = geteuid() == 0;
    const std::string as = root ? std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ")
                                : std::string();
    fs::permissions(dir_, fs::perms(0755));
    // The program and the plug-in beside it, where nobody may run them whatever the build
    // tree's folders allow.
    fs::path program = kPngdib;
    if (root) {
        fs::create_directories(path("bin"));
        for (const auto &e : fs::directory_iterator(program.parent_path()))
            if (e.path() == program || e.path().filename().string().rfind("libkxpng", 0) == 0)
                fs::copy_file(e.path(), path("bin") / e.path().filename());
        program = path("bin") / program.filename();
    }
    const fs::path in = fixture("in.png", encode_png(random_image(3, 3, 8, 0, 1)));
    fs::create_directories(path("locked"));
    fs::permissions(path("locked"), fs::perms(0555));
    auto decode = [&](const std::vector<std::string> &args) {
        std::string command = as + quoted(program.string()) + " decode";
        for (const std::string &a : args)
            command.append(" ").append(quoted(a));
        return shell(command);
    };
    for (const char *force : {"--quiet", "--force"}) {
        const Outcome r = decode({force, in.string(), path("locked/out.bmp").string()});
        EXPECT_EQ(r.status, 1) << force;
        EXPECT_NE(r.err.find("cannot write " + path("locked/out.bmp").string() +
                             ": permission denied: the folder " + path("locked").string() +
                             " does not let you create files"),
                  std::string::npos)
            << r.err;
    }
    if (root) {
        // Root's file in a folder where only a file's owner may replace it.
        fs::create_directories(path("shared"));
        fs::permissions(path("shared"), fs::perms(01777));
        write_bytes(path("shared/theirs.bmp"), {'o', 'l', 'd'});
        const Outcome r = decode({"--force", in.string(), path("shared/theirs.bmp").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("permission denied: it belongs to another user"), std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(path("shared/theirs.bmp")), "old");
    }
    fs::permissions(path("locked"), fs::perms(0755));
}

#endif

} // namespace
} // namespace kxtest
