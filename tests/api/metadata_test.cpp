// What the header reader records as options: header facts, transparency, background, raw
// metadata chunks, text keyed by keyword, compressed text, and chunks it does not know.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/le_bytes.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"
#include "support/suite_files.h"

namespace kxtest {
namespace {

using Bytes = std::vector<uint8_t>;

Chunk iend() { return make_chunk("IEND", {}); }

// A stream of the given chunks after IHDR, with no image data but an empty IDAT chunk.
PluginImage image_of(const Chunk &header, std::vector<Chunk> chunks) {
    return PluginImage(header_png(header, std::move(chunks)));
}


// Text options hold their closing zero byte, so an expected text value has it too: "PNG" compares
// as four bytes, and an empty text as one zero byte rather than nothing.
Bytes text_bytes(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// One option as the image should report it. The type is compared as a whole word, so a missing or
// extra flag bit fails as surely as a wrong base type.
struct Expect {
    std::string name;
    uint32_t type;
    Bytes value;
};

// Looks up each expected option by name and compares status, type and bytes. An option that is
// present but not listed goes unnoticed, and an empty list passes at once, so tests that must rule
// options out also look at option_names().
void expect_options(PluginImage &image, const std::vector<Expect> &expected) {
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.name);
        uint32_t type = 0;
        int32_t status = 0;
        const Bytes value = image.option(e.name, &type, &status);
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(value, e.value);
    }
}

TEST(HeaderOptions, FromTheImageHeader) {
    PluginImage rgba = image_of(ihdr(3, 3, 8, 6, 1), {});
    ASSERT_EQ(rgba.init(), STATUS_OK);
    // The list has a bar before, between and after the names and is in byte order, not file order,
    // with capitals before small letters. Comparing the whole string also proves that nothing else
    // was recorded.
    EXPECT_EQ(rgba.option_names(), "|ALPHA|COLORTYPE|EXTENSION|INTERLACE|PNG_COMPRESS|PNG_FILTER|");
    expect_options(rgba, {{"ALPHA", OPTTYPE_BOOL, {1}},
                          {"COLORTYPE", OPTTYPE_BYTE, {6}},
                          {"EXTENSION", OPTTYPE_TEXT, text_bytes("PNG")},
                          {"INTERLACE", OPTTYPE_BOOL, {1}},
                          {"PNG_COMPRESS", OPTTYPE_BYTE, {0}},
                          {"PNG_FILTER", OPTTYPE_TEXT, text_bytes("NONE")}});

    // Methods other than 0, and a stream without an image header, are refused with the header
    // (the header rules have their own table), so no option of theirs is ever seen.
    PluginImage odd = image_of(ihdr(3, 3, 8, 0, 0, 9, 7), {});
    // The fifth argument of ihdr is the interlace byte, and the two after it are the compression
    // and filter methods, here 9 and 7.
    EXPECT_EQ(odd.init(), STATUS_READ_ERROR);
    // In PNG, 3 is the Average filter of a single row. As the filter method in the image header it
    // is still refused.
    PluginImage average = image_of(ihdr(3, 3, 8, 0, 0, 0, 3), {});
    EXPECT_EQ(average.init(), STATUS_READ_ERROR);
    PluginImage endOnly(png_bytes({iend()}));
    EXPECT_EQ(endOnly.init(), STATUS_READ_ERROR);

    // A second image header does not fail the stream. Its facts are recorded again under the same
    // names with _0 added, while EXTENSION appears once.
    PluginImage twice = image_of(ihdr(3, 3, 8, 0), {ihdr(5, 2, 8, 2)});
    ASSERT_EQ(twice.init(), STATUS_OK);
    EXPECT_EQ(twice.option_names(),
              "|COLORTYPE|COLORTYPE_0|EXTENSION|PNG_COMPRESS|PNG_COMPRESS_0|PNG_FILTER|PNG_FILTER_0|");
    // The suffixed option holds the later header's colour type, 2. The plain COLORTYPE stays with
    // the first header.
    expect_options(twice, {{"COLORTYPE_0", OPTTYPE_BYTE, {2}}});
}

TEST(HeaderOptions, TransparencyAndBackground) {
    constexpr uint32_t kTransparency = OPTTYPE_BIT30 | OPTTYPE_DWORD;
    // One chunk under one header, and what it must leave behind. The names field is a piece of the
    // option list, closed by its bar so that a longer name cannot match. Where it is empty, the
    // case expects neither a transparency nor a background option.
    struct Case {
        const char *what;
        Chunk header;
        Chunk chunk;
        std::vector<Expect> expected;
        std::string names;
    };
    // Colours are 0x00RRGGBB stored low byte first, so 0x010203 is held as 3, 2, 1, 0. A grey tRNS
    // of 0x12, 0x80 gives 0x80 three times, the low byte, whereas 16-bit RGB samples give their
    // high bytes. A 2-bit grey background of 2 is scaled from a maximum of 3 to 255: 2 * 255 / 3 =
    // 170, or 0xAA. Palette alphas are stored with their count in front, so 9, 8, 7 becomes 3, 9,
    // 8, 7, but a single alpha is stored bare under another name.
    const Case cases[] = {
        {"grey tRNS takes the sample's low byte",
         ihdr(2, 2, 16, 0),
         make_chunk("tRNS", {0x12, 128}),
         {{"TRANSPARENCY_RGB", kTransparency, le32_bytes(0x808080)}},
         "TRANSPARENCY_RGB|"},
        {"RGB tRNS at 8 bits",
         ihdr(2, 2, 8, 2),
         make_chunk("tRNS", {0, 1, 0, 2, 0, 3}),
         {{"TRANSPARENCY_RGB", kTransparency, le32_bytes(0x010203)}},
         "TRANSPARENCY_RGB|"},
        {"RGB tRNS at 16 bits keeps the high bytes",
         ihdr(2, 2, 16, 2),
         make_chunk("tRNS", {0xA1, 1, 0xB2, 2, 0xC3, 3}),
         {{"TRANSPARENCY_RGB", kTransparency, le32_bytes(0xA1B2C3)}},
         "TRANSPARENCY_RGB|"},
        {"one palette alpha",
         ihdr(2, 2, 8, 3),
         make_chunk("tRNS", {7}),
         {{"TRANSPARENCY_IDX", OPTTYPE_BIT30 | OPTTYPE_BYTE, {7}}},
         "TRANSPARENCY_IDX|"},
        {"palette alphas are counted",
         ihdr(2, 2, 8, 3),
         make_chunk("tRNS", {9, 8, 7}),
         {{"TRANSPARENCY_IDX_ARRAY", OPTTYPE_ARRAY | OPTTYPE_BIT30 | OPTTYPE_BYTE, {3, 9, 8, 7}}},
         "TRANSPARENCY_IDX_ARRAY|"},
        {"empty palette tRNS",
         ihdr(2, 2, 8, 3),
         make_chunk("tRNS", {}),
         {{"TRANSPARENCY_IDX_ARRAY", OPTTYPE_ARRAY | OPTTYPE_BIT30 | OPTTYPE_BYTE, {0}}},
         "TRANSPARENCY_IDX_ARRAY|"},
        {"tRNS with alpha records nothing",
         ihdr(2, 2, 8, 6),
         make_chunk("tRNS", {1, 2, 3, 4, 5, 6}),
         {},
         ""},
        {"short RGB tRNS records nothing", ihdr(2, 2, 8, 2), make_chunk("tRNS", {1, 2, 3}), {}, ""},
        {"grey bKGD at 8 bits",
         ihdr(2, 2, 8, 4),
         make_chunk("bKGD", {0, 0x40}),
         {{"BACKGROUND", OPTTYPE_DWORD, le32_bytes(0x404040)}},
         "BACKGROUND|"},
        {"grey bKGD at 2 bits is scaled",
         ihdr(2, 2, 2, 0),
         make_chunk("bKGD", {0, 2}),
         {{"BACKGROUND", OPTTYPE_DWORD, le32_bytes(0xAAAAAA)}},
         "BACKGROUND|"},
        {"RGB bKGD at 16 bits keeps the high bytes",
         ihdr(2, 2, 16, 6),
         make_chunk("bKGD", {0xFF, 0, 0x80, 1, 0x00, 2}),
         {{"BACKGROUND", OPTTYPE_DWORD, le32_bytes(0xFF8000)}},
         "BACKGROUND|"},
        {"palette bKGD waits for the DIB header", ihdr(2, 2, 8, 3), make_chunk("bKGD", {5}), {}, ""},
        {"short grey bKGD records nothing", ihdr(2, 2, 8, 0), make_chunk("bKGD", {9}), {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PluginImage image = image_of(c.header, {c.chunk});
        ASSERT_EQ(image.init(), STATUS_OK);
        expect_options(image, c.expected);
        const std::string names = image.option_names();
        // An empty piece is found in any list, so for the cases that record nothing the proof lies
        // in the loop below.
        EXPECT_NE(names.find(c.names), std::string::npos) << names;
        // These are searched as bare prefixes, which also catches numbered or _IDX and _RGB forms.
        // A case that expects a transparency option is thus still checked for a stray background,
        // and the other way round.
        for (const char *absent : {"TRANSPARENCY", "BACKGROUND"}) {
            if (c.names.find(absent) == std::string::npos) {
                EXPECT_EQ(names.find(absent), std::string::npos) << names;
            }
        }
    }
}

TEST(HeaderOptions, PaletteBackgroundResolvedByTheDibHeader) {
    // Thirty bytes make ten entries, 0 to 9, all black until entry 3 is set. The index 10 used
    // below is therefore the first one past the palette, yet still fits a 4-bit sample.
    Bytes palette(30, 0);
    // Entry 3 starts at byte 3 * 3 = 9, with red, green and blue in that order.
    palette[9] = 255, palette[10] = 128, palette[11] = 0; // entry 3
    // The three indices stand for a coloured entry, a black entry and an entry that does not
    // exist. Only the first gives a background option.
    for (uint8_t index : {3, 0, 10}) {
        SCOPED_TRACE(int{index});
        PluginImage image = image_of(ihdr(2, 2, 4, 3),
                                     {plte_chunk(palette), make_chunk("bKGD", {index})});
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK); // a second build records nothing more
        const std::string names = image.option_names();
        if (index == 3) {
            EXPECT_NE(names.find("|BACKGROUND|"), std::string::npos);
            // A second build that recorded the colour again would show up under this name, as
            // repeated options get a number.
            EXPECT_EQ(names.find("BACKGROUND_0"), std::string::npos);
            // The palette's 255, 128, 0 comes back as blue, green, red and a zero byte.
            EXPECT_EQ(image.option("BACKGROUND"), (Bytes{0x00, 0x80, 0xFF, 0x00}));
        } else {
            EXPECT_EQ(names.find("BACKGROUND"), std::string::npos) << names;
        }
    }
}

TEST(MetadataOptions, RawChunksCopiedAsTheFileHoldsThem) {
    // The chunks stand in a different order from the names expected below. The empty gAMA follows
    // a full one, so if it were recorded it would appear as PNG_gAMA_0.
    PluginImage image = image_of(ihdr(2, 2, 8, 2), {
                                                       make_chunk("gAMA", {0, 0, 177, 143}),
                                                       make_chunk("cHRM", Bytes(32, 7)),
                                                       make_chunk("sBIT", {5, 6, 7}),
                                                       make_chunk("hIST", {0, 1}),
                                                       make_chunk("tIME", {7, 234, 12, 22, 14, 6, 0}),
                                                       make_chunk("gAMA", {}), // nothing to record
                                                       phys_chunk(2835, 2835, 1),
                                                       plte_chunk({1, 2, 3}),
                                                   });
    ASSERT_EQ(image.init(), STATUS_OK);
    // Four of the five raw chunks carry bit 30 in their type. PNG_tIME is expected without it, so
    // the two kinds must not be merged.
    constexpr uint32_t kMarked = OPTTYPE_ARRAY | OPTTYPE_BIT30 | OPTTYPE_RAW;
    expect_options(image, {{"PNG_gAMA", kMarked, {0, 0, 177, 143}},
                           {"PNG_cHRM", kMarked, Bytes(32, 7)},
                           {"PNG_sBIT", kMarked, {5, 6, 7}},
                           {"PNG_hIST", kMarked, {0, 1}},
                           {"PNG_tIME", OPTTYPE_ARRAY | OPTTYPE_RAW, {7, 234, 12, 22, 14, 6, 0}}});
    // The exact list shows that the pHYs and PLTE chunks leave no option of their own, nor does
    // the empty gAMA.
    EXPECT_EQ(image.option_names(),
              "|COLORTYPE|EXTENSION|PNG_COMPRESS|PNG_FILTER|PNG_cHRM|PNG_gAMA|PNG_hIST|PNG_sBIT|PNG_tIME|");
}

TEST(MetadataOptions, TextKeyedByKeyword) {
    // Some keywords have option names of their own, and others are kept under the chunk type and
    // keyword. "author" in small letters still becomes AUTHOR, but "Comments" must not be taken
    // for Comment. Known keywords from zTXt get _z, so a Software text in each kind of chunk makes
    // two options without a number, while the second plain Comment becomes COMMENT_0.
    PluginImage image =
        image_of(ihdr(2, 2, 8, 0),
                 {
                     text_chunk("Title", "sixsix"), text_chunk("author", "a"),
                     text_chunk("Comment", "one"), text_chunk("Comment", "two"),
                     text_chunk("Comments", "x"), text_chunk("Software", "t"),
                     ztxt_chunk("Software", "z"), ztxt_chunk("Comment", "ok"),
                     ztxt_chunk("Description", "d"),
                     make_chunk("tEXt", {'K', 'e', 'y'}), // no zero byte: all keyword, empty text
                 });
    ASSERT_EQ(image.init(), STATUS_OK);
    expect_options(image, {{"PNG_tEXt_Title", OPTTYPE_TEXT, text_bytes("sixsix")},
                           {"AUTHOR", OPTTYPE_TEXT, text_bytes("a")},
                           {"COMMENT", OPTTYPE_TEXT, text_bytes("one")},
                           {"COMMENT_0", OPTTYPE_TEXT, text_bytes("two")},
                           {"PNG_tEXt_Comments", OPTTYPE_TEXT, text_bytes("x")},
                           {"SOFTWARE", OPTTYPE_TEXT, text_bytes("t")},
                           {"SOFTWARE_z", OPTTYPE_TEXT, text_bytes("z")},
                           {"COMMENT_z", OPTTYPE_TEXT, text_bytes("ok")},
                           {"PNG_zTXt_Description", OPTTYPE_TEXT, text_bytes("d")},
                           {"PNG_tEXt_Key", OPTTYPE_TEXT, text_bytes("")}});
}

TEST(MetadataOptions, DamagedCompressedText) {
    Chunk fromStart = ztxt_chunk("Comment", "never seen");
    // "Comment" takes bytes 0 to 6, the zero byte 7 and the method byte 8, so the zlib stream
    // starts at 9. With its first byte inverted, inflating fails before it yields any text.
    fromStart.data[9] ^= 0xFF; // the zlib header after keyword, zero and method byte
    const std::string longText(4000, 'q');
    Chunk later = ztxt_chunk("Title", longText, 0); // stored: the text is readable as it goes
    // Cutting 1000 bytes off a stored stream loses about as many characters, since stored data is
    // not packed. About 3000 of the 4000 remain.
    later.data.resize(later.data.size() - 1000);
    // With no zero byte the whole chunk is keyword, and there is no compressed data to inflate.
    Chunk noKeywordEnd = make_chunk("zTXt", {'A', 'B'});
    PluginImage image = image_of(ihdr(2, 2, 8, 0), {fromStart, later, noKeywordEnd});
    ASSERT_EQ(image.init(), STATUS_OK);
    // A text that yields no bytes is still recorded, with the word "garbage" as its value, so the
    // keyword is not lost.
    EXPECT_EQ(image.option("COMMENT_z"), text_bytes("garbage"));
    EXPECT_EQ(image.option("PNG_zTXt_AB"), text_bytes("garbage"));
    const std::string partial = image.text_option("PNG_zTXt_Title");
    // The bounds are loose because the exact count depends on how the stream is framed. That the
    // text is a true prefix is checked separately below.
    EXPECT_GT(partial.size(), 2000u);
    EXPECT_LT(partial.size(), longText.size());
    EXPECT_EQ(partial, longText.substr(0, partial.size()));
}

TEST(MetadataOptions, CompressedTextGrowsPastItsFirstBufferAndStopsAtTheLimit) {
    // One text of 1 MiB, which must arrive whole, and one of 20 MiB, which is beyond the limit.
    // Both pack into small chunks, so the chunk's size says little about the room its text needs.
    PluginImage image = image_of(ihdr(2, 2, 8, 0), {ztxt_chunk("Big", std::string(1 << 20, 'z')),
                                                    ztxt_chunk("Bomb", std::string(20 << 20, 'b'))});
    ASSERT_EQ(image.init(), STATUS_OK);
    EXPECT_EQ(image.text_option("PNG_zTXt_Big"), std::string(1 << 20, 'z'));
    // Text over the limit is cut to 16 MiB, 16,777,216 characters, and the image still opens.
    EXPECT_EQ(image.text_option("PNG_zTXt_Bomb").size(), size_t{16} << 20);
}

// Everything a zTXt stream's bytes inflate to, however far they reach.
std::string inflated_as_far_as_it_goes(const Bytes &zdata) {
    const Bytes bytes = kxtest::zlib_inflate(zdata).bytes;
    // Going through c_str() drops everything from the first zero byte on, to match how a text
    // option is read.
    return std::string(bytes.begin(), bytes.end()).c_str(); // text ends at a NUL
}

// A cut stream's text is all its bytes inflate to, wherever the inflater's output room happened
// to end when the input ran out: long runs, whose matches copy far more than their codes' bytes,
// cut at every point of the stream.
TEST(MetadataOptions, CompressedTextCutShortKeepsAllItsBytesInflateTo) {
    // Forty runs of one letter, from 200 to 3983 characters long, each followed by a bar and its
    // number. The numbers make the runs distinct, so lost or doubled output changes the text and
    // not just its length.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::string(static_cast<size_t>(200 + 97 * i), static_cast<char>('a' + i % 26)) +
                "|" + std::to_string(i);
    const Chunk whole = ztxt_chunk("Title", text, 9);
    // The keyword, its zero byte and the method byte: 5 + 2 = 7 bytes before the zlib stream.
    const size_t header = std::string("Title").size() + 2;
    int shorter = 0;
    // Starts with one byte of the zlib stream present and stops one short of the full chunk, so
    // each stream tried here is incomplete.
    for (size_t cut = header + 1; cut < whole.data.size(); ++cut) {
        Chunk c = whole;
        c.data.resize(cut);
        std::string expected = inflated_as_far_as_it_goes(
            Bytes(c.data.begin() + static_cast<std::ptrdiff_t>(header), c.data.end()));
        if (expected.empty())
            expected = "garbage"; // nothing inflated
        PluginImage image = image_of(ihdr(2, 2, 8, 0), {c});
        ASSERT_EQ(image.init(), STATUS_OK);
        const std::string got = image.text_option("PNG_zTXt_Title");
        // The length is compared by itself and the content through EXPECT_TRUE, so a failure
        // reports two sizes and the cut instead of printing tens of thousands of characters.
        EXPECT_EQ(got.size(), expected.size()) << "cut at " << cut;
        EXPECT_TRUE(got == expected) << "cut at " << cut;
        // Counts the cuts that really lost text. One that falls in the checksum at the end of the
        // stream still inflates to the whole.
        shorter += expected.size() < text.size();
    }
    EXPECT_GT(shorter, 100); // the cuts did reach into the text
}

TEST(MetadataOptions, UnknownChunksInlineUpTo20BytesThenLeftInTheFile) {
    // The two sizes sit on either side of the boundary: 20 bytes are kept with the option, 21 are
    // left in the file.
    const Bytes twenty(20, 0x42),
        long21 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    // Chunk types are case-sensitive, so "iend" is just another unknown chunk with data and does
    // not end the stream.
    PluginImage image = image_of(ihdr(2, 2, 8, 0),
                                 {make_chunk("abCd", twenty), make_chunk("efGh", long21),
                                  make_chunk("iend", {1}), make_chunk("eMty", {})});
    ASSERT_EQ(image.init(), STATUS_OK);
    uint32_t type = 0, size = 0;
    // Without a buffer the call reports that there is no room, but still fills in the type and the
    // size needed. A host can ask this way before it allocates.
    EXPECT_EQ(KXDLOptionValue(image.handle(), "PNG_efGh", nullptr, &type, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 21u);
    EXPECT_EQ(type, OPTTYPE_ARRAY | OPTTYPE_IN_FILE | OPTTYPE_RAW);
    // The value left in the file reads back through the same call as the inline ones. Only the
    // OPTTYPE_IN_FILE bit tells them apart.
    expect_options(image, {{"PNG_abCd", OPTTYPE_ARRAY | OPTTYPE_RAW, twenty},
                           {"PNG_efGh", OPTTYPE_ARRAY | OPTTYPE_IN_FILE | OPTTYPE_RAW, long21},
                           {"PNG_iend", OPTTYPE_ARRAY | OPTTYPE_RAW, {1}}});
    EXPECT_EQ(image.option_names().find("eMty"), std::string::npos); // no bytes, no option
}

TEST(MetadataOptions, MetadataAfterTheImageDataIsRecorded) {
    EncodeOptions opts;
    opts.afterIdat = {text_chunk("After", "yes")};
    // The image data is split over IDAT chunks, and the walk must get past them to reach the text
    // behind.
    opts.idatSizes = {10, 10};
    PluginImage image(encode_png(random_image(8, 8, 8, 2, 4), opts));
    ASSERT_EQ(image.init(), STATUS_OK);
    EXPECT_EQ(image.text_option("PNG_tEXt_After"), "yes");
}

TEST(MetadataOptions, ConformanceFilesListTheirChunks) {
    // The walk takes every conformance file, damaged ones included, without harm.
    for (const std::filesystem::path &file : suite_files(SuiteFiles::All)) {
        PluginImage image(read_file(file.string()));
        const int32_t status = image.init();
        // Which of the two a damaged file gives is left open. Any other status fails.
        EXPECT_TRUE(status == STATUS_OK || status == STATUS_READ_ERROR) << file;
        if (status == STATUS_OK) {
            EXPECT_NE(image.option_names().find("|EXTENSION|"), std::string::npos);
        }
    }
    // A file and the options it must at least have. Further options are not an error here.
    struct Case {
        std::filesystem::path file;
        std::vector<std::string> names;
    };
    const std::filesystem::path set = KXPNG_CONFORMANCE_DIR;
    std::vector<Case> cases = {
        {set / "chunks-before-rgb8.png",
         {"COLORTYPE", "EXTENSION", "PNG_gAMA", "PNG_cHRM", "PNG_sBIT", "TRANSPARENCY_RGB",
          "BACKGROUND", "PNG_tEXt_Title", "COMMENT", "COPYRIGHT_z", "PNG_iTXt", "PNG_tIME",
          "PNG_sPLT", "PNG_eXIf", "PNG_prVt", "PNG_kxDa"}},
        // After the image data, kept in the option store or in the file alike.
        {set / "chunks-after-rgb8.png",
         {"INTERLACE", "AUTHOR", "SOURCE_z", "PNG_iTXt", "PNG_tIME", "PNG_prVt", "PNG_kxDa"}},
        {set / "chunks-before-palette4.png", {"TRANSPARENCY_IDX_ARRAY", "PNG_hIST", "PNG_sBIT"}},
        {set / "chunks-around-grey16.png",
         {"TRANSPARENCY_RGB", "BACKGROUND", "PNG_tEXt_Title", "PNG_tIME", "SOFTWARE", "PNG_prVt"}},
        {set / "chunks-around-greyalpha8.png", {"ALPHA", "BACKGROUND", "PNG_gAMA", "SOFTWARE"}},
    };
    // The PNG suite's, where it is at hand.
    const std::filesystem::path suite = KXPNG_PNGSUITE_DIR;
    // The suite is optional: without its folder these cases are left out and the test still runs
    // on the conformance files.
    if (std::filesystem::is_directory(suite)) {
        const Case suiteCases[] = {
            {suite / "ct1n0g04.png",
             {"COLORTYPE", "EXTENSION", "PNG_gAMA", "PNG_tEXt_Title", "AUTHOR", "COPYRIGHT"}},
            {suite / "tbbn3p08.png", {"TRANSPARENCY_IDX", "PNG_gAMA"}}, // tRNS of 1 byte
            {suite / "tm3n3p02.png", {"TRANSPARENCY_IDX_ARRAY"}},       // tRNS of 3 bytes
            {suite / "exif2c08.png", {"PNG_eXIf"}},
            {suite / "cs3n2c16.png", {"PNG_sBIT"}},
            {suite / "ch2n3p08.png", {"PNG_hIST"}},
            {suite / "cm0n0g04.png", {"PNG_tIME"}},
            {suite / "ctzn0g04.png", {"COPYRIGHT_z"}},
        };
        cases.insert(cases.end(), std::begin(suiteCases), std::end(suiteCases));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        PluginImage image(read_file(c.file.string()));
        // A file that does not open ends the whole test here, so the cases after it are not tried.
        ASSERT_EQ(image.init(), STATUS_OK);
        const std::string names = image.option_names();
        // Each name is searched with its bars, so COMMENT is not satisfied by COMMENT_z or by
        // PNG_tEXt_Comments.
        for (const std::string &name : c.names)
            EXPECT_NE(names.find('|' + name + '|'), std::string::npos) << name << " in " << names;
    }
}

} // namespace
} // namespace kxtest
