// Writes the fuzz targets' seed corpora: a set of fixtures from the PNG writer (every colour
// type and depth, both interlace methods, every filter, image data cut into odd chunks, the
// metadata chunks), every file of the project's conformance set, and every file of the PNG
// suite when its folder is given; and the threads target's own. OUT_DIR/decode gets each file
// behind the control bytes of a host plan that varies from file to file; OUT_DIR/pngdib gets
// the files as they are.
//
//   kxpng_fuzz_seeds OUT_DIR [SUITE_DIR]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/conformance_set.h"
#include "support/decode_driver.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"
#include "threads/same_verdicts.h"

namespace fs = std::filesystem;
using namespace kxtest;

namespace {

// The threads target's seeds come from its own case maker: images of every kind it draws.
constexpr unsigned kThreadsSeeds = 64;

// A host plan for the n-th seed: every choice is taken by some seeds, none by all.
DrivePlan plan_for(unsigned n) {
    DrivePlan plan;
    plan.prefix = n % 5 == 1 ? 3 + n % 40 : 0;
    plan.signedSeeks = n % 3 == 2;
    plan.readCap = n % 11 == 4 ? 8 + n % 50 : 0;
    plan.failReopen = n % 4 == 3;
    plan.readEarly = n % 7 == 5;
    plan.queryBetween = n % 2 == 1;
    plan.dibTwice = n % 9 == 6;
    plan.bands = static_cast<std::uint8_t>(n * 37);
    plan.strideDelta = static_cast<std::int8_t>(n % 13 == 0 ? 0 : int(n % 17) - 8);
    plan.splitRow = static_cast<std::uint8_t>(n % 23);
    plan.sourceOffset = n % 6 == 5 ? n % 9 : 0;
    plan.readLie = n % 13 == 7 ? 1 + n % 2 : 0;
    plan.seekLie = n % 17 == 9 ? 1 + n % 2 : 0;
    plan.lieEvery = 1u << (n % 8);
    plan.forgeHandles = n % 5 == 2;
    return plan;
}

void write_file(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The inflate target's seed: the file's image data, a zlib stream, behind 16 control bytes
// that take it as arbitrary bytes, whole or in varied fills.
void write_inflate_seed(const fs::path &dir, const std::string &name, unsigned n,
                        const std::vector<std::uint8_t> &png) {
    std::vector<std::uint8_t> bytes(16, static_cast<std::uint8_t>(n * 37));
    bytes[0] = static_cast<std::uint8_t>((n % 2) * 2); // raw bytes; every other one in fills
    for (const Chunk &chunk : parse_chunks(png))
        if (chunk.type == "IDAT")
            bytes.insert(bytes.end(), chunk.data.begin(), chunk.data.end());
    if (bytes.size() > 16 && bytes.size() < (1u << 20))
        write_file(dir / "inflate" / name, bytes);
    // The parallel target's: the same data as it stands, or grown into a long stream and
    // compressed (with small pieces, several threads, varied fills and pulls).
    if (bytes.size() > 16 && bytes.size() < (1u << 16)) {
        bytes[0] = static_cast<std::uint8_t>(n % 3 == 0 ? 2 : 3);
        bytes[5] = static_cast<std::uint8_t>(n);
        write_file(dir / "parallel" / name, bytes);
    }
}

void write_seed(const fs::path &dir, const std::string &name, unsigned n,
                const std::vector<std::uint8_t> &png) {
    std::vector<std::uint8_t> bytes = plan_to_bytes(plan_for(n));
    bytes.insert(bytes.end(), png.begin(), png.end());
    write_file(dir / "decode" / name, bytes);
    write_file(dir / "pngdib" / name, png);
    write_inflate_seed(dir, name, n, png);
}

std::vector<Chunk> metadata(unsigned n) {
    std::vector<Chunk> chunks = {text_chunk("Comment", "a seed"),
                                 ztxt_chunk("Software", "kxpng seeds"), phys_chunk(2835, 2835, 1),
                                 make_chunk("gAMA", {0, 0, 177, 143}),
                                 make_chunk("tIME", {7, 230, 1, 2, 3, 4, 5})};
    if (n % 2)
        chunks.push_back(make_chunk("prVt", std::vector<std::uint8_t>(40, 0x42))); // stays in the file
    return chunks;
}

unsigned write_fixtures(const fs::path &dir, unsigned n) {
    struct Format {
        std::uint8_t colorType, bitDepth;
    };
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const Format &f : formats) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            const Image image = random_image(13 + n % 5, 9 + n % 4, f.bitDepth, f.colorType, n);
            EncodeOptions options;
            options.interlace = interlace != 0;
            options.filters = {0, 1, 2, 3, 4};
            options.idatSizes = n % 3 ? std::vector<size_t>{17, 0, 5} : std::vector<size_t>{};
            options.beforeIdat = metadata(n);
            if (f.colorType == 3)
                options.beforeIdat.push_back(make_chunk("tRNS", {0, 128, 255}));
            if (f.colorType == 2)
                options.beforeIdat.push_back(make_chunk("bKGD", {0, 1, 0, 2, 0, 3}));
            options.afterIdat = {text_chunk("Author", "after the data")};
            const std::string name = "fixture-" + std::to_string(f.colorType) + "-" +
                                     std::to_string(f.bitDepth) + (interlace ? "-adam7" : "") +
                                     ".png";
            write_seed(dir, name, n, encode_png(image, options));
            ++n;
        }
    }
    return n;
}

