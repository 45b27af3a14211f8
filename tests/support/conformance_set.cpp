/*
 * Builds a set of PNG files in memory, good ones and damaged ones, and reads a damaged file's name
 * back into its damage and its original. The add_ functions append recipes, each an image with
 * encoder options, to one vector. conformance_set encodes them all, then looks eight of them up by
 * name prefix, makes seven damaged copies of each and sorts the result by name. Names tie the
 * steps together, so a change to how they are formed must be matched in the lookups and in
 * damaged_copy. Seeds are fixed numbers that vary from image to image.
 */
#include "conformance_set.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "png_chunks.h"
#include "png_writer.h"

namespace kxtest {

namespace {

using Bytes = std::vector<uint8_t>;

// A good file of the set: an image and how it is written.
struct Recipe {
    // The file's name in the set, and what named() searches when a recipe is picked for damaging.
    std::string name;
    Image image;
    EncodeOptions options;
};

struct Format {
    uint8_t colorType, bitDepth;
};
// Every combination PNG allows.
constexpr Format kFormats[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};
// Also the modulus with which add_sizes goes round the formats.
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Gives names such as "rgb8" or "palette4". conformance_set finds its originals by prefixes that
// contain them, so a renamed kind makes named() throw. Any colour type other than 0, 2, 3 and 4 is
// called "rgba".
std::string format_name(const Format &f) {
    const char *kind = f.colorType == 0   ? "grey"
                       : f.colorType == 2 ? "rgb"
                       : f.colorType == 3 ? "palette"
                       : f.colorType == 4 ? "greyalpha"
                                          : "rgba";
    return kind + std::to_string(f.bitDepth);
}

// Pads to two digits at least: 9 becomes "09", while 128 stays as it is. The padding makes the
// names of sizes from 1 to 40 sort in numeric order.
std::string two_digits(uint32_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2)
        digits.insert(digits.begin(), '0');
    return digits;
}

std::string size_name(uint32_t width, uint32_t height) {
    return two_digits(width) + "x" + two_digits(height);
}

// The five filter types in turn, starting at `first`.
std::vector<uint8_t> filter_cycle(size_t first) {
    // The list is rotated left, so first = 7 gives 7 % 5 = 2 and the order 2, 3, 4, 0, 1. Callers
    // can pass any index or seed, since only the remainder counts.
    std::vector<uint8_t> filters = {0, 1, 2, 3, 4};
    std::rotate(filters.begin(), filters.begin() + static_cast<std::ptrdiff_t>(first % 5),
                filters.end());
    return filters;
}

// Sets only interlace and filters; the other options keep the defaults of EncodeOptions until the
// caller changes them on the returned recipe.
Recipe recipe(std::string name, Image image, bool interlace, std::vector<uint8_t> filters) {
    Recipe s{std::move(name), std::move(image), {}};
    s.options.interlace = interlace;
    s.options.filters = std::move(filters);
    return s;
}

// Every format, with and without interlace, at sizes that are not multiples of 8.
void add_formats(std::vector<Recipe> &out) {
    for (size_t k = 0; k < kFormatCount; ++k)
        for (const bool interlace : {false, true}) {
            const Format &f = kFormats[k];
            // Widths fall within 9 to 31 and heights within 5 to 23. For grey8 with interlace, k
            // is 3: the width is 9 + 18 % 23 = 27, the height 5 + 16 % 19 = 21 and the seed 107,
            // under the name "format-grey8-adam7-27x21.png".
            const uint32_t width = 9 + (5 * k + 3 * interlace) % 23;
            const uint32_t height = 5 + (3 * k + 7 * interlace) % 19;
            out.push_back(recipe("format-" + format_name(f) + (interlace ? "-adam7-" : "-") +
                                     size_name(width, height) + ".png",
                                 random_image(width, height, f.bitDepth, f.colorType,
                                              static_cast<uint32_t>(100 + 2 * k + interlace)),
                                 interlace, filter_cycle(k)));
        }
}

// Each filter type alone on every row, on pixels of one, two, three and eight bytes.
void add_filters(std::vector<Recipe> &out) {
    static const char *const kNames[] = {"none", "sub", "up", "average", "paeth"};
    const Format formats[] = {{0, 2}, {2, 8}, {4, 8}, {6, 16}};
    for (uint8_t type = 0; type < 5; ++type)
        for (size_t k = 0; k < 4; ++k) {
            // The two formats at odd k, rgb8 and rgba16, are interlaced, the other two are not.
            // The name says so, and the prefix "filter-paeth-rgb8" in conformance_set therefore
            // finds an interlaced file.
            const bool interlace = k % 2 == 1;
            out.push_back(recipe("filter-" + std::string(kNames[type]) + "-" +
                                     format_name(formats[k]) + (interlace ? "-adam7" : "") + ".png",
                                 random_image(19, 13, formats[k].bitDepth, formats[k].colorType,
                                              static_cast<uint32_t>(200 + 4 * type + k)),
                                 interlace, {type}));
        }
}

// Every width and every height from 1 to 40 pixels, with and without interlace (the small ones
// leave Adam7 passes empty), in formats taken in turn.
void add_sizes(std::vector<Recipe> &out) {
    for (uint32_t width = 1; width <= 40; ++width)
        for (const bool interlace : {false, true}) {
            // Doubling the width and adding the flag gives each of the 80 files its own number, so
            // consecutive files take consecutive formats. The seed is 300 plus the same number.
            const Format &f = kFormats[(2 * width + interlace) % kFormatCount];
            // Interlaced images are square. For the others, 7 and 40 share no factor, so the 40
            // widths meet each height from 1 to 40 exactly once: width 1 gives 8, width 2 gives
            // 15, width 40 gives 1.
            const uint32_t height = interlace ? width : (width * 7) % 40 + 1;
            out.push_back(recipe("size-" + size_name(width, height) + "-" + format_name(f) +
                                     (interlace ? "-adam7" : "") + ".png",
                                 random_image(width, height, f.bitDepth, f.colorType,
                                              300 + 2 * width + interlace),
                                 interlace, filter_cycle(width)));
        }
}

// RGB rows of gradients, flat stretches and noise, which deflate finds matches in.
Image patterned_image(uint32_t width, uint32_t height, uint32_t seed) {
    // The random pixels are the noise: blocks of 8 by 4 pixels are left as they are wherever the
    // test below holds, and the rest is painted over.
    Image img = random_image(width, height, 8, 2, seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *pixel = &img.rows[y][3 * size_t{x}];
            if ((x / 8 + y / 4) % 3 == 0)
                continue; // noise
            // Blocks of 16 by 8 pixels alternate between flat colour and gradient. The gradient
            // wraps at 256: at x = 47, y = 27 the third channel is 141 + 135 + 80 = 356, stored as
            // 100.
            const bool flat = (x / 16 + y / 8) % 2 == 0;
            for (uint32_t c = 0; c < 3; ++c)
                pixel[c] = flat ? static_cast<uint8_t>(60 * c + y / 8)
                                : static_cast<uint8_t>(3 * x + 5 * y + 40 * c);
        }
    return img;
}

// zlib's levels, its strategies, small windows and memory levels, over one image.
void add_zlib_settings(std::vector<Recipe> &out) {
    // One image and one filter cycle serve all these files, so they differ only in zlib's
    // settings. The filtered data is (3 * 48 + 1) * 40 = 5800 bytes, more than the windows of 512,
    // 1024 and 4096 bytes asked for below, so those limit how far back matches reach.
    const Image img = patterned_image(48, 40, 400);
    auto add = [&](std::string name, int level, int strategy, int windowBits, int memLevel) {
        Recipe s = recipe("zlib-" + name + ".png", img, false, filter_cycle(0));
        s.options.level = level;
        s.options.strategy = strategy;
        s.options.windowBits = windowBits;
        s.options.memLevel = memLevel;
        out.push_back(std::move(s));
    };
    for (int level = 0; level <= 9; ++level)
        add("level" + std::to_string(level), level, Z_DEFAULT_STRATEGY, 15, 8);
    add("filtered", 6, Z_FILTERED, 15, 8);
    add("huffman-only", 6, Z_HUFFMAN_ONLY, 15, 8);
    add("rle", 6, Z_RLE, 15, 8);
    add("fixed", 6, Z_FIXED, 15, 8);
    for (int windowBits : {9, 10, 12})
        add("window" + std::to_string(windowBits), 9, Z_DEFAULT_STRATEGY, windowBits, 8);
    for (int memLevel : {1, 9})
        add("memlevel" + std::to_string(memLevel), 9, Z_DEFAULT_STRATEGY, 15, memLevel);
}

// PNG stores its integers high byte first. Bits above the low 16 are dropped.
Bytes be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// Copies the parts into a new vector, so a caller may pass the very vector it then assigns the
// result to, as the loops for hIST and sPLT do.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// The three zero bytes after the keyword are its terminator, the compression flag and the
// compression method. The two after "en" end the language tag and the empty translated keyword.
// The text runs to the end of the chunk and has no terminator.
Chunk itxt_chunk(const std::string &keyword, const std::string &text) {
    // Not compressed, language "en", no translated keyword.
    return make_chunk("iTXt",
                      concat({bytes_of(keyword), {0, 0, 0}, bytes_of("en"), {0, 0}, bytes_of(text)}));
}

// A two-byte year, high byte first, then a byte each for month, day, hour, minute and second. The
// value is fixed rather than read from the clock, so the files do not change from run to run.
Chunk time_chunk() { return make_chunk("tIME", {0x07, 0xE6, 2, 28, 23, 59, 58}); }

// A chunk of this project's own, safe to copy, of `size` bytes.
Chunk private_chunk(const char *type, size_t size) {
    // 7 is odd, so 7 * i + 1 goes through all 256 byte values before it repeats; the 300-byte
    // chunk starts over at byte 256.
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(7 * i + 1);
    return make_chunk(type, std::move(data));
}

// The chunks that say how to show the pixels: they go before the palette.
std::vector<Chunk> colour_chunks(const Image &img) {
    // sBIT values must be above zero and no greater than the sample depth: one less than the depth
    // here, but 1 for 1-bit samples. Palette colours are 8-bit whatever the depth of the indices,
    // hence the fixed 5, and they take three values although the pixels have one channel.
    const uint8_t significant = static_cast<uint8_t>(
        img.colorType == 3 ? 5 : std::max(1, img.bitDepth - 1));
    return {
        make_chunk("gAMA", {0, 0, 0xB1, 0x8F}), // 1/2.2
        // The chromaticities of sRGB.
        make_chunk("cHRM", concat({{0, 0, 0x7A, 0x26},
                                   {0, 0, 0x80, 0x84},
                                   {0, 0, 0xFA, 0},
                                   {0, 0, 0x80, 0xE8},
                                   {0, 0, 0x75, 0x30},
                                   {0, 0, 0xEA, 0x60},
                                   {0, 0, 0x3A, 0x98},
                                   {0, 0, 0x17, 0x70}})),
        make_chunk("sBIT", Bytes(img.colorType == 3 ? 3 : channels_of(img.colorType), significant)),
    };
}

// The chunks that describe the pixels as the format takes them, after the palette.
std::vector<Chunk> pixel_chunks(const Image &img) {
    std::vector<Chunk> out = {phys_chunk(3780, 3780, 1)};
    // The largest sample value, 15 for 4 bits and 65535 for 16. The colours below are fractions of
    // it, so they fit the image's depth, and each is written in two bytes even for small samples.
    const uint32_t top = (1u << img.bitDepth) - 1;
    switch (img.colorType) {
    case 0:
        out.push_back(make_chunk("bKGD", be16(top / 3)));
        out.push_back(make_chunk("tRNS", be16(top / 2)));
        break;
    case 2:
        out.push_back(make_chunk("bKGD", concat({be16(top / 3), be16(top / 2), be16(top)})));
        out.push_back(make_chunk("tRNS", concat({be16(top), be16(0), be16(top / 5)})));
        break;
    // For a palette image the background is an index, not a colour, so the palette needs an entry
    // 1.
    case 3: {
        const size_t entries = img.palette.size() / 3;
        out.push_back(make_chunk("bKGD", {1}));
        // tRNS may be shorter than the palette, and the entries it leaves out are opaque: here the
        // last two. The palette must have at least two entries, or this unsigned subtraction
        // wraps. The alpha values wrap too: entry 11 gets 2 and entry 12 gets 235.
        Bytes alpha(entries - 2);
        for (size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = static_cast<uint8_t>(255 - 23 * i);
        out.push_back(make_chunk("tRNS", alpha));
        // hIST needs exactly one two-byte count for each palette entry. Starting from 1 keeps
        // every count above zero, and even entry 255 gives 24736, which fits.
        Bytes histogram;
        for (size_t i = 0; i < entries; ++i)
            histogram = concat({histogram, be16(static_cast<uint32_t>(1 + 97 * i))});
        out.push_back(make_chunk("hIST", histogram));
        break;
    }
    // The formats in add_chunks bring only colour type 4 here, whose background is a single grey
    // sample. PNG forbids tRNS for images with an alpha channel.
    default: // the alpha channel says all
        out.push_back(make_chunk("bKGD", be16(top / 3)));
        break;
    }
    return out;
}

// A suggested palette of four 8-bit entries, and Exif data of no entry.
std::vector<Chunk> side_chunks() {
    // After the name come its terminator and the sample depth, 8. Each entry is then red, green,
    // blue and alpha in a byte each and a two-byte frequency: entry 2 is 120, 10, 120, 255 with
    // frequency 3.
    Bytes splt = concat({bytes_of("kx colours"), {0, 8}});
    for (uint8_t i = 0; i < 4; ++i)
        splt = concat({splt,
                       {static_cast<uint8_t>(60 * i), 10, static_cast<uint8_t>(200 - 40 * i), 255,
                        0, static_cast<uint8_t>(i + 1)}});
    return {make_chunk("sPLT", splt),
            make_chunk("eXIf", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0})};
}

// Ancillary chunks before the image data, after it, and some of each, in four formats.
void add_chunks(std::vector<Recipe> &out) {
    const Format formats[] = {{2, 8}, {3, 4}, {0, 16}, {4, 8}};
    for (size_t k = 0; k < 4; ++k) {
        const Format &f = formats[k];
        // The three files of a format share this image and differ in their chunks, interlace and
        // first filter. Interlace is on in the "before" file for odd k, in the "after" file for
        // even k, and never in the "around" file.
        const Image img = random_image(17, 11, f.bitDepth, f.colorType,
                                       static_cast<uint32_t>(500 + k));
        const std::string name = format_name(f) + ".png";

        Recipe before = recipe("chunks-before-" + name, img, k % 2 == 1, filter_cycle(k));
        before.options.beforePlte = colour_chunks(img);
        before.options.beforeIdat = pixel_chunks(img);
        for (Chunk &c : side_chunks())
            before.options.beforeIdat.push_back(std::move(c));
        // The elements of a braced list are const, so each chunk is taken by value and the copy is
        // moved on.
        for (Chunk c :
             {text_chunk("Title", "Before the image data"), text_chunk("Comment", "a tEXt chunk"),
              ztxt_chunk("Copyright", "a zTXt chunk, compressed"),
              itxt_chunk("Description", "an iTXt chunk, \xC3\xA0 la UTF-8"), time_chunk(),
              private_chunk("prVt", 12), private_chunk("kxDa", 300)})
            before.options.beforeIdat.push_back(std::move(c));
        out.push_back(std::move(before));

        Recipe after = recipe("chunks-after-" + name, img, k % 2 == 0, filter_cycle(k + 2));
        after.options.idatSizes = {64};
        after.options.afterIdat = {text_chunk("Author", "After the image data"),
                                   ztxt_chunk("Source", "a zTXt chunk after the image data"),
                                   itxt_chunk("Disclaimer", "an iTXt chunk after the image data"),
                                   time_chunk(),
                                   private_chunk("prVt", 20),
                                   private_chunk("kxDa", 21)};
        out.push_back(std::move(after));

        Recipe around = recipe("chunks-around-" + name, img, false, filter_cycle(k + 4));
        around.options.beforePlte = colour_chunks(img);
        around.options.beforeIdat = pixel_chunks(img);
        around.options.beforeIdat.push_back(text_chunk("Title", "Around the image data"));
        around.options.afterIdat = {time_chunk(), text_chunk("Software", "kxpng's tests"),
                                    private_chunk("prVt", 1)};
        out.push_back(std::move(around));
    }
}

// Image data cut into single bytes, with empty chunks among them, and into chunks of odd
// sizes.
void add_image_data_chunks(std::vector<Recipe> &out) {
    struct Cut {
        const char *name;
        Format format;
        bool interlace;
        std::vector<size_t> sizes;
    };
    const Cut cuts[] = {{"single-bytes", {2, 8}, false, {1}},
                        {"empty-chunks", {3, 8}, true, {0, 5, 0, 0, 17}},
                        {"empty-first", {0, 16}, false, {0, 4096}},
                        {"odd-sizes", {6, 8}, true, {100, 3, 1000, 7}}};
    // Raised before use, so the four files get seeds 601 to 604, which also start their filter
    // cycles at types 1 to 4.
    uint32_t seed = 600;
    for (const Cut &c : cuts) {
        ++seed;
        Recipe s = recipe("idat-" + std::string(c.name) + "-" + format_name(c.format) +
                              (c.interlace ? "-adam7" : "") + ".png",
                          random_image(24, 20, c.format.bitDepth, c.format.colorType, seed),
                          c.interlace, filter_cycle(seed));
        s.options.idatSizes = c.sizes;
        out.push_back(std::move(s));
    }
}

// Image data beyond one 32 KiB fill.
void add_large(std::vector<Recipe> &out) {
    // Filtered, this image is (3 * 128 + 1) * 128 = 49280 bytes, and the next has 96 * 96 * 4 =
    // 36864 bytes of pixels before its filter bytes: both are above 32768.
    out.push_back(recipe("large-rgb8-128x128.png", random_image(128, 128, 8, 2, 700), false,
                         filter_cycle(1)));
    out.push_back(recipe("large-rgba8-adam7-96x96.png", random_image(96, 96, 8, 6, 701), true,
                         filter_cycle(3)));
}

// ---- Damaged copies ------------------------------------------------------------------------

struct DamageLabel {
    // Two labels may share one value: both flipped-bit labels mean FlippedBit, and only the label
    // tells the early flip from the late one.
    Damage damage;
    const char *label;
};
// The order must match the array of copies in add_damaged_copies, which is paired with this one by
// index. No label may contain an underscore, as damaged_copy ends the label at the first one.
constexpr DamageLabel kLabels[] = {
    {Damage::CutInHeader, "cut-in-header"},
    {Damage::CutInImageData, "cut-in-image-data"},
    {Damage::CutBeforeEnd, "cut-before-end"},
    {Damage::FlippedBit, "flipped-bit-early"},
    {Damage::FlippedBit, "flipped-bit-late"},
    {Damage::WrongAdler32, "wrong-adler32"},
    {Damage::UndefinedFilterType, "undefined-filter-type"},
};

// Gives for example "x-wrong-adler32_zlib-level0.png". damaged_copy takes this form apart again,
// so the two must change together.
std::string damaged_name(const char *label, const std::string &original) {
    return std::string("x-") + label + "_" + original;
}

// The stream with one bit changed, the first from bit `from` on that zlib then refuses. The
// zlib header and the checksum are left alone: this is damage to the compressed data.
Bytes flip_a_bit(const Bytes &zdata, size_t from) {
    // Bits 0 to 15 are the zlib header and the last four bytes the checksum, so the search stays
    // between them. Each try flips one bit of a fresh copy and inflates it, passing over flips
    // that zlib still accepts.
    for (size_t bit = std::max<size_t>(from, 16); bit < 8 * (zdata.size() - 4); ++bit) {
        Bytes flipped = zdata;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        if (!zlib_inflate(flipped).ended)
            return flipped;
    }
    throw std::runtime_error("no bit of the stream makes zlib refuse it");
}

// The file up to `size` bytes.
Bytes head(const Bytes &png, size_t size) {
    // `size` must not exceed the file's length.
    return Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(size));
}

