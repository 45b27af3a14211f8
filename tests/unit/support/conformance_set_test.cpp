// The conformance set holds what it promises: the folder the build wrote is what the generator
// makes now (the same bytes on every run), every format with and without interlace, every width
// and height from 1 to 40, the settings zlib's header shows, and damaged copies that each name a
// good file of the set.
#include "support/conformance_set.h"
#include "support/png_chunks.h"
#include "support/suite_files.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace kxtest {
namespace {

struct Header {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, interlace = 0;
};

Header header_of(const std::vector<uint8_t> &png) {
    const std::vector<Chunk> chunks = parse_chunks(png);
    Header h;
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13)
        return h;
    const uint8_t *d = chunks[0].data.data();
    h.width = uint32_t{d[0]} << 24 | d[1] << 16 | d[2] << 8 | d[3];
    h.height = uint32_t{d[4]} << 24 | d[5] << 16 | d[6] << 8 | d[7];
    h.bitDepth = d[8];
    h.colorType = d[9];
    h.interlace = d[12];
    return h;
}

TEST(ConformanceSet, TheBuildsFolderIsWhatTheGeneratorMakes) {
    const std::vector<SetFile> made = conformance_set();
    std::map<std::string, std::vector<uint8_t>> written;
    for (const std::filesystem::path &file : conformance_set_files())
        written[file.filename().string()] = read_file(file.string());
    ASSERT_EQ(written.size(), made.size());
    for (const SetFile &file : made) {
        ASSERT_EQ(written.count(file.name), 1u) << file.name;
        EXPECT_TRUE(written[file.name] == file.png) << file.name << " differs";
    }
}

TEST(ConformanceSet, CoversEveryFormatSizeAndDamage) {
    std::set<std::pair<int, int>> formats[2]; // without and with interlace
    std::set<uint32_t> widths, heights;
    std::set<Damage> damage;
    std::set<std::string> names;
    for (const SetFile &file : conformance_set())
        names.insert(file.name);
    for (const SetFile &file : conformance_set()) {
        const DamagedCopy copy = damaged_copy(file.name);
        if (copy.damage != Damage::None) {
            damage.insert(copy.damage);
            EXPECT_EQ(names.count(copy.original), 1u) << file.name << ": no " << copy.original;
            EXPECT_NE(copy.original[0], 'x') << file.name;
            continue;
        }
        EXPECT_NE(file.name[0], 'x') << "a good file named as damaged";
        const Header h = header_of(file.png);
        formats[h.interlace == 1].insert({h.colorType, h.bitDepth});
        widths.insert(h.width);
        heights.insert(h.height);
    }
    EXPECT_EQ(formats[0].size(), 15u);
    EXPECT_EQ(formats[1].size(), 15u);
    for (uint32_t n = 1; n <= 40; ++n) {
        EXPECT_EQ(widths.count(n), 1u) << "width " << n;
        EXPECT_EQ(heights.count(n), 1u) << "height " << n;
    }
    EXPECT_EQ(damage.size(), 6u);
}

// zlib's header names the window (CINFO) and the level class (FLEVEL) each file asked for.
TEST(ConformanceSet, ZlibSettingsShowInTheStreamsHeader) {
    // FLEVEL: 0 for the fastest levels and for Huffman codes only or runs, 1 fast, 2 the
    // default level, 3 the best.
    struct Expect {
        const char *name;
        int windowBits, levelClass;
    };
    const Expect expected[] = {{"zlib-level0.png", 15, 0},       {"zlib-level1.png", 15, 0},
                               {"zlib-level6.png", 15, 2},       {"zlib-level9.png", 15, 3},
                               {"zlib-huffman-only.png", 15, 0}, {"zlib-rle.png", 15, 0},
                               {"zlib-window9.png", 9, 3},       {"zlib-window12.png", 12, 3}};
    std::map<std::string, std::vector<uint8_t>> set;
    for (SetFile &file : conformance_set())
        set[file.name] = std::move(file.png);
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(set.count(e.name), 1u);
        const std::vector<uint8_t> zdata = image_data_of(set[e.name]);
        ASSERT_GE(zdata.size(), 2u);
        EXPECT_EQ(zdata[0] >> 4, e.windowBits - 8);
        EXPECT_EQ(zdata[1] >> 6, e.levelClass);
    }
}

} // namespace
} // namespace kxtest
