/*
 * Builds PNG files from raw samples or from hand-made chunks, with few checks, so that malformed
 * files can be written too. For encode_png, png_chunks lets filtered_stream turn the rows into
 * filtered scanlines, pass by pass when interlaced, compresses them and has idat_chunks cut the
 * result; png_bytes then adds the lengths and CRCs. Callers can also give png_bytes chunk lists of
 * their own. random_image supplies samples, and zlib_inflate goes the other way, reporting how far
 * a stream could be decoded.
 */
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "rng.h"

namespace kxtest {

// An entry holds first column, first row, column step and row step: the third takes columns 0, 4,
// 8 and so on of rows 4, 12, 20 and so on.
const Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

namespace {

// A pixel of bpp bits at index x of a packed row, as a number. Any bpp up to 64 works, so the
// depths PNG forbids (RGB at 4 bits: 12-bit pixels) pack as a decoder would unpack them. Bytes
// beyond the row read as 0.
uint64_t get_pixel(const std::vector<uint8_t> &row, uint32_t x, uint32_t bpp) {
    uint64_t v = 0;
    // Whole bytes are joined most significant first, so a 16-bit pixel stored as 0x12 0x34 reads
    // as 0x1234.
    if (bpp % 8 == 0) {
        for (size_t i = 0, at = size_t{x} * (bpp / 8); i < bpp / 8; ++i)
            v = (v << 8) | (at + i < row.size() ? row[at + i] : 0u);
        return v;
    }
    // Pixels fill a byte from its top bit down: at 2 bits, pixel 5 starts at bit 10, which is bits
    // 5 and 4 of byte 1.
    size_t bit = size_t{x} * bpp;
    for (uint32_t i = 0; i < bpp; ++i, ++bit) {
        unsigned b = bit / 8 < row.size() ? (row[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
        v = (v << 1) | b;
    }
    return v;
}

// The inverse of get_pixel, except that a place beyond the row throws instead of being ignored.
// Bits of the old pixel are cleared as well as set, so a row can be overwritten.
void set_pixel(std::vector<uint8_t> &row, uint32_t x, uint32_t bpp, uint64_t v) {
    if (bpp % 8 == 0) {
        size_t n = bpp / 8;
        for (size_t i = 0, at = size_t{x} * n; i < n; ++i)
            row.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
        return;
    }
    size_t bit = size_t{x} * bpp;
    for (uint32_t i = 0; i < bpp; ++i, ++bit) {
        uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((v >> (bpp - 1 - i)) & 1u)
            row.at(bit / 8) |= mask;
        else
            row.at(bit / 8) &= static_cast<uint8_t>(~mask);
    }
}

// The order of the tests settles ties: a before b before c. For a = 5, b = 20, c = 10 the estimate
// is 15, b and c are both 5 away, and b is chosen. The sum needs int, since it can run from -255
// to 510.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The rows of one Adam7 pass, packed as PNG packs a pass row.
std::vector<std::vector<uint8_t>> pass_rows(const Image &img, int pass) {
    const Adam7Pass &p = kAdam7[pass];
    uint32_t bpp = bits_per_pixel(img.bitDepth, img.colorType);
    uint32_t pw = pass_width(img.width, pass), ph = pass_height(img.height, pass);
    std::vector<std::vector<uint8_t>> rows;
    // A small image leaves some passes empty (1x1 has only the first). They yield no rows, so no
    // filter bytes are written for them, as PNG requires.
    if (pw == 0 || ph == 0)
        return rows;
    for (uint32_t j = 0; j < ph; ++j) {
        std::vector<uint8_t> row(packed_row_bytes(pw, bpp), 0);
        const std::vector<uint8_t> &src = img.rows.at(p.y0 + j * p.dy);
        for (uint32_t i = 0; i < pw; ++i)
            set_pixel(row, i, bpp, get_pixel(src, p.x0 + i * p.dx, bpp));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

} // namespace

void append_filtered(std::vector<uint8_t> &out, uint8_t type, const std::vector<uint8_t> &row,
                     const std::vector<uint8_t> &prev, size_t bpp) {
    out.push_back(type);
    for (size_t i = 0; i < row.size(); ++i) {
        // The neighbours are taken from the unfiltered rows, which is what a decoder has rebuilt
        // by then. Those left of the row or missing from prev count as 0, so an empty prev works
        // for a first row.
        int a = i >= bpp ? row[i - bpp] : 0;
        int b = i < prev.size() ? prev[i] : 0;
        int c = i >= bpp && i - bpp < prev.size() ? prev[i - bpp] : 0;
        int predictor = 0;
        switch (type) {
        case 1:
            predictor = a;
            break;
        case 2:
            predictor = b;
            break;
        case 3:
            predictor = (a + b) / 2;
            break;
        case 4:
            predictor = paeth(a, b, c);
            break;
        default:
            break; // 0, and the undefined types written unfiltered
        }
        // The difference is kept modulo 256: 3 with a predictor of 5 is stored as 254, and adding
        // 5 gives 3 again.
        out.push_back(static_cast<uint8_t>(row[i] - predictor));
    }
}

void append_be32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Covers the type and the data but not the length field, as PNG defines a chunk's CRC.
uint32_t crc32_of(const std::string &type, const std::vector<uint8_t> &data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(type.data()), static_cast<uInt>(type.size()));
    if (!data.empty()) // a null buffer would make crc32 answer its initial value
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<uint32_t>(crc);
}

Chunk make_chunk(std::string type, std::vector<uint8_t> data) {
    return Chunk{std::move(type), std::move(data)};
}

Chunk ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, uint8_t interlace,
           uint8_t compression, uint8_t filter) {
    std::vector<uint8_t> d;
    append_be32(d, width);
    append_be32(d, height);
    // The stored order differs from the parameter order: interlace is the last byte, after
    // compression and filter.
    d.insert(d.end(), {bitDepth, colorType, compression, filter, interlace});
    return make_chunk("IHDR", std::move(d));
}

Chunk text_chunk(const std::string &keyword, const std::string &text) {
    std::vector<uint8_t> d = bytes_of(keyword);
    d.push_back(0);
    d.insert(d.end(), text.begin(), text.end());
    return make_chunk("tEXt", std::move(d));
}

Chunk ztxt_chunk(const std::string &keyword, const std::string &text, int level) {
    std::vector<uint8_t> d = bytes_of(keyword);
    d.push_back(0);
    d.push_back(0); // compression method: deflate
    std::vector<uint8_t> z = zlib_compress(bytes_of(text), level);
    d.insert(d.end(), z.begin(), z.end());
    return make_chunk("zTXt", std::move(d));
}

Chunk phys_chunk(uint32_t xPerUnit, uint32_t yPerUnit, uint8_t unit) {
    std::vector<uint8_t> d;
    append_be32(d, xPerUnit);
    append_be32(d, yPerUnit);
    d.push_back(unit);
    return make_chunk("pHYs", std::move(d));
}

Chunk plte_chunk(const std::vector<uint8_t> &rgb) { return make_chunk("PLTE", rgb); }

std::vector<uint8_t> header_png(const Chunk &header, std::vector<Chunk> more) {
    // Byte 9 of the IHDR data is the colour type, after two 4-byte sizes and the bit depth. A
    // palette image without a PLTE of its own gets a black and white one.
    const bool palette = header.type == "IHDR" && header.data.size() > 9 && header.data[9] == 3;
    const bool hasPalette = std::any_of(more.begin(), more.end(),
                                        [](const Chunk &c) { return c.type == "PLTE"; });
    std::vector<Chunk> chunks = {header};
    if (palette && !hasPalette)
        chunks.push_back(plte_chunk({0, 0, 0, 255, 255, 255}));
    chunks.insert(chunks.end(), more.begin(), more.end());
    // Empty on purpose: these files exercise the header chunks and hold no rows to decode.
    chunks.push_back(make_chunk("IDAT", {}));
    chunks.push_back(make_chunk("IEND", {}));
    return png_bytes(chunks);
}

std::vector<uint8_t> png_bytes(const std::vector<Chunk> &chunks, bool signature) {
    std::vector<uint8_t> out;
    if (signature)
        out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const Chunk &c : chunks) {
        // The length counts the data alone, without the type and the CRC.
        append_be32(out, static_cast<uint32_t>(c.data.size()));
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        uint32_t crc = crc32_of(c.type, c.data);
        // XOR with a non-zero constant changes every CRC, so the stored value is sure to be wrong.
        append_be32(out, c.badCrc ? crc ^ 0xA5A5A5A5u : crc);
    }
    return out;
}

uint32_t channels_of(uint8_t colorType) {
    switch (colorType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        // Covers grey and palette images, and also undefined colour types, so that their rows can
        // still be sized.
        return 1;
    }
}

uint32_t bits_per_pixel(uint8_t bitDepth, uint8_t colorType) {
    return bitDepth * channels_of(colorType);
}

size_t packed_row_bytes(uint32_t width, uint32_t bitsPerPixel) {
    // Rounds up to whole bytes: 10 pixels of 1 bit take 2. Widening first keeps the product from
    // wrapping at 32 bits where size_t is larger.
    return (size_t{width} * bitsPerPixel + 7) / 8;
}

uint32_t pass_width(uint32_t width, int pass) {
    const Adam7Pass &p = kAdam7[pass];
    // Rounds up, since a partial step still holds a pixel: width 5 in the second pass (start 4,
    // step 8) gives (5 - 4 + 7) / 8 = 1. The test keeps widths of 4 or less from wrapping below
    // zero.
    return width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
}

uint32_t pass_height(uint32_t height, int pass) {
    const Adam7Pass &p = kAdam7[pass];
    return height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
}

Image random_image(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
                   uint32_t seed) {
    Image img;
    img.width = width;
    img.height = height;
    img.bitDepth = bitDepth;
    img.colorType = colorType;
    // All samples come from this one generator, so adding or reordering draws changes the image
    // that a seed stands for.
    Rng rng{seed * 0x100000001B3ull + 1};
    uint32_t bpp = bits_per_pixel(bitDepth, colorType);
    size_t rowBytes = packed_row_bytes(width, bpp);
    uint32_t entries = 0;
    if (colorType == 3) {
        uint32_t full = bitDepth >= 8 ? 256u : 1u << bitDepth;
        // Drops up to a quarter of the full palette: 4 bits give 12 to 16 entries, and 1 bit
        // always gives 2. Pixels are drawn below this count, so none points past the palette.
        entries = full - rng.next() % (full / 4 + 1);
        for (uint32_t i = 0; i < 3 * entries; ++i)
            img.palette.push_back(static_cast<uint8_t>(rng.next()));
    }
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytes, 0);
        if (colorType == 3 && bpp <= 8) {
            for (uint32_t x = 0; x < width; ++x)
                set_pixel(row, x, bpp, rng.next() % entries);
        } else {
            for (uint8_t &b : row)
                b = static_cast<uint8_t>(rng.next());
            // Clears the unused low bits of the last byte: 5 pixels of 1 bit leave 3, and the mask
            // 0xF8 keeps the upper five.
            size_t padBits = rowBytes * 8 - size_t{width} * bpp;
            if (padBits > 0)
                row.back() = static_cast<uint8_t>(row.back() & (0xFFu << padBits));
        }
        img.rows.push_back(std::move(row));
    }
    return img;
}

