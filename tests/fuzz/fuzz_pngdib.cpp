// libFuzzer target for the host program's own reading: pngdib peeks at the image header itself,
// walks the chunks and follows the image data (check), decodes every option by its type code
// and the metadata chunks into text and JSON, and writes BMP files from the DIB header block
// and the rows, widened to alpha or not. Arbitrary bytes are the file; the plug-in is linked
// in and bound to pngdib's table of entry points as a host binds it. Both reports must come
// out as valid UTF-8, the same bytes held in memory must be described as the file is, and a
// BMP, when written, must have the size its header announces.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bmp_writer.h"
#include "decode.h"
#include "image_data.h"
#include "info.h"
#include "kxpng.h"
#include "plugin.h"

namespace {

namespace fs = std::filesystem;

// Larger images are described, not written: a header may claim any size, and pngdib then
// faithfully writes a BMP of that size, band after band, with a buffer of at least one row.
constexpr std::uint64_t kLargestBmp = 4u << 20;
constexpr std::uint32_t kMostRows = 1u << 16;

pngdib::Plugin bound_plugin() {
    pngdib::Plugin p;
    p.init_image = KXDLinit_image;
    p.close_image = KXDLclose_image;
    p.open = KXDLopen;
    p.read_rows = KXDLread_rows;
    p.build_dib_head = KXDLbuildDIBhead;
    p.error_string = KXDLerror_string;
    p.get_ver = KXDLget_ver;
    p.verify_img = KXDLverify_img;
    p.option_names = KXDLOptionNames;
    p.option_value = KXDLOptionValue;
    p.path = "(linked in)";
    return p;
}

const pngdib::Plugin &plugin() {
    static const pngdib::Plugin p = bound_plugin();
    return p;
}

// A folder of this process's own, in memory where the system has one, removed with what it
// holds when the process exits (libFuzzer ends a run, and each worker of -fork, with exit).
class WorkDir {
public:
    WorkDir() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                           : fs::temp_directory_path();
        path_ = base / ("kxpng-fuzz-pngdib-" + std::to_string(getpid()));
        fs::create_directories(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

const fs::path &work_dir() {
    static const WorkDir dir;
    return dir.path();
}

bool valid_utf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "pngdib: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fs::path input = work_dir() / "in.png";
    const fs::path output = work_dir() / "out.bmp";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    // pngdib's own reading of the structure and the image data; its verdict must be a text.
    const pngdib::ChunkWalk walk = pngdib::walk_png(input.string(), pngdib::WalkOptions{});
    if (!valid_utf8(pngdib::first_fatal_problem(input.string(), walk)))
        broken("a problem is not valid UTF-8");
    for (const pngdib::Finding &f : walk.findings)
        if (!valid_utf8(f.text))
            broken("a finding is not valid UTF-8");

    pngdib::ImageReport report;
    std::string error;
    const bool described = pngdib::collect_report(plugin(), input.string(), report, error);
    // The same bytes held in memory under the file's name are described, or refused, alike.
    pngdib::ImageReport inMemory;
    std::string inMemoryError;
    if (pngdib::collect_report(plugin(), input.string(), {data, size}, inMemory, inMemoryError) !=
            described ||
        (described ? pngdib::report_json(inMemory) != pngdib::report_json(report)
                   : inMemoryError != error))
        broken("bytes in memory are not described as their file is");
    if (!described)
        return 0;
    if (!valid_utf8(pngdib::report_text(report, true)) || !valid_utf8(pngdib::report_json(report)))
        broken("a report is not valid UTF-8");

    // At most: the headers, a colour table, and 32-bit rows (widened or not).
    const std::uint64_t rowBytes = std::uint64_t(report.width) * 4 + 4;
    const std::uint64_t bmpBytes = 14 + 124 + 1024 + rowBytes * report.height;
    if (bmpBytes > kLargestBmp || report.dib.stride() > kLargestBmp || report.height > kMostRows)
        return 0;
    pngdib::DecodeRequest request;
    request.input = input.string();
    request.output = output.string();
    request.bandRows = report.height % 7; // 0: the default band
    request.alpha = report.width % 2 == 1;
    request.keepPartial = report.height % 3 == 1;
    const pngdib::DecodeResult result = pngdib::decode_image(plugin(), request);
    std::error_code ec;
    if (result.ok || result.partialKept) {
        std::ifstream bmp(output, std::ios::binary);
        unsigned char head[6] = {};
        bmp.read(reinterpret_cast<char *>(head), sizeof head);
        const std::uint64_t announced = head[2] | head[3] << 8 | head[4] << 16 |
                                        std::uint64_t(head[5]) << 24;
        if (fs::file_size(output, ec) != announced)
            broken("the BMP's size is not the one its header announces");
    }
    fs::remove(output, ec);
    return 0;
}
