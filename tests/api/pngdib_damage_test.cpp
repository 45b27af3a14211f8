// No damage passes pngdib in silence: wrong CRCs are warnings (--strict failures), a file cut
// short keeps the rows that decoded when asked to, a batch run again goes on where it stopped,
// and a table of damaged and odd files holds each tool's verdict.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pngdib_harness.h"
#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

std::vector<uint8_t> be32_bytes(uint32_t v) {
    std::vector<uint8_t> out;
    append_be32(out, v);
    return out;
}

TEST_F(PngdibTest, AWrongCrcIsAWarningAndStrictMakesItAFailure) {
    NEED_PNGDIB();
    const Image img = random_image(12, 9, 8, 2, 21);
    std::vector<Chunk> chunks = png_chunks(img, {});
    const fs::path good = fixture("good.png", png_bytes(chunks));
    chunks[1].badCrc = true; // the IDAT chunk, at byte 33
    const fs::path bad = fixture("bad.png", png_bytes(chunks));
    ASSERT_EQ(run({"decode", good.string(), path("good.bmp").string()}).status, 0);

    const Outcome r = run({"decode", bad.string(), path("bad.bmp").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("pngdib: " + bad.string() +
                              ": warning: the IDAT chunk at byte 33 has a wrong CRC (stored ",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(slurp(path("bad.bmp")), slurp(path("good.bmp")));

    const Outcome strict = run({"decode", "--strict", bad.string(), path("strict.bmp").string()});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("the IDAT chunk at byte 33 has a wrong CRC"), std::string::npos);
    EXPECT_NE(strict.err.find("--strict: nothing written"), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(path("strict.bmp")));

    // batch: converted with warnings, which is no failure; --strict fails the file.
    fs::create_directories(path("in"));
    fs::copy_file(good, path("in/good.png"));
    fs::copy_file(bad, path("in/bad.png"));
    const Outcome batch = run({"batch", "-o", path("out").string(), path("in").string()});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.out.find("1 converted, 1 converted with warnings, 0 failed"), std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("converted with warnings: " + path("in/bad.png").string()),
              std::string::npos);
    EXPECT_NE(batch.err.find("bad.png: warning: the IDAT chunk at byte 33 has a wrong CRC"),
              std::string::npos)
        << batch.err;
    const Outcome strictBatch = run(
        {"batch", "--strict", "-o", path("strict").string(), path("in").string()});
    EXPECT_EQ(strictBatch.status, 1);
    EXPECT_NE(strictBatch.out.find("1 converted, 1 failed"), std::string::npos) << strictBatch.out;
    EXPECT_EQ(listing(path("strict")), std::vector<std::string>{"good.bmp"});
}

// The rows of the image as libpng reads them, bottom-up as a BMP holds them.
ExpectedDib oracle_of(const std::vector<uint8_t> &png) {
    ExpectedDib e;
    std::string why;
    EXPECT_TRUE(oracle_decode(png, e, why)) << why;
    return e;
}

TEST_F(PngdibTest, KeepPartialKeepsTheRowsOfAFileCutShort) {
    NEED_PNGDIB();
    // Rows of 31 x 3 bytes that compress poorly: the image data is long enough to cut anywhere.
    const Image img = random_image(31, 40, 8, 2, 5);
    const std::vector<uint8_t> png = encode_png(img,
                                                {.afterIdat = {text_chunk("After", "the rows")}});
    const ExpectedDib full = oracle_of(png);
    const size_t stride = full.stride, idatStart = 33;
    const size_t textStart = png.size() - 12 - (12 + 14); // tEXt, then IEND
    const struct {
        const char *where;
        size_t size;
        bool everyRow;
    } cuts[] = {
        {"inside the image data", idatStart + 8 + (textStart - idatStart - 12) / 2, false},
        {"inside the image data's CRC", textStart - 2, true},
        {"inside the tEXt chunk after it", textStart + 15, true},
        {"before IEND", png.size() - 12, true},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.where);
        const std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(c.size));
        const fs::path in = fixture("cut.png", cut);
        fs::remove(path("out.bmp"));
        // The plug-in's own verdict does not change: other hosts get what they got.
        PluginImage direct(cut);
        EXPECT_EQ(direct.init(), STATUS_READ_ERROR);

        const Outcome plain = run({"decode", in.string(), path("out.bmp").string()});
        EXPECT_EQ(plain.status, 1);
        EXPECT_NE(plain.err.find("the file ends "), std::string::npos) << plain.err;
        EXPECT_FALSE(fs::exists(path("out.bmp")));

        const Outcome kept = run(
            {"decode", "--band", "7", "--keep-partial", in.string(), path("out.bmp").string()});
        EXPECT_EQ(kept.status, 1);
        Bmp bmp;
        ASSERT_TRUE(parse_bmp(slurp(path("out.bmp")), bmp)) << kept.err;
        // The first rows as libpng decodes the whole file, the others black (the image's first
        // row is the BMP's last).
        size_t good = 0;
        while (good < img.height &&
               std::equal(bmp.rows.end() - (good + 1) * stride, bmp.rows.end() - good * stride,
                          full.rows.end() - (good + 1) * stride))
            ++good;
        EXPECT_EQ(good == img.height, c.everyRow) << good << " rows";
        EXPECT_GT(good, 0u);
        EXPECT_TRUE(std::all_of(bmp.rows.begin(), bmp.rows.end() - good * stride,
                                [](uint8_t b) { return b == 0; }));
        EXPECT_NE(kept.err.find("kept " + std::to_string(good) + " of 40 rows"), std::string::npos)
            << kept.err;
        EXPECT_NE(kept.err.find("the file ends "), std::string::npos) << kept.err;
    }

    // Interlaced, and as a PAM: the pixels of the passes that decoded, the rest black.
    const Image pal = random_image(30, 20, 8, 3, 6);
    const std::vector<uint8_t> interlaced = encode_png(pal, {.interlace = true});
    const std::vector<uint8_t> cut(interlaced.begin(),
                                   interlaced.begin() + static_cast<long>(interlaced.size() * 3 / 4));
    const fs::path in = fixture("interlaced.png", cut);
    const Outcome kept = run({"decode", "--keep-partial", in.string(), path("out.pam").string()});
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find(" rows of its Adam7 passes, the rest black"), std::string::npos)
        << kept.err;
    const std::string pam = slurp(path("out.pam"));
    ASSERT_GT(pam.size(), 30u * 20 * 3);
    const uint8_t *rgb = reinterpret_cast<const uint8_t *>(pam.data() + pam.size() - 30 * 20 * 3);
    auto at = [&](uint32_t x, uint32_t y) { return rgb + (y * 30 + x) * 3; };
    // Pass 1 (every eighth pixel of every eighth row) came early in the data: as in the file.
    const uint8_t *first = at(8, 8);
    const size_t index = pal.rows[8][8];
    EXPECT_EQ(std::vector<uint8_t>(first, first + 3),
              std::vector<uint8_t>(pal.palette.begin() + 3 * index,
                                   pal.palette.begin() + 3 * index + 3));
    // Pass 7 (the odd rows) comes last: its last row did not decode.
    const uint8_t *last = at(0, 19);
    EXPECT_EQ(std::vector<uint8_t>(last, last + 3), std::vector<uint8_t>(3, 0));

    // Nothing before the image data: nothing to keep.
    const std::vector<uint8_t> early(png.begin(), png.begin() + idatStart + 4);
    const Outcome none = run({"decode", "--keep-partial", fixture("early.png", early).string(),
                              path("none.bmp").string()});
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(fs::exists(path("none.bmp")));
}