// Where the first image-data chunk's data begins, and its length.
std::pair<size_t, size_t> first_image_data(const Bytes &png) {
    // The first chunk follows the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the
    // data and a 4-byte CRC, so its data begins 8 bytes in and the next chunk 12 bytes plus the
    // data further on. After the 13 bytes of IHDR, that is 8 + 25 = 33.
    size_t pos = 8;
    for (const Chunk &c : parse_chunks(png)) {
        if (c.type == "IDAT")
            return {pos + 8, c.data.size()};
        pos += 12 + c.data.size();
    }
    throw std::runtime_error("no image data");
}

// How many filtered rows the image data holds.
size_t filtered_rows(const Recipe &s) {
    if (!s.options.interlace)
        return s.image.height;
    // A pass without columns has no rows in the stream, not even filter bytes, whatever its
    // height, so it must not be counted. A 33x33 image has 5 + 5 + 4 + 9 + 8 + 17 + 16 = 64 rows.
    size_t rows = 0;
    for (int pass = 0; pass < 7; ++pass)
        if (pass_width(s.image.width, pass) > 0)
            rows += pass_height(s.image.height, pass);
    return rows;
}

void add_damaged_copies(const Recipe &s, uint8_t undefinedType, std::vector<SetFile> &out) {
    const Bytes png = encode_png(s.image, s.options);
    const Bytes zdata = image_data_of(png);
    const auto [dataAt, dataLength] = first_image_data(png);
    Bytes wrongSum = zdata;
    // The Adler-32 ends the stream, high byte first, so this changes its lowest bit and leaves the
    // compressed data intact.
    wrongSum.back() ^= 0x01;
    // The cycle of filter types written out for every row, one of them replaced.
    EncodeOptions undefined = s.options;
    // The options hold a short cycle, and replacing a type there would damage every row that uses
    // it. With one type written out per row, only the middle row changes: row 2 of 5.
    undefined.filters.clear();
    for (size_t row = 0; row < filtered_rows(s); ++row)
        undefined.filters.push_back(s.options.filters[row % s.options.filters.size()]);
    undefined.filters[undefined.filters.size() / 2] = undefinedType;

    // In the order of kLabels. The first cut keeps the signature, the length and type of IHDR and
    // 6 of its 13 data bytes; the second ends halfway through the first IDAT chunk's data; the
    // third drops the 12 bytes of IEND. The two flips search from a third and from two thirds of
    // the stream.
    const Bytes copies[] = {
        head(png, 8 + 8 + 6),
        head(png, dataAt + dataLength / 2),
        head(png, png.size() - 12),
        with_image_data(png, flip_a_bit(zdata, 8 * zdata.size() / 3)),
        with_image_data(png, flip_a_bit(zdata, 8 * zdata.size() * 2 / 3)),
        with_image_data(png, wrongSum),
        encode_png(s.image, undefined),
    };
    // The loop is bounded by kLabels, so a new label needs its copy at the same place above.
    for (size_t k = 0; k < std::size(kLabels); ++k)
        out.push_back({damaged_name(kLabels[k].label, s.name), copies[k]});
}