uint64_t pixel_at(const Image &img, uint32_t x, uint32_t y) {
    return get_pixel(img.rows.at(y), x, bits_per_pixel(img.bitDepth, img.colorType));
}

std::vector<uint8_t> filtered_stream(const Image &img, const EncodeOptions &opt) {
    std::vector<uint8_t> filters = opt.filters.empty() ? std::vector<uint8_t>{0} : opt.filters;
    // PNG filters look back by whole bytes, at least one: 1-bit grey uses 1 and 16-bit RGB uses 6.
    size_t bpp = std::max<size_t>(1, bits_per_pixel(img.bitDepth, img.colorType) / 8);
    std::vector<uint8_t> out;
    // Runs on across passes, so the list of filters does not start over with each one.
    size_t k = 0;
    auto emit = [&](const std::vector<std::vector<uint8_t>> &rows) {
        if (rows.empty())
            return;
        // Each pass starts against a row of zeros, because the last row of the pass before has
        // other pixels and often another width.
        std::vector<uint8_t> prev(rows.front().size(), 0);
        for (const auto &row : rows) {
            append_filtered(out, filters[k++ % filters.size()], row, prev, bpp);
            prev = row;
        }
    };
    if (opt.interlace) {
        for (int pass = 0; pass < 7; ++pass)
            emit(pass_rows(img, pass));
    } else {
        emit(img.rows);
    }
    return out;
}