TEST_F(PngdibTest, BatchRunAgainWithNoClobberGoesOnWhereItStopped) {
    NEED_PNGDIB();
    fs::create_directories(path("in"));
    for (int i = 0; i < 4; ++i)
        fixture("in/" + std::to_string(i) + ".png", encode_png(random_image(6, 5, 8, 0, i)));
    const std::vector<std::string> args = {"batch", "-n", "-o", path("out").string(),
                                           path("in").string()};
    const Outcome first = run(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("4 converted, 0 failed"), std::string::npos) << first.out;
    // One output lost, one replaced by something else: the first comes back, the second stays.
    fs::remove(path("out/2.bmp"));
    write_bytes(path("out/3.bmp"), {'m', 'i', 'n', 'e'});
    const Outcome again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("1 converted, 3 skipped (their outputs exist), 0 failed"), std::string::npos)
        << again.out;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(slurp(path("out/3.bmp")), "mine");
    Bmp bmp;
    EXPECT_TRUE(parse_bmp(slurp(path("out/2.bmp")), bmp));
    // A file that fails still fails.
    fixture("in/bad.png", {'n', 'o', 't'});
    const Outcome bad = run(args);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("0 converted, 4 skipped (their outputs exist), 1 failed"), std::string::npos)
        << bad.out;
}

// ---- The verdicts of each tool on damaged and odd files -------------------------------------

enum class Checked { Ok, OkWithWarning, Fails };

struct Verdict {
    const char *file;
    std::vector<uint8_t> png;
    int32_t init, rows; // the plug-in's status for KXDLinit_image and a request for every row
    int decode;         // pngdib decode's exit status
    bool decodeWarns;   // and whether it warns
    Checked check;
};

const char *const kCheckWords[] = {"OK", "OK with a warning", "fails"};

