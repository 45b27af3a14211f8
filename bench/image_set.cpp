/*
 * Turns a path into PngFile records held in memory. add_path settles whether it names a file or a
 * folder, read_file loads the bytes, and read_chunks fills in the header fields and the joined
 * image data from them. A file that is not a sound PNG is still added, with hasHeader false, so
 * failure here means a path that could not be read or a folder without PNG files.
 */
#include "image_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Walks the chunks once; a damaged file keeps whatever was found before the damage.
void read_chunks(PngFile &f) {
    const std::vector<std::uint8_t> &b = f.bytes;
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0)
        return;
    std::size_t at = 8;
    // Twelve bytes are the least a chunk takes: length, type and CRC. The subtraction cannot wrap,
    // since the length check below keeps `at` within the file.
    while (b.size() - at >= 12) {
        const std::uint32_t length = be32(&b[at]);
        const std::uint8_t *type = &b[at + 4];
        if (length > b.size() - at - 12)
            break;
        const std::uint8_t *data = &b[at + 8];
        // Only the first IHDR of full length counts; a later one cannot change the fields.
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13 && !f.hasHeader) {
            f.width = be32(data);
            f.height = be32(data + 4);
            f.bitDepth = data[8];
            f.colorType = data[9];
            f.interlace = data[12];
            f.hasHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            f.imageData.insert(f.imageData.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += std::size_t(length) + 12;
    }
}

bool read_file(const fs::path &path, const std::string &set, std::vector<PngFile> &files,
               std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    PngFile f;
    f.set = set;
    f.name = path.filename().string();
    f.path = path.string();
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read_chunks(f);
    files.push_back(std::move(f));
    return true;
}

} // namespace

std::string PngFile::kind() const {
    if (!hasHeader)
        return "?";
    // Indexed by colour type; 1 and 5 are not PNG types. Type 4 at 16 bits, interlaced, gives
    // "ga16i".
    static const char *const names[] = {"grey", "?", "rgb", "pal", "ga", "?", "rgba"};
    std::string k = colorType <= 6 ? names[colorType] : "?";
    k += std::to_string(bitDepth);
    if (interlace)
        k += "i";
    return k;
}

bool add_path(const std::string &path, std::vector<PngFile> &files, std::string &error) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::exists(p, ec)) {
        error = "no such file or folder: " + path;
        return false;
    }
    if (!fs::is_directory(p, ec))
        return read_file(p, p.parent_path().filename().string(), files, error);
    std::vector<fs::path> names;
    for (const auto &entry : fs::directory_iterator(p, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && ext == ".png")
            names.push_back(entry.path());
    }
    if (ec || names.empty()) {
        error = "no PNG files in " + path;
        return false;
    }
    // Directory iteration has no set order; sorting keeps runs comparable.
    std::sort(names.begin(), names.end());
    // Resolved first, because the filename of "corpus/" is empty and that of "." is only a dot.
    const std::string set = fs::weakly_canonical(p, ec).filename().string();
    // Files read before a failure stay in `files`.
    for (const auto &name : names)
        if (!read_file(name, set, files, error))
            return false;
    return true;
}

} // namespace bench
