/*
 * Splits a PNG byte stream into chunks and rebuilds it with its image data replaced or cut
 * differently. The rebuilding functions start from parse_chunks and end in png_bytes, which
 * computes lengths and CRCs anew. Chunks other than IDAT keep their order and their badCrc mark,
 * while the new IDAT chunks get correct CRCs.
 */
#include "png_chunks.h"

#include <fstream>
#include <iterator>

namespace kxtest {

std::vector<Chunk> parse_chunks(const std::vector<uint8_t> &png) {
    std::vector<Chunk> chunks;
    // The 8 signature bytes are skipped without being compared.
    size_t pos = 8;
    // Length, type and CRC take 12 bytes; having them in hand also keeps the subtraction below
    // from wrapping.
    while (pos + 12 <= png.size()) {
        const uint32_t length = uint32_t{png[pos]} << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 |
                                png[pos + 3];
        // Comparing with the bytes left, instead of adding length to pos, cannot overflow. A chunk
        // that runs off the end is dropped.
        if (length > png.size() - pos - 12)
            break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char *>(&png[pos + 4]), 4);
        c.data.assign(png.begin() + pos + 8, png.begin() + pos + 8 + length);
        const size_t crcAt = pos + 8 + length;
        const uint32_t crc = uint32_t{png[crcAt]} << 24 | png[crcAt + 1] << 16 |
                             png[crcAt + 2] << 8 | png[crcAt + 3];
        c.badCrc = crc != crc32_of(c.type, c.data);
        chunks.push_back(std::move(c));
        pos = crcAt + 4;
        if (chunks.back().type == "IEND")
            break;
    }
    return chunks;
}

std::vector<uint8_t> rechunk_idat(const std::vector<uint8_t> &png, const std::vector<size_t> &sizes) {
    std::vector<Chunk> out;
    std::vector<uint8_t> zdata;
    // An index into out, which holds no IDAT chunks: for IHDR, IDAT, IDAT, IEND it becomes 1.
    // SIZE_MAX means none was seen, and then nothing is inserted.
    size_t firstIdat = SIZE_MAX;
    for (Chunk &c : parse_chunks(png)) {
        if (c.type == "IDAT") {
            if (firstIdat == SIZE_MAX)
                firstIdat = out.size();
            zdata.insert(zdata.end(), c.data.begin(), c.data.end());
        } else {
            out.push_back(std::move(c));
        }
    }
    if (firstIdat != SIZE_MAX) {
        std::vector<Chunk> idat = idat_chunks(zdata, sizes);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(firstIdat), idat.begin(), idat.end());
    }
    return png_bytes(out);
}

std::vector<uint8_t> image_data_of(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> zdata;
    for (const Chunk &c : parse_chunks(png))
        if (c.type == "IDAT")
            zdata.insert(zdata.end(), c.data.begin(), c.data.end());
    return zdata;
}

std::vector<uint8_t> with_image_data(const std::vector<uint8_t> &png,
                                     const std::vector<uint8_t> &zdata) {
    std::vector<Chunk> out;
    bool placed = false;
    for (Chunk &c : parse_chunks(png)) {
        // Later IDAT chunks match neither branch and are dropped. A file without IDAT comes back
        // without zdata.
        if (c.type != "IDAT")
            out.push_back(std::move(c));
        else if (!placed)
            out.push_back(make_chunk("IDAT", zdata)), placed = true;
    }
    return png_bytes(out);
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace kxtest