class PngdibVerdictTest : public PngdibTest {
protected:
    // What each tool says of a file: the plug-in's statuses, decode's exit status and whether
    // it warns, check's verdict.
    std::string verdict_of(const std::vector<uint8_t> &png, const fs::path &in, const fs::path &out) {
        PluginImage direct(png);
        const int32_t init = direct.init();
        int32_t rows = 0;
        if (init == STATUS_OK && direct.build_dib() == STATUS_OK && direct.open() == STATUS_OK) {
            std::vector<uint8_t> buffer(size_t{direct.dib().stride} * direct.dib().height);
            rows = KXDLread_rows(direct.handle(), buffer.data(), direct.dib().height,
                                 direct.dib().stride, 0, nullptr);
        }
        const Outcome decoded = run({"decode", in.string(), out.string()});
        const Outcome checked = run({"check", in.string()});
        const bool warns = decoded.err.find(": warning: ") != std::string::npos;
        const Checked verdict = checked.status != 0 ? Checked::Fails
                                : checked.out.find("with a warning") != std::string::npos
                                    ? Checked::OkWithWarning
                                    : Checked::Ok;
        return words(init, rows, decoded.status, warns, verdict);
    }

    static std::string words(int32_t init, int32_t rows, int decode, bool warns, Checked check) {
        return "plug-in " + std::to_string(init) + "/" + std::to_string(rows) + ", decode " +
               std::to_string(decode) + (warns ? " warning" : "") + ", check " +
               kCheckWords[static_cast<int>(check)];
    }
};

TEST_F(PngdibVerdictTest, EachToolsVerdictOnDamagedAndOddFiles) {
    NEED_PNGDIB();
    const Image grey = random_image(10, 6, 8, 0, 1);
    const std::vector<uint8_t> good = encode_png(grey);
    std::vector<Chunk> badIhdr = png_chunks(grey, {}), badIdat = badIhdr;
    badIhdr[0].badCrc = true;
    badIdat[1].badCrc = true;
    std::vector<uint8_t> extraStream = filtered_stream(grey, {});
    extraStream.insert(extraStream.end(), 13, 0);
    Image pal = random_image(8, 4, 8, 3, 2);
    pal.palette.resize(6);
    for (auto &row : pal.rows)
        for (uint8_t &i : row)
            i &= 1;
    Image beyond = pal;
    beyond.rows[1][2] = 9;
    std::vector<uint8_t> phys = be32_bytes(1);
    append_be32(phys, 1);
    phys.push_back(7);
    auto with = [&](std::vector<Chunk> extra) { return encode_png(grey, {.beforeIdat = extra}); };
    const std::vector<uint8_t> zdata = zlib_compress(filtered_stream(grey, {}), 6);
    const std::vector<uint8_t> palData = zlib_compress(filtered_stream(pal, {}), 6);
    const std::string text = "not a picture at all";

    // One line per file.
    const Verdict table[] = {
        {"good", good, 1, 1, 0, false, Checked::Ok},
        {"row filter type 5", encode_png(grey, {.filters = {0, 0, 5}}), 1, 3, 1, false,
         Checked::Fails},
        {"wrong IHDR CRC", png_bytes(badIhdr), 1, 1, 0, true, Checked::Fails},
        {"wrong IDAT CRC", png_bytes(badIdat), 1, 1, 0, true, Checked::Fails},
        {"cut in IDAT", std::vector<uint8_t>(good.begin(), good.end() - 20), 3, 0, 1, false,
         Checked::Fails},
        {"no IHDR first",
         png_bytes({make_chunk("IDAT", zdata), ihdr(10, 6, 8, 0), make_chunk("IEND", {})}), 3, 0, 1,
         false, Checked::Fails},
        {"palette without PLTE",
         png_bytes({ihdr(8, 4, 8, 3), make_chunk("prvt", {1}), make_chunk("IDAT", palData),
                    make_chunk("IEND", {})}),
         3, 0, 1, false, Checked::Fails},
        {"not a PNG", std::vector<uint8_t>(text.begin(), text.end()), 3, 0, 1, false, Checked::Fails},
        {"index beyond PLTE", encode_png(beyond), 1, 1, 0, true, Checked::Fails},
        {"gAMA 0", with({make_chunk("gAMA", be32_bytes(0))}), 1, 1, 0, false, Checked::Fails},
        {"pHYs unit 7", with({make_chunk("pHYs", phys)}), 1, 1, 0, false, Checked::Fails},
        {"sRGB intent 9", with({make_chunk("sRGB", {9})}), 1, 1, 0, false, Checked::Fails},
        {"keyword with a leading space", with({text_chunk(" Title", "x")}), 1, 1, 0, false,
         Checked::Fails},
        {"extra image data",
         png_bytes({ihdr(10, 6, 8, 0), make_chunk("IDAT", zlib_compress(extraStream, 6)),
                    make_chunk("IEND", {})}),
         1, 1, 0, false, Checked::OkWithWarning},
    };
    for (const Verdict &v : table) {
        const fs::path in = fixture("in.png", v.png), out = path("out.bmp");
        fs::remove(out);
        EXPECT_EQ(verdict_of(v.png, in, out), words(v.init, v.rows, v.decode, v.decodeWarns, v.check))
            << v.file;
        EXPECT_EQ(fs::exists(out), v.decode == 0) << v.file;
    }
}

} // namespace
} // namespace kxtest