// An image of mostly zero samples: rows far longer than the decoder's first row blocks in a
// few hundred bytes of image data.
Image sparse_image(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                   std::uint8_t colorType) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitDepth = bitDepth;
    image.colorType = colorType;
    const std::size_t rowBytes = packed_row_bytes(width, bits_per_pixel(bitDepth, colorType));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row(rowBytes, 0);
        for (std::size_t x = y; x < rowBytes; x += 4099)
            row[x] = static_cast<std::uint8_t>(17 * (x + y));
        image.rows.push_back(std::move(row));
    }
    if (colorType == 3)
        image.palette.assign(3 << bitDepth, 0x40);
    return image;
}

// Shapes the fixtures above leave out: rows longer than the first row blocks, runs of Paeth
// rows, a palette with a background and the other metadata chunks, a second image header.
unsigned write_shapes(const fs::path &dir, unsigned n) {
    struct Wide {
        const char *name;
        std::uint32_t width, height;
        std::uint8_t bitDepth, colorType;
        bool interlace;
    };
    const Wide wide[] = {{"wide-grey8", 70000, 3, 8, 0, false},
                         {"wide-rgba16-adam7", 9000, 9, 16, 6, true},
                         {"wide-grey1-adam7", 600000, 9, 1, 0, true},
                         {"wide-palette2", 300000, 2, 2, 3, false},
                         {"wide-rgb8-adam7", 23000, 5, 8, 2, true}};
    for (const Wide &w : wide) {
        EncodeOptions options;
        options.interlace = w.interlace;
        options.filters = {0, 1, 2, 3, 4};
        options.level = 9;
        write_seed(dir, std::string(w.name) + ".png", n++,
                   encode_png(sparse_image(w.width, w.height, w.bitDepth, w.colorType), options));
    }

    // Runs of Paeth rows long enough to be unfiltered together, below rows that are flat
    // (every third, and the second, whose Paeth bytes are zero below the first) and rows that
    // are gradients: a few hundred bytes of image data.
    for (std::uint8_t colorType : {std::uint8_t{2}, std::uint8_t{6}}) {
        Image runs = random_image(400, 9, 8, colorType, n);
        const std::uint32_t channels = channels_of(colorType);
        for (std::uint32_t y = 0; y < runs.height; ++y)
            for (std::size_t i = 0; i < runs.rows[y].size(); ++i)
                runs.rows[y][i] = y % 3 == 0 || y == 1
                                      ? std::uint8_t{0x40}
                                      : static_cast<std::uint8_t>(
                                            i / channels * (i % channels + 1) + 7 * y);
        EncodeOptions paeth;
        paeth.filters = {4, 4, 4, 4, 2, 4, 4, 4};
        constexpr unsigned kPlainHost = 0; // whole reads, whole requests: rows come whole in fills
        write_seed(dir, colorType == 2 ? "paeth-runs-rgb8.png" : "paeth-runs-rgba8.png", kPlainHost,
                   encode_png(runs, paeth));
        ++n;
    }

    Image palette = random_image(11, 7, 8, 3, n);
    EncodeOptions options;
    options.filters = {4, 3};
    options.beforeIdat = {make_chunk("bKGD", {5}),
                          make_chunk("hIST",
                                     std::vector<std::uint8_t>(2 * palette.palette.size() / 3, 1)),
                          make_chunk("sBIT", {8, 8, 8}),
                          make_chunk("cHRM", std::vector<std::uint8_t>(32, 3)),
                          make_chunk("tRNS", {0, 64, 128, 255})};
    write_seed(dir, "palette-background.png", n++, encode_png(palette, options));

    std::vector<Chunk> twice = png_chunks(random_image(6, 5, 8, 2, n), {});
    twice.insert(twice.begin() + 1, ihdr(9, 3, 4, 0, 1));
    write_seed(dir, "two-headers.png", n++, png_bytes(twice));
    return n;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [SUITE_DIR]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "decode");
    fs::create_directories(out / "pngdib");
    fs::create_directories(out / "inflate");
    fs::create_directories(out / "parallel");
    fs::create_directories(out / "threads");
    for (unsigned i = 0; i < kThreadsSeeds; ++i)
        write_file(out / "threads" / ("seed-" + std::to_string(i)), threads_fuzz_seed(i));
    unsigned n = write_shapes(out, write_fixtures(out, 0));
    for (const SetFile &file : conformance_set())
        write_seed(out, "set-" + file.name, n++, file.png);
    if (argc > 2 && fs::is_directory(argv[2])) {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(argv[2]))
            if (entry.path().extension() == ".png")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files)
            write_seed(out, "suite-" + file.filename().string(), n++, read_file(file.string()));
    }
    std::printf("%u seeds in each of %s/decode and %s/pngdib, and their image data in %s/inflate\n",
                n, out.string().c_str(), out.string().c_str(), out.string().c_str());
    return 0;
}