const Recipe &named(const std::vector<Recipe> &recipes, const std::string &prefix) {
    // rfind from position 0 matches only at the start of the name. The first match in order of
    // adding wins, and the reference returned holds only while the vector is left unchanged.
    const auto it = std::find_if(recipes.begin(), recipes.end(),
                                 [&](const Recipe &s) { return s.name.rfind(prefix, 0) == 0; });
    if (it == recipes.end())
        throw std::runtime_error("no file of the set begins with " + prefix);
    return *it;
}

} // namespace

std::vector<SetFile> conformance_set() {
    std::vector<Recipe> recipes;
    add_formats(recipes);
    add_filters(recipes);
    add_sizes(recipes);
    add_zlib_settings(recipes);
    add_chunks(recipes);
    add_image_data_chunks(recipes);
    add_large(recipes);

    std::vector<SetFile> files;
    // 167 good files: 30 formats, 20 filters, 80 sizes, 19 zlib settings, 12 with chunks, 4 with
    // cut image data and 2 large. The damaged copies add 8 * 7 = 56.
    for (const Recipe &s : recipes)
        files.push_back({s.name, encode_png(s.image, s.options)});
    // The damaged copies come from files of each colour type, of sub-byte and 16-bit samples,
    // with and without interlace, compressed by each kind of deflate block.
    const std::pair<const char *, uint8_t> originals[] = {
        {"format-grey1-", 5},
        {"format-palette4-adam7-", 6},
        {"format-rgba16-", 7},
        {"filter-paeth-rgb8", 77},
        {"zlib-level0", 128},
        {"zlib-huffman-only", 200},
        {"chunks-after-greyalpha8", 255},
        {"size-33x33-", 9},
    };
    // The trailing hyphen in a prefix such as "format-grey1-" keeps it from matching grey16. The
    // number beside each prefix is the filter type for the undefined-filter copy and must be above
    // 4, the last type PNG defines.
    for (const auto &[prefix, undefinedType] : originals)
        add_damaged_copies(named(recipes, prefix), undefinedType, files);
    std::sort(files.begin(), files.end(),
              [](const SetFile &a, const SetFile &b) { return a.name < b.name; });
    return files;
}

DamagedCopy damaged_copy(const std::string &fileName) {
    // Names of good files never begin with "x-", so they get the default result, as does a name
    // without an underscore or with an unknown label.
    if (fileName.rfind("x-", 0) != 0)
        return {};
    const size_t separator = fileName.find('_');
    if (separator == std::string::npos)
        return {};
    // The label lies between "x-" and the first underscore, and all that follows is the original's
    // name: "x-flipped-bit-late_zlib-level0.png" gives FlippedBit and "zlib-level0.png".
    const std::string label = fileName.substr(2, separator - 2);
    for (const DamageLabel &l : kLabels)
        if (label == l.label)
            return {l.damage, fileName.substr(separator + 1)};
    return {};
}

} // namespace kxtest
