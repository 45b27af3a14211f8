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

#include "support/le_bytes.h"
#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"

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

namespace fs = std::filesystem;

#if defined(KXPNG_PNGDIB) && !defined(_WIN32)
const char *const kPngdib = KXPNG_PNGDIB;
#else
const char *const kPngdib = nullptr;
#endif

#if !defined(_WIN32)
int exit_code(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
#else
int exit_code(int raw) { return raw; }
unsigned long process_id() { return 0; }
#endif

#define NEED_PNGDIB()                                                                            \
    if (!kPngdib)                                                                                \
    GTEST_SKIP() << "pngdib is not built"

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path &p) {
    std::vector<uint8_t> bytes = read_file(p.string());
    return std::string(bytes.begin(), bytes.end());
}

void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

std::string quoted(const std::string &arg) {
    std::string q = "'";
    for (char c : arg)
        q.append(c == '\'' ? "'\\''" : std::string(1, c));
    return q.append("'");
}

// A folder of its own for each test, removed afterwards.
class PngdibTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        dir_ = fs::temp_directory_path() / ("kxpng_pngdib_" + std::to_string(process_id()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string &name) const { return dir_ / name; }

    fs::path fixture(const std::string &name, const std::vector<uint8_t> &png) {
        fs::path p = path(name);
        write_bytes(p, png);
        return p;
    }

    // Runs pngdib with `args`; `input`, when given, is its standard input.
    Outcome run(const std::vector<std::string> &args, const fs::path &input = {}) const {
        std::string command = quoted(kPngdib);
        for (const std::string &a : args)
            command.append(" ").append(quoted(a));
        const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
        if (!input.empty())
            command.append(" <").append(quoted(input.string()));
        command.append(" >").append(quoted(out.string()));
        command.append(" 2>").append(quoted(err.string()));
        Outcome r;
        const int raw = std::system(command.c_str());
        r.status = exit_code(raw);
        r.out = slurp(out);
        r.err = slurp(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Files in `folder` (recursively) other than the ones named.
    static std::vector<std::string> listing(const fs::path &folder) {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                names.push_back(fs::relative(e.path(), folder).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// ---- BMP files, parsed back -------------------------------------------------------------------

using kxtest::le32;
uint16_t le16(const std::string &b, size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

struct Bmp {
    std::string fileHeader;          // 14 bytes
    std::vector<uint8_t> headerBlock; // BITMAPINFOHEADER and colour table
    std::vector<uint8_t> rows;        // bottom-up, as stored
};

// Checks the file header's fields against the file and splits the file.
::testing::AssertionResult parse_bmp(const std::string &file, Bmp &out) {
    if (file.size() < 54 || file.compare(0, 2, "BM") != 0)
        return ::testing::AssertionFailure() << "not a BMP file (" << file.size() << " bytes)";
    if (le32(file, 2) != file.size())
        return ::testing::AssertionFailure() << "bfSize " << le32(file, 2) << ", file "
                                             << file.size();
    if (le32(file, 6) != 0)
        return ::testing::AssertionFailure() << "reserved fields not zero";
    const uint32_t colours = le32(file, 14 + 32), offBits = le32(file, 10);
    if (le32(file, 14) != 40 || offBits != 14 + 40 + 4 * colours)
        return ::testing::AssertionFailure() << "biSize " << le32(file, 14) << ", bfOffBits "
                                             << offBits << " for " << colours << " colours";
    const uint32_t width = le32(file, 18), height = le32(file, 22);
    const uint32_t stride = (width * le16(file, 28) + 31) / 32 * 4;
    if (file.size() != offBits + uint64_t{stride} * height)
        return ::testing::AssertionFailure() << "pixel data of " << file.size() - offBits
                                             << " bytes for " << height << " rows of " << stride;
    out.fileHeader = file.substr(0, 14);
    out.headerBlock.assign(file.begin() + 14, file.begin() + offBits);
    out.rows.assign(file.begin() + offBits, file.end());
    return ::testing::AssertionSuccess();
}

// ---- A small JSON reader, for `info --json` ---------------------------------------------------

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // Not a std::pair: a pair may not be named with Json incomplete (clang's libstdc++ check).
    struct Member;
    std::vector<Member> members;

    const Json &operator[](const std::string &key) const;
};

struct Json::Member {
    std::string first;
    Json second;
};

const Json &Json::operator[](const std::string &key) const {
    static const Json none;
    for (const auto &m : members)
        if (m.first == key)
            return m.second;
    return none;
}

class JsonReader {
public:
    explicit JsonReader(const std::string &s) : s_(s) {}
    bool read(Json &out) {
        bool ok = value(out);
        space();
        return ok && at_ == s_.size();
    }

private:
    void space() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    bool take(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c)
            return ++at_, true;
        return false;
    }
    bool word(const char *w) {
        size_t n = std::strlen(w);
        if (s_.compare(at_, n, w) != 0)
            return false;
        at_ += n;
        return true;
    }
    bool string(std::string &out) {
        if (!take('"'))
            return false;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size())
                return false;
            char e = s_[at_++];
            if (e == 'u') {
                if (at_ + 4 > s_.size())
                    return false;
                unsigned v = std::stoul(s_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                if (v < 0x80) {
                    out += static_cast<char>(v);
                } else { // the writer escapes only control characters; keep it simple
                    out += static_cast<char>(0xC0 | v >> 6);
                    out += static_cast<char>(0x80 | (v & 0x3F));
                }
            } else {
                const char *from = "nrt\"\\/", *to = "\n\r\t\"\\/";
                const char *p = std::strchr(from, e);
                if (!p)
                    return false;
                out += to[p - from];
            }
        }
        return take('"');
    }
    bool value(Json &v) {
        space();
        if (at_ >= s_.size())
            return false;
        char c = s_[at_];
        if (c == '{') {
            v.kind = Json::Object;
            ++at_;
            if (take('}'))
                return true;
            do {
                Json::Member m;
                space();
                if (!string(m.first) || !take(':') || !value(m.second))
                    return false;
                v.members.push_back(std::move(m));
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++at_;
            if (take(']'))
                return true;
            do {
                v.items.emplace_back();
                if (!value(v.items.back()))
                    return false;
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            v.kind = Json::String;
            return string(v.text);
        }
        if (word("true") || word("false")) {
            v.kind = Json::Bool;
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        if (word("null"))
            return true;
        size_t used = 0;
        try {
            v.number = std::stod(s_.substr(at_), &used);
        } catch (...) {
            return false;
        }
        v.kind = Json::Number;
        at_ += used;
        return true;
    }

    const std::string &s_;
    size_t at_ = 0;
};

std::string hex_of(const std::vector<uint8_t> &bytes) {
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// ---- decode -----------------------------------------------------------------------------------

struct Case {
    uint8_t colorType, bitDepth;
    bool interlace;
};

class DecodeEachType : public PngdibTest, public ::testing::WithParamInterface<Case> {};

// Odd sizes, so bands end part-way and rows end inside a byte and need padding.
TEST_P(DecodeEachType, BmpHoldsThePluginsHeaderAndRows) {
    NEED_PNGDIB();
    const Case c = GetParam();
    Image img = random_image(13, 11, c.bitDepth, c.colorType, 7 + c.colorType * 17 + c.bitDepth);
    EncodeOptions options;
    options.interlace = c.interlace;
    options.filters = {0, 1, 2, 3, 4};
    options.beforeIdat = {phys_chunk(3780, 2835, 1)};
    const std::vector<uint8_t> png = encode_png(img, options);
    const fs::path in = fixture("in.png", png), out = path("out.bmp");

    const Outcome r = run({"decode", "--band", "4", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bmp bmp;
    ASSERT_TRUE(parse_bmp(slurp(out), bmp));

    ExpectedDib expected;
    std::string why;
    ASSERT_TRUE(oracle_decode(png, expected, why)) << why;
    // The header block and colour table as libpng's reading says, without the block's 4
    // trailing zero bytes, which a BMP does not hold.
    ASSERT_EQ(expected.headerBlock.size(), bmp.headerBlock.size() + 4);
    EXPECT_TRUE(std::equal(bmp.headerBlock.begin(), bmp.headerBlock.end(),
                           expected.headerBlock.begin()));
    EXPECT_EQ(le32(std::string(bmp.headerBlock.begin(), bmp.headerBlock.end()), 24), 3780u)
        << "biXPelsPerMeter";

    // The rows exactly as the plug-in delivers them to a host that reads all at once.
    PluginImage direct(png);
    EXPECT_EQ(bmp.rows, direct.decode_all());
    EXPECT_EQ(compare_dib_rows(bmp.rows, expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, DecodeEachType,
    ::testing::Values(Case{0, 1, false}, Case{0, 2, false}, Case{0, 4, false}, Case{0, 8, false},
                      Case{0, 16, false}, Case{2, 8, false}, Case{2, 16, false},
                      Case{3, 1, false}, Case{3, 2, false}, Case{3, 4, false}, Case{3, 8, false},
                      Case{4, 8, false}, Case{4, 16, false}, Case{6, 8, false},
                      Case{6, 16, false}, Case{0, 2, true}, Case{3, 4, true}, Case{6, 8, true}),
    [](const ::testing::TestParamInfo<Case> &info) {
        return "type" + std::to_string(info.param.colorType) + "_depth" +
               std::to_string(info.param.bitDepth) + (info.param.interlace ? "_interlaced" : "");
    });

TEST_F(PngdibTest, EveryBandSizeWritesTheSameFile) {
    NEED_PNGDIB();
    const fs::path in = fixture("in.png", encode_png(random_image(7, 40, 8, 2, 3)));
    ASSERT_EQ(run({"decode", in.string(), path("whole.bmp").string()}).status, 0);
    const std::string whole = slurp(path("whole.bmp"));
    for (const char *band : {"1", "3", "39", "40", "65535"}) {
        const fs::path out = path(std::string("band") + band + ".bmp");
        ASSERT_EQ(run({"decode", "--band", band, in.string(), out.string()}).status, 0);
        EXPECT_EQ(slurp(out), whole) << "--band " << band;
    }
}

TEST_F(PngdibTest, DecodeErrorsAreClearAndLeaveNoOutput) {
    NEED_PNGDIB();
    const std::vector<uint8_t> png = encode_png(random_image(5, 5, 8, 0, 1));
    const fs::path good = fixture("good.png", png);
    const fs::path text = fixture("text.png", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    const fs::path cut = fixture("cut.png", std::vector<uint8_t>(png.begin(), png.end() - 12));
    const fs::path kept = fixture("kept.bmp", {'o', 'l', 'd'});
    fs::create_directories(path("folder"));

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
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"cut.png", "good.png", "kept.bmp",
                                                       "text.png"}));
    // A successful decode replaces it.
    ASSERT_EQ(run({"decode", good.string(), kept.string()}).status, 0);
    Bmp bmp;
    EXPECT_TRUE(parse_bmp(slurp(kept), bmp));
}

TEST_F(PngdibTest, RefusesFilesBeyondThirtyTwoBitPositions) {
    NEED_PNGDIB();
    const fs::path big = fixture("big.png", encode_png(random_image(2, 2, 8, 0, 1)));
    std::error_code ec;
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
    const std::vector<uint8_t> privateData = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                              'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
                                              'w', 'x', 'y', 'z', 0,   1,   2,   0xFF};
    EncodeOptions options;
    options.interlace = true;
    options.beforeIdat = {
        make_chunk("gAMA", {0, 0, 177, 143}),
        make_chunk("tRNS", {0, 128, 255}),
        make_chunk("bKGD", {2}),
        phys_chunk(2835, 2835, 1),
        make_chunk("tIME", {0x07, 0xE8, 6, 1, 12, 30, 0}),
        text_chunk("Title", "Stripes \"quoted\"\nand a new line"),
        ztxt_chunk("Comment", "squeezed"),
    };
    options.afterIdat = {make_chunk("prVt", privateData)};
    const std::vector<uint8_t> png = encode_png(img, options);
    const fs::path in = fixture("in.png", png);

    const Outcome r = run({"info", "--json", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc;
    ASSERT_TRUE(JsonReader(r.out).read(doc)) << r.out;
    EXPECT_EQ(doc["file"].text, in.string());
    EXPECT_EQ(doc["width"].number, 9);
    EXPECT_EQ(doc["height"].number, 6);
    EXPECT_EQ(doc["colorType"].number, 3);
    EXPECT_EQ(doc["bitDepth"].number, 4);
    EXPECT_TRUE(doc["interlaced"].boolean);
    EXPECT_EQ(doc["dibBitCount"].number, 4);
    EXPECT_EQ(doc["colorCount"].number, img.palette.size() / 3);
    EXPECT_EQ(doc["density"]["xPixelsPerMeter"].number, 2835);

    // The same options in the same order as the plug-in lists them, each value as it reads.
    PluginImage direct(png);
    ASSERT_EQ(direct.init(), STATUS_OK);
    ASSERT_EQ(direct.build_dib(), STATUS_OK); // records the palette's BACKGROUND
    std::string names;
    std::map<std::string, const Json *> byName;
    for (const Json &o : doc["options"].items) {
        names += "|" + o["name"].text;
        byName[o["name"].text] = &o;
        uint32_t type = 0;
        const std::vector<uint8_t> value = direct.option(o["name"].text, &type);
        EXPECT_EQ(o["type"].number, type) << o["name"].text;
        EXPECT_EQ(o["length"].number, value.size()) << o["name"].text;
    }
    EXPECT_EQ(names + "|", direct.option_names());

    auto option = [&](const std::string &name) -> const Json & {
        static const Json none;
        auto at = byName.find(name);
        EXPECT_NE(at, byName.end()) << name << " missing from " << names;
        return at == byName.end() ? none : *at->second;
    };
    EXPECT_EQ(option("EXTENSION")["value"].text, "PNG");
    EXPECT_EQ(option("PNG_tEXt_Title")["value"].text, "Stripes \"quoted\"\nand a new line");
    EXPECT_EQ(option("COMMENT_z")["value"].text, "squeezed");
    EXPECT_EQ(option("COLORTYPE")["value"].number, 3);
    EXPECT_EQ(option("INTERLACE")["kind"].text, "bool");
    EXPECT_EQ(option("INTERLACE")["value"].number, 1);
    EXPECT_EQ(option("PNG_gAMA")["value"].text, "0000b18f");
    EXPECT_EQ(option("PNG_gAMA")["typeHex"].text, "0xC0000001");
    ASSERT_EQ(option("PNG_gAMA")["flags"].items.size(), 2u);
    EXPECT_EQ(option("PNG_gAMA")["flags"].items[0].text, "array");
    EXPECT_EQ(option("PNG_gAMA")["flags"].items[1].text, "bit30");
    EXPECT_EQ(option("PNG_tIME")["value"].text, "07e806010c1e00");
    // A count byte and the chunk's bytes.
    const Json &alpha = option("TRANSPARENCY_IDX_ARRAY")["value"];
    ASSERT_EQ(alpha.items.size(), 4u);
    EXPECT_EQ(alpha.items[0].number, 3);
    EXPECT_EQ(alpha.items[3].number, 255);
    // The palette entry the background chunk names, packed as a colour.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", img.palette[6], img.palette[7],
                  img.palette[8]);
    EXPECT_EQ(option("BACKGROUND")["value"].text, colour);
    // A long private chunk stays in the file; info fetches it.
    EXPECT_EQ(option("PNG_prVt")["value"].text, hex_of(privateData));
    EXPECT_EQ(option("PNG_prVt")["length"].number, privateData.size());
    EXPECT_EQ(option("PNG_prVt")["flags"].items.back().text, "in-file");

    // The text form shows the same.
    const Outcome text = run({"info", in.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string &shown : std::vector<std::string>{"9 x 6 pixels", "3 (palette)", "Adam7", "PNG_prVt", "30 bytes",
                              "0xC0000001 raw,array,bit30", colour, "\"squeezed\""})
        EXPECT_NE(text.out.find(shown), std::string::npos) << shown << " not in\n" << text.out;
}

// ---- batch ------------------------------------------------------------------------------------

TEST_F(PngdibTest, BatchConvertsTheGoodFilesAndReportsTheBadOne) {
    NEED_PNGDIB();
    fs::create_directories(path("in/sub"));
    const std::vector<uint8_t> a = encode_png(random_image(31, 17, 8, 6, 1));
    const std::vector<uint8_t> b = encode_png(random_image(8, 3, 1, 0, 2));
    const std::vector<uint8_t> c = encode_png(random_image(5, 9, 8, 3, 3), {.interlace = true});
    const std::vector<uint8_t> bad(a.begin(), a.begin() + static_cast<long>(a.size() / 2));
    fixture("in/a.png", a);
    fixture("in/sub/b.PNG", b);
    fixture("in/c.png", c);
    fixture("in/bad.png", bad);
    fixture("in/notes.txt", {'x'});

    const Outcome r = run({"batch", "-j", "3", "--out", path("out").string(),
                       path("in").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.png: the plug-in cannot read it: Error reading from file."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("a.png"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 converted, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("megapixels per second"), std::string::npos) << r.out;
    // Good files converted in their places, nothing at all for the bad one.
    EXPECT_EQ(listing(path("out")), (std::vector<std::string>{"a.bmp", "c.bmp", "sub/b.bmp"}));
    const std::pair<const char *, const std::vector<uint8_t> *> outputs[] = {
        {"a.bmp", &a}, {"c.bmp", &c}, {"sub/b.bmp", &b}};
    for (const auto &[name, png] : outputs) {
        Bmp bmp;
        ASSERT_TRUE(parse_bmp(slurp(path("out") / name), bmp)) << name;
        PluginImage direct(*png);
        EXPECT_EQ(bmp.rows, direct.decode_all()) << name;
    }

    // Files named one by one; a second input aiming at the same output fails instead of
    // overwriting the first one's.
    fs::create_directories(path("other"));
    fixture("other/a.png", b);
    const Outcome named = run({"batch", "-o", path("flat").string(),
                           path("in/a.png").string(), path("other/a.png").string(),
                           path("in/missing.png").string()});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("already the output of"), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("missing.png: no such file"), std::string::npos) << named.err;
    EXPECT_NE(named.out.find("1 converted, 2 failed"), std::string::npos) << named.out;
    EXPECT_EQ(slurp(path("flat/a.bmp")), slurp(path("out/a.bmp")));
}

// ---- what stands at the output ----------------------------------------------------------------

#if !defined(_WIN32)

bool still_fifo(const fs::path &p) { return fs::is_fifo(fs::symlink_status(p)); }

unsigned mode_of(const fs::path &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reads a FIFO to its end on a thread of its own, as a pipeline's next program would.
class FifoReader {
public:
    explicit FifoReader(const fs::path &fifo)
        : thread_([this, fifo] { bytes_ = slurp(fifo); }) {}
    std::string take() {
        thread_.join();
        return bytes_;
    }

private:
    std::string bytes_;
    std::thread thread_;
};

TEST_F(PngdibTest, AnInputIsNeverItsOutputWhateverThePath) {
    NEED_PNGDIB();
    const fs::path in = fixture("a.png", encode_png(random_image(9, 7, 8, 2, 4)));
    const std::string original = slurp(in);
    fs::create_directories(path("x"));
    fs::create_hard_link(in, path("hard.png"));
    fs::create_symlink("a.png", path("link.bmp"));
    fs::create_directories(path("out"));
    fixture("out/b.bmp", encode_png(random_image(4, 4, 8, 0, 5))); // a PNG that names a BMP
    fs::create_hard_link(in, path("out/a.bmp"));
    const std::string b = slurp(path("out/b.bmp"));

    const struct {
        std::vector<std::string> args;
        fs::path input; // standard input, when given
    } cases[] = {
        {{"decode", in.string(), in.string()}, {}},
        {{"decode", in.string(), path("x/../a.png").string()}, {}},
        {{"decode", in.string(), path("hard.png").string()}, {}},
        {{"decode", in.string(), path("link.bmp").string()}, {}},
        {{"decode", "-", in.string()}, in},
        {{"decode", "-", path("hard.png").string()}, in},
        {{"batch", "-o", path("out").string(), path("out/b.bmp").string()}, {}},
        {{"batch", "-o", path("out").string(), in.string()}, {}}, // out/a.bmp is a.png
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(in), original);
    EXPECT_EQ(slurp(path("out/b.bmp")), b);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("link.bmp"))));
    fs::remove(path("link.bmp"));
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"a.png", "hard.png", "out/a.bmp",
                                                       "out/b.bmp"}));

    // Standard output that is the input: appending does not empty it first.
    const std::string command = quoted(kPngdib) + " decode " + quoted(in.string()) + " - >>" +
                                quoted(in.string()) + " 2>/dev/null";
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
    fs::create_symlink("sub/target.bmp", path("link.bmp"));
    fs::create_symlink("sub/new.bmp", path("dangling.bmp"));
    for (const char *link : {"link.bmp", "dangling.bmp"}) {
        const Outcome r = run({"decode", in.string(), path(link).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(link)))) << link;
        EXPECT_EQ(slurp(path(link)), reference) << link;
    }

    // A replaced file keeps its permissions.
    write_bytes(path("private.bmp"), {'o', 'l', 'd'});
    fs::permissions(path("private.bmp"), fs::perms(0640));
    ASSERT_EQ(run({"decode", in.string(), path("private.bmp").string()}).status, 0);
    EXPECT_EQ(slurp(path("private.bmp")), reference);
    EXPECT_EQ(mode_of(path("private.bmp")), 0640u);

    // A read-only file only with --force, and it stays read-only; --no-clobber refuses any
    // file there and writes where there is none.
    write_bytes(path("locked.bmp"), {'o', 'l', 'd'});
    fs::permissions(path("locked.bmp"), fs::perms(0444));
    const Outcome locked = run({"decode", in.string(), path("locked.bmp").string()});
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
            write_bytes(path(existing), {'o', 'l', 'd'});
            const Outcome r = run({"decode", noClobber, in.string(), path(existing).string()});
            EXPECT_EQ(r.status, 1) << existing;
            EXPECT_NE(r.err.find("exists (--no-clobber)"), std::string::npos) << r.err;
            EXPECT_EQ(slurp(path(existing)), "old") << existing;
        }
        fs::remove(path("fresh.bmp"));
        ASSERT_EQ(run({"decode", noClobber, in.string(), path("fresh.bmp").string()}).status, 0);
        EXPECT_EQ(slurp(path("fresh.bmp")), reference);
    }
    EXPECT_EQ(run({"decode", "-f", "-n", in.string(), path("x.bmp").string()}).status, 2);

    // A character device takes the stream and stays a device.
    const Outcome null = run({"decode", in.string(), "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    for (const auto &e : fs::directory_iterator("/dev"))
        EXPECT_EQ(e.path().filename().string().find("null.part"), std::string::npos);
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
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Spools go to TMPDIR: a folder of the test's own, to see them gone afterwards.
    fs::create_directories(path("tmp"));
    ASSERT_EQ(setenv("TMPDIR", path("tmp").c_str(), 1), 0);

    for (const std::vector<std::string> &band : {std::vector<std::string>{}, {"--band", "4"}}) {
        const std::string label = band.empty() ? "one band" : "bands of 4 rows";
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), band.begin(), band.end());
        args.push_back(in.string());

        std::vector<std::string> toStdout = args;
        toStdout.push_back("-");
        const Outcome out = run(toStdout);
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_TRUE(out.out == reference) << label << ": standard output differs";

        std::vector<std::string> toFifo = args;
        toFifo.push_back(fifo.string());
        FifoReader reader(fifo);
        const Outcome r = run(toFifo);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(reader.take() == reference) << label << ": the FIFO's reader got other bytes";
        EXPECT_TRUE(still_fifo(fifo)) << label;
    }
    EXPECT_TRUE(fs::is_empty(path("tmp")));
    unsetenv("TMPDIR");

    // Standard input and a FIFO as the input of decode and info.
    const Outcome fromStdin = run({"decode", "-", path("stdin.bmp").string()}, in);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(slurp(path("stdin.bmp")), reference);
    std::thread writer([&] { write_bytes(fifo, png); });
    const Outcome fromFifo = run({"decode", fifo.string(), path("fifo.bmp").string()});
    writer.join();
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(slurp(path("fifo.bmp")), reference);
    const Outcome info = run({"info", "--json", "-"}, in);
    EXPECT_EQ(info.status, 0) << info.err;
    Json doc;
    ASSERT_TRUE(JsonReader(info.out).read(doc)) << info.out;
    EXPECT_EQ(doc["file"].text, "-");
    EXPECT_EQ(doc["height"].number, 29);
    // Something that is not a PNG on standard input is named as such.
    const Outcome text = run({"info", "-"}, path("reference.bmp"));
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("-: not a PNG file"), std::string::npos) << text.err;
}

// ---- interrupts ---------------------------------------------------------------------------

// A grey image of zeros, large enough that decoding it takes a while: its BMP is 256 MiB
// (written sparsely until the rows come), its PNG about 260 KB.
const std::vector<uint8_t> &large_png() {
    static const std::vector<uint8_t> png = [] {
        const uint32_t side = 16384;
        std::vector<uint8_t> zdata, out(1 << 16);
        const std::vector<uint8_t> row(side + 1, 0); // filter byte and samples
        z_stream z{};
        deflateInit(&z, 1);
        for (uint32_t y = 0; y <= side; ++y) {
            const bool last = y == side;
            z.next_in = last ? nullptr : const_cast<Bytef *>(row.data());
            z.avail_in = last ? 0 : static_cast<uInt>(row.size());
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                zdata.insert(zdata.end(), out.data(), out.data() + (out.size() - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return png_bytes({ihdr(side, side, 8, 0), make_chunk("IDAT", zdata),
                          make_chunk("IEND", {})});
    }();
    return png;
}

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
    std::vector<std::string> all = {kPngdib};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string tmpdir = tmp.string();
    Interrupted result;
    const pid_t pid = fork();
    if (pid == 0) {
        // As from an interactive shell: signals neither blocked nor ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            ::signal(sig, SIG_DFL);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return result;
    for (;;) {
        if (waitpid(pid, &result.status, WNOHANG) == pid)
            return result;
        if (holds_temporary(watched) || holds_temporary(tmp)) {
            result.caught = kill(pid, signal) == 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waitpid(pid, &result.status, 0);
    return result;
}

TEST_F(PngdibTest, AnInterruptLeavesNoTemporaryFile) {
    NEED_PNGDIB();
    const fs::path big = fixture("big.png", large_png());
    fs::create_directories(path("batch"));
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
        for (int attempt = 0; attempt < 3 && !run.caught; ++attempt)
            run = interrupt_run(c.args, path("out"), path("tmp"), c.signal);
        ASSERT_TRUE(run.caught) << c.what << ": pngdib finished before it could be interrupted";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal)
            << c.what << ": status " << run.status;
        EXPECT_FALSE(holds_temporary(path("out"))) << c.what;
        EXPECT_TRUE(fs::is_empty(path("tmp"))) << c.what;
        // What a batch completed before the signal is complete.
        for (const auto &e : fs::recursive_directory_iterator(path("out")))
            if (e.is_regular_file()) {
                EXPECT_EQ(fs::file_size(e.path()), 14 + 40 + 1024 + 16384ull * 16384) << e.path();
            }
    }

    // Without a race: a FIFO whose reader takes nothing holds pngdib in the copy of its
    // spool, well past the pipe's capacity, until the signal comes.
    const fs::path fifo = path("stalled");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path in = fixture("in.png", encode_png(random_image(512, 512, 8, 2, 6)));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Interrupted stalled = interrupt_run({"decode", "--band", "16", in.string(), fifo.string()},
                                             path("out"), path("tmp"), SIGINT);
    close(reader);
    ASSERT_TRUE(stalled.caught);
    EXPECT_TRUE(WIFSIGNALED(stalled.status) && WTERMSIG(stalled.status) == SIGINT)
        << "status " << stalled.status;
    EXPECT_TRUE(fs::is_empty(path("tmp")));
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
    const Outcome once = run({"batch", "-j", "1", "-o", path("out").string(),
                              path("in").string(), path("in/a.png").string(),
                              path("in").string() + "/", path("in/sub/../a.png").string()});
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(once.err, "");
    EXPECT_NE(once.out.find("2 converted, 0 failed"), std::string::npos) << once.out;
    EXPECT_NE(once.out.find("(1 thread)"), std::string::npos) << once.out;
    EXPECT_EQ(listing(path("out")), (std::vector<std::string>{"a.bmp", "sub/b.bmp"}));

    const Outcome two = run({"batch", "-j", "2", "-o", path("out").string(), path("in").string()});
    EXPECT_NE(two.out.find("(2 threads)"), std::string::npos) << two.out;

    const Outcome quiet = run({"batch", "--quiet", "-o", path("out").string(), path("in").string()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    // --no-clobber: every existing BMP refused, reported even when quiet.
    const Outcome kept = run({"batch", "-q", "-n", "-o", path("out").string(), path("in").string()});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.out, "");
    EXPECT_NE(kept.err.find("a.png: cannot write"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("exists (--no-clobber)"), std::string::npos) << kept.err;
}

// ---- the program --------------------------------------------------------------------------

TEST_F(PngdibTest, MissingPluginIsAClearError) {
    NEED_PNGDIB();
    const fs::path in = fixture("in.png", encode_png(random_image(2, 2, 8, 0, 1)));
    const std::string missing = path("nowhere/libkxpng.so").string();
    for (const auto &args :
         {std::vector<std::string>{"--plugin", missing, "info", in.string()},
          std::vector<std::string>{"decode", in.string(), path("o.bmp").string(), "--plugin",
                                   missing}}) {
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
    for (const auto &args : {std::vector<std::string>{"--help"}, {"decode", "--help"},
                             {"info", "--help"}, {"batch", "--help"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.rfind("Usage: pngdib", 0), 0u) << r.out;
    }
    for (const auto &args : {std::vector<std::string>{}, {"frobnicate"}, {"decode", "in.png"},
                             {"decode", "--band", "0", "a.png", "b.bmp"},
                             {"decode", "--band", "x", "a.png", "b.bmp"},
                             {"info", "--colour", "a.png"}, {"info"}, {"batch", "a.png"},
                             {"batch", "--out", "dir"}, {"batch", "-j", "0", "-o", "d", "a"},
                             {"--plugin"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(nothing)" : args.back());
        EXPECT_NE(r.err.find("Try 'pngdib"), std::string::npos) << r.err;
    }
}

TEST_F(PngdibTest, VersionIsTheReleaseAndNamesThePluginsText) {
    NEED_PNGDIB();
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("pngdib ") + KXPNG_VERSION_STRING + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(": PNG File Reader V1.0"), std::string::npos) << r.out;
}

} // namespace
} // namespace kxtest