ZlibInflated zlib_inflate(const std::vector<uint8_t> &zdata) {
    ZlibInflated out;
    z_stream zs = {};
    if (inflateInit(&zs) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    zs.next_in = const_cast<Bytef *>(zdata.data());
    zs.avail_in = static_cast<uInt>(zdata.size());
    uint8_t buffer[1 << 16];
    int result = Z_OK;
    while (result == Z_OK) {
        zs.next_out = buffer;
        zs.avail_out = sizeof buffer;
        result = inflate(&zs, Z_NO_FLUSH);
        out.bytes.insert(out.bytes.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
        // A full buffer may mean that output is still waiting inside zlib although the input is
        // gone, so only a partly filled one ends the loop here.
        if (result == Z_OK && zs.avail_out != 0 && zs.avail_in == 0)
            break; // the input is used up before the stream's end
    }
    out.ended = result == Z_STREAM_END;
    // Leaves out bytes that follow the end of the stream, which inflate does not consume.
    out.streamLength = zdata.size() - zs.avail_in;
    if (result == Z_DATA_ERROR && zs.msg)
        out.reason = zs.msg;
    inflateEnd(&zs);
    return out;
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &data, int level) {
    // Goes in as the room available and comes back as the length written, to which the vector is
    // then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("zlib_compress failed");
    out.resize(size);
    return out;
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &data, int level, int strategy,
                                   int windowBits, int memLevel) {
    z_stream zs = {};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK)
        throw std::runtime_error("zlib_compress: deflateInit2 refused its settings");
    // zlib 1.2.13's bound can fall short for stored blocks (level 0) of small inputs; the slack
    // keeps one call enough for every setting.
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // Runs before the result is tested, so the throw below does not leak zlib's state.
    deflateEnd(&zs);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib_compress failed");
    return out;
}

std::vector<Chunk> idat_chunks(const std::vector<uint8_t> &zdata, const std::vector<size_t> &sizes) {
    std::vector<Chunk> out;
    // Sizes that are all 0 would never get past the first byte if cycled. They are written once as
    // empty chunks instead, and the data follows in one chunk.
    bool anyNonZero = std::any_of(sizes.begin(), sizes.end(), [](size_t s) { return s > 0; });
    size_t at = 0;
    if (anyNonZero) {
        for (size_t k = 0; at < zdata.size(); ++k) {
            // Ten bytes with sizes 4 and 0 become chunks of 4, 0, 4, 0 and 2.
            size_t n = std::min(sizes[k % sizes.size()], zdata.size() - at);
            out.push_back(make_chunk("IDAT", {zdata.begin() + at, zdata.begin() + at + n}));
            at += n;
        }
    } else {
        for (size_t k = 0; k < sizes.size(); ++k)
            out.push_back(make_chunk("IDAT", {}));
    }
    // Also gives an empty stream its one IDAT.
    if (at < zdata.size() || out.empty())
        out.push_back(make_chunk("IDAT", {zdata.begin() + at, zdata.end()}));
    return out;
}

std::vector<Chunk> png_chunks(const Image &img, const EncodeOptions &opt) {
    std::vector<Chunk> out;
    out.push_back(ihdr(img.width, img.height, img.bitDepth, img.colorType, opt.interlace ? 1 : 0));
    out.insert(out.end(), opt.beforePlte.begin(), opt.beforePlte.end());
    // Depends on the palette alone, so an image of another colour type that carries one gets a
    // PLTE too.
    if (!img.palette.empty())
        out.push_back(plte_chunk(img.palette));
    out.insert(out.end(), opt.beforeIdat.begin(), opt.beforeIdat.end());
    std::vector<Chunk> idats = idat_chunks(zlib_compress(filtered_stream(img, opt), opt.level,
                                                         opt.strategy, opt.windowBits, opt.memLevel),
                                           opt.idatSizes);
    out.insert(out.end(), idats.begin(), idats.end());
    out.insert(out.end(), opt.afterIdat.begin(), opt.afterIdat.end());
    out.push_back(make_chunk("IEND", {}));
    return out;
}

std::vector<uint8_t> encode_png(const Image &img, const EncodeOptions &opt) {
    return png_bytes(png_chunks(img, opt));
}

} // namespace kxtest
