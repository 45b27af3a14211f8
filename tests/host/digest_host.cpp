// kxpng_digest PLUGIN FOLDER...
//
// Decodes every PNG file of the folders through the plug-in loaded at run time and prints one
// line per file: its name, the statuses of the calls and a 64-bit FNV-1a hash of everything
// the host received (the image-description record but its pointer, the DIB header block with
// its colour table, the whole zero-filled row buffer, the option list and every option's
// status, type, size and value). The same source built for Windows and run under Wine prints
// the same lines as the POSIX build, so the two plug-ins can be compared file by file. Files
// that the plug-in refuses are listed too, with their status and the error message.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_file.h"
#include "plugin_loader.h"
#include "support/le_bytes.h"

namespace {

using kxhost::MemoryFile;
using kxhost::Plugin;

// Rows beyond this many bytes are not decoded (a hostile header may claim any size); the
// digest then says so, identically on both builds.
constexpr std::uint64_t kMaxRowBytes = std::uint64_t{256} << 20;
// Limit for the option list and for each single value. A larger announced size is still hashed as
// a number, but its bytes are not fetched.
constexpr std::uint32_t kMaxOptionBytes = 64u << 20;
constexpr std::size_t kImageInfoSize = KX_IMAGE_INFO_MIN_SIZE;

// Running hash: feeding bytes in several calls gives the same result as one call with them joined,
// so the order of the calls is part of the digest. Moving a call changes every hash.
class Fnv1a {
public:
    void bytes(const void *p, std::size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (std::size_t i = 0; i < n; ++i) {
            // The XOR comes before the multiplication, as the 1a variant demands. The product
            // wraps modulo 2^64, which unsigned arithmetic defines.
            hash_ ^= b[i];
            hash_ *= 0x100000001B3ull;
        }
    }
    // Spells the value out low byte first, so the hash does not depend on the machine's byte
    // order.
    void u32(std::uint32_t v) {
        unsigned char le[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                               static_cast<unsigned char>(v >> 16),
                               static_cast<unsigned char>(v >> 24)};
        bytes(le, sizeof le);
    }
    std::string hex() const {
        char out[17];
        // Takes the highest four bits first (shift 60) and the lowest last (shift 0), so leading
        // zeros stay and the text is always 16 digits.
        for (int i = 0; i < 16; ++i)
            out[i] = "0123456789abcdef"[(hash_ >> (60 - 4 * i)) & 0xF];
        out[16] = '\0';
        return out;
    }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Copies the bytes instead of dereferencing a cast pointer, because the address inside a byte
// buffer need not be aligned for a pointer.
void *load_pointer(const unsigned char *p) {
    void *value = nullptr;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::string error_text(const Plugin &plugin) {
    char text[256] = {};
    plugin.error_string(text, sizeof text);
    return text;
}

// What is printed and what is hashed are kept apart: field() adds to the text alone, so a status
// that should count in the hash needs its own u32() call.
struct Line {
    std::string text;
    Fnv1a hash;
    void field(const char *name, long long value) {
        text += ' ';
        text += name;
        text += '=';
        text += std::to_string(value);
    }
};

// The DIB header block: 40 bytes, biClrUsed colours, 4 zero bytes. Returns the row geometry.
struct Geometry {
    // bitCount stays 0 when there is no header block, and digest_file then skips the rows.
    std::uint32_t width = 0, height = 0, bitCount = 0;
};

Geometry digest_dib(Line &line, const unsigned char *info) {
    Geometry g;
    // Bytes 8 to 15 are left out: an address differs from run to run and would make equal results
    // look different.
    line.hash.bytes(info, 8);
    line.hash.bytes(info + 16, kImageInfoSize - 16);
    const auto *dib = static_cast<const unsigned char *>(
        load_pointer(info + KX_IMAGE_INFO_DIB_HEADER));
    if (!dib) {
        line.text += " dib-block=null";
        return g;
    }
    const std::uint32_t colours = kxtest::le32(dib + 32);
    // The colour count is capped at 256 for the length, while the text shows it as announced. With
    // 16 colours the block is 40 + 64 + 4 = 108 bytes.
    const std::size_t blockBytes = 40 + std::size_t{std::min<std::uint32_t>(colours, 256)} * 4 + 4;
    line.hash.bytes(dib, blockBytes);
    g.width = kxtest::le32(dib + 4);
    const auto height = static_cast<std::int32_t>(kxtest::le32(dib + 8));
    // A negative height marks top-down rows. It is widened before the negation because -2147483648
    // has no positive counterpart in 32 bits.
    g.height = static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
    // The bit count is a 16-bit field. The 32-bit read also picks up the first half of the
    // compression field, which the mask drops.
    g.bitCount = kxtest::le32(dib + 14) & 0xFFFF;
    line.text += ' ' + std::to_string(g.width) + 'x' + std::to_string(g.height) + 'x' +
                 std::to_string(g.bitCount) + " colours=" + std::to_string(colours);
    return g;
}

void digest_rows(Line &line, const Plugin &plugin, ImageHandle image, const Geometry &g) {
    // Rows are padded to a multiple of four bytes: 13 pixels of 24 bits are 312 bits, (312 + 31) /
    // 32 = 10 words, so 40 bytes.
    const std::uint64_t stride = (std::uint64_t{g.width} * g.bitCount + 31) / 32 * 4;
    const std::uint64_t total = stride * g.height;
    // The stride needs its own test since a height of 0 makes the total 0 however wide the row,
    // and read_rows takes the stride in 32 bits.
    if (total > kMaxRowBytes || stride > 0xFFFFFFFFu) {
        line.text += " rows=too-large";
        return;
    }
    // The extra last byte is a guard, checked after the call for a non-zero value. The zero fill
    // gives bytes the plug-in leaves alone, such as rows after a failure, a fixed value in the
    // hash.
    std::vector<unsigned char> rows(static_cast<std::size_t>(total) + 1, 0);
    const int32_t status = plugin.read_rows(image, rows.data(), g.height,
                                            static_cast<std::uint32_t>(stride), 0, nullptr);
    line.field("rows", status);
    line.hash.u32(static_cast<std::uint32_t>(status));
    line.hash.bytes(rows.data(), static_cast<std::size_t>(total));
    if (rows[static_cast<std::size_t>(total)] != 0)
        line.text += " wrote-past-buffer";
}

// A bar ends a name rather than separating two, so text after the last bar is dropped, and empty
// names are skipped: "a|b||c" gives a and b.
std::vector<std::string> split_names(const std::string &list) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t bar = list.find('|', at);
        if (bar == std::string::npos)
            break;
        if (bar > at)
            names.push_back(list.substr(at, bar - at));
        at = bar + 1;
    }
    return names;
}

void digest_options(Line &line, const Plugin &plugin, ImageHandle image) {
    std::uint32_t size = 0;
    // First of two calls: with no buffer and a size of 0, STATUS_NO_ROOM is the expected answer
    // and size receives the room needed. Option values are fetched the same way.
    int32_t status = plugin.option_names(image, nullptr, &size);
    line.hash.u32(static_cast<std::uint32_t>(status));
    line.hash.u32(size);
    if (status != STATUS_NO_ROOM || size == 0 || size > kMaxOptionBytes) {
        line.field("names", status);
        return;
    }
    std::string list(size, '\0');
    status = plugin.option_names(image, list.data(), &size);
    line.hash.u32(static_cast<std::uint32_t>(status));
    line.hash.bytes(list.data(), list.size());
    // Cuts the list at its first zero byte, after the whole buffer has been hashed.
    list.resize(std::strlen(list.c_str()));
    const std::vector<std::string> names = split_names(list);
    line.field("options", static_cast<long long>(names.size()));

    for (const std::string &name : names) {
        std::uint32_t type = 0, need = 0;
        status = plugin.option_value(image, name.c_str(), nullptr, &type, &need);
        line.hash.u32(static_cast<std::uint32_t>(status));
        line.hash.u32(type);
        line.hash.u32(need);
        if (status != STATUS_NO_ROOM || need == 0 || need > kMaxOptionBytes)
            continue;
        std::vector<unsigned char> value(need, 0);
        // A separate copy, so that the buffer's length and the hashed range stay at need even if
        // the call reports another size.
        std::uint32_t got = need;
        status = plugin.option_value(image, name.c_str(), value.data(), &type, &got);
        line.hash.u32(static_cast<std::uint32_t>(status));
        line.hash.u32(type);
        line.hash.u32(got);
        line.hash.bytes(value.data(), value.size());
    }
}

// Makes the calls in a host's order: init, DIB header, open, rows, options, close. The file object
// is the handle given to the plug-in, so it must outlive the image.
std::string digest_file(const Plugin &plugin, const std::filesystem::path &path) {
    Line line;
    line.text = path.filename().string();
    MemoryFile file;
    file.name = path.string();
    if (!kxhost::read_whole_file(file.name, file.bytes)) {
        line.text += " unreadable";
        return line.text;
    }

    ImageHandle image = nullptr;
    const int32_t init = plugin.init_image(file.name.c_str(), &image, &file, 0, nullptr,
                                           &kxhost::kMemoryIo);
    line.field("init", init);
    line.hash.u32(static_cast<std::uint32_t>(init));
    if (init != STATUS_OK) {
        const std::string message = error_text(plugin);
        line.hash.bytes(message.data(), message.size());
        line.text += " \"" + message + "\" " + line.hash.hex();
        return line.text;
    }

    unsigned char info[kImageInfoSize];
    // A recognisable fill instead of stack leftovers: record bytes the plug-in does not write hash
    // alike in every run.
    std::memset(info, 0xA5, sizeof info);
    const int32_t dib = plugin.build_dib_head(image, info);
    line.field("dib", dib);
    line.hash.u32(static_cast<std::uint32_t>(dib));
    Geometry geometry;
    if (dib == STATUS_OK)
        geometry = digest_dib(line, info);

    const int32_t open = plugin.open(image);
    line.field("open", open);
    line.hash.u32(static_cast<std::uint32_t>(open));
    if (dib == STATUS_OK && open == STATUS_OK && geometry.bitCount != 0)
        digest_rows(line, plugin, image, geometry);

    // Options are read even when the header or open failed, so files with broken image data are
    // compared on these too.
    digest_options(line, plugin, image);

    const int32_t close = plugin.close_image(image);
    // A failed close shows in the text but does not enter the hash.
    if (close != STATUS_OK)
        line.field("close", close);
    // The pointer is loaded again only after success; otherwise the record may still hold the fill
    // bytes.
    if (dib == STATUS_OK)
        kxhost::release_dib_block(load_pointer(info + KX_IMAGE_INFO_DIB_HEADER));

    line.text += ' ' + line.hash.hex();
    return line.text;
}

bool is_png(const std::filesystem::path &path) {
    std::string ext = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can hold for non-ASCII names.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLUGIN FOLDER...\n", argv[0]);
        return 2;
    }
    Plugin plugin;
    if (!plugin.load(argv[1]))
        return 1;

    for (int i = 2; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(argv[i], ec))
            if (entry.is_regular_file() && is_png(entry.path()))
                files.push_back(entry.path());
        if (ec) {
            std::fprintf(stderr, "cannot list %s\n", argv[i]);
            return 1;
        }
        // Directory order is unspecified and differs between systems. Sorting by name within each
        // folder lets two outputs be compared line by line.
        std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
            return a.filename().string() < b.filename().string();
        });
        for (const auto &path : files)
            std::printf("%s\n", digest_file(plugin, path).c_str());
    }
    // A file that is refused or unreadable does not change the exit status; it shows in its line.
    return 0;
}
