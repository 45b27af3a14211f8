/*
 * Turns each requested file into one verdict and prints it as text or gathers it into a single
 * JSON document. check_file runs three stages in order: the chunk walk, the image data check, and
 * a full decode through the plug-in. A later stage runs only while no problem has been found, so
 * the decode can rely on a file that passed the first two. The resulting Verdict carries the walk
 * along, because both print_text and add_json list chunks from it. run_check combines the verdicts
 * into the exit code.
 */
#include "check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bmp_format.h"
#include "chunk_walk.h"
#include "image.h"
#include "image_data.h"
#include "json.h"

namespace pngdib {
namespace {

constexpr std::uint64_t kBandBytes = 16u << 20;
constexpr int kJsonSchema = 1;

// An empty problem means the file is OK; the printers and the exit code test just that. Warnings
// never change the verdict.
struct Verdict {
    std::string file, problem;
    std::vector<std::string> warnings;
    ChunkWalk walk;
};

// Decodes every row through the plug-in, as a host would, and says what it reports, or which
// pixel of a palette image has an index its palette lacks.
std::string plugin_problem(const Plugin &plugin, const std::string &path) {
    PluginImage image(plugin);
    std::string error;
    // Each step needs the one before it, and || stops at the first failure, so error holds the
    // reason of the step that failed.
    if (!image.load(path, error) || !image.open(error) || !image.build_dib(error))
        return "the plug-in refuses it: " + error;
    const DibHead &dib = image.dib();
    const std::uint64_t stride = dib.stride();
    // An image without rows has nothing to decode. Leaving here also keeps the division by stride
    // and the clamp below defined, since clamp needs its upper bound to be at least 1.
    if (stride == 0 || dib.height == 0)
        return "";
    // An interlaced image is requested whole; others go in bands of about 16 MiB. With a stride of
    // 12,000 bytes, 16,777,216 / 12,000 gives 1,398 rows, so 2,000 rows take one band of 1,398 and
    // one of 602. A stride above 16 MiB still gets one row.
    const std::uint64_t band = image.interlaced()
                                   ? dib.height
                                   : std::clamp<std::uint64_t>(kBandBytes / stride, 1, dib.height);
    if (stride * band > 0xFFFFFFFFu)
        return "the image is too large for one request of the plug-in";
    // Rows hold palette indices only in this case, so index_beyond_palette is not run on rows of
    // other images.
    const bool paletteImage = image.header().colorType == 3 && dib.bitCount <= 8;
    std::unique_ptr<std::uint8_t[]> buffer(
        new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride * band)]);
    if (!buffer)
        return "out of memory for " + grouped(stride * band) + " bytes of rows";
    for (std::uint64_t row = 0; row < dib.height; row += band) {
        const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(band, dib.height - row));
        // The buffer is reused for each band; clearing it keeps indices of the previous band from
        // being taken for this one's.
        std::memset(buffer.get(), 0, static_cast<std::size_t>(stride * rows));
        const int32_t status = image.read_rows(buffer.get(), rows,
                                               static_cast<std::uint32_t>(stride));
        if (status != STATUS_OK)
            return "the plug-in reports damaged image data: " + plugin.last_error() + " (status " +
                   std::to_string(status) + ")";
        if (paletteImage)
            if (std::string why = index_beyond_palette(buffer.get(), row, rows, dib); !why.empty())
                return why;
    }
    return "";
}

Verdict check_file(const Plugin &plugin, const std::string &path) {
    Verdict v;
    v.file = path;
    v.walk = walk_png(path, WalkOptions{});
    // A file that could not be opened has no findings, so its reason comes from unreadable instead
    // of problem().
    v.problem = v.walk.readable ? v.walk.problem() : v.walk.unreadable;
    for (const Finding &f : v.walk.findings)
        if (f.severity == Severity::Warning)
            v.warnings.push_back(f.text);
    if (v.problem.empty()) {
        const ImageDataReport data = check_image_data(path, v.walk);
        v.problem = data.problem;
        if (!data.warning.empty())
            v.warnings.push_back(data.warning);
    }
    if (v.problem.empty())
        v.problem = plugin_problem(plugin, path);
    return v;
}

std::string crc_word(const ChunkRecord &c) {
    // The order of these tests matters: read_body leaves crcOk false for a CRC it did not check as
    // well, so "wrong" may be said only once both other cases are ruled out.
    if (!c.complete)
        return "cut off";
    if (!c.crcChecked)
        return "not read";
    return c.crcOk ? "ok" : "wrong";
}

std::string summary(const ChunkWalk &walk) {
    const IhdrFields &h = walk.ihdr;
    return std::to_string(h.width) + " x " + std::to_string(h.height) + ", " +
           std::to_string(h.bitDepth) + "-bit " + png_colour_type_name(h.colorType) +
           (h.interlace ? ", interlaced" : "") + ", " +
           grouped(walk.chunks.size() + walk.chunksDropped) + " chunks";
}

const char *severity_word(Severity s) {
    return s == Severity::Warning ? "warning" : s == Severity::Error ? "error" : "fatal";
}

void print_text(const Verdict &v, bool verbose, bool quiet) {
    // Quiet is tested before verbose, so with both set a good file prints nothing and a failing
    // one still gets its full listing.
    if (quiet && v.problem.empty())
        return;
    if (verbose) {
        std::printf("%s\n", v.file.c_str());
        for (const ChunkRecord &c : v.walk.chunks)
            std::printf("  %-4s at byte %s, %s data bytes, CRC %s\n", c.type.c_str(),
                        grouped(c.offset).c_str(), grouped(c.length).c_str(), crc_word(c).c_str());
        if (v.walk.chunksDropped)
            std::printf("  and %s chunks more, checked but not listed\n",
                        grouped(v.walk.chunksDropped).c_str());
        for (const Finding &f : v.walk.findings)
            std::printf("  %s: %s\n", severity_word(f.severity), f.text.c_str());
        if (v.walk.findingsDropped)
            std::printf("  and %s more\n", grouped(v.walk.findingsDropped).c_str());
    }
    if (!v.problem.empty()) {
        std::printf("%s: %s\n", v.file.c_str(), v.problem.c_str());
        return;
    }
    std::string warnings;
    for (const std::string &w : v.warnings)
        warnings += (warnings.empty() ? ", with a warning: " : "; ") + w;
    std::printf("%s: OK (%s)%s\n", v.file.c_str(), summary(v.walk).c_str(), warnings.c_str());
}

void add_json(JsonWriter &json, const Verdict &v) {
    json.begin_object();
    json.string("file", valid_utf8(v.file));
    json.boolean("ok", v.problem.empty());
    json.string("problem", v.problem);
    json.begin_array("warnings");
    // Elements of an array have no name, hence the null.
    for (const std::string &w : v.warnings)
        json.string(nullptr, w);
    json.end_array();
    json.number("fileBytes", static_cast<long long>(v.walk.fileBytes));
    json.begin_array("chunks");
    for (const ChunkRecord &c : v.walk.chunks) {
        json.begin_object();
        json.string("type", c.type);
        json.number("offset", static_cast<long long>(c.offset));
        json.number("length", c.length);
        json.string("crc", crc_word(c));
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

} // namespace

int run_check(const Plugin &plugin, const CheckRequest &request) {
    bool allOk = true;
    JsonWriter json;
    if (request.json) {
        json.begin_object();
        json.number("schema", kJsonSchema);
        json.begin_array("files");
    }
    for (const std::string &file : request.files) {
        const Verdict v = check_file(plugin, file);
        // check_file has already run by now, so a failed file does not stop the later ones from
        // being checked.
        allOk = allOk && v.problem.empty();
        if (request.json)
            add_json(json, v);
        else
            print_text(v, request.verbose, request.quiet);
    }
    if (request.json) {
        json.end_array();
        json.end_object();
        // The document is written in one piece after the last file, while text verdicts appear
        // file by file.
        std::fwrite(json.text().data(), 1, json.text().size(), stdout);
    }
    // The flush is part of the result: output that cannot be delivered, as on a full disk, gives 1
    // even when all files are OK.
    return std::fflush(stdout) == 0 && allOk ? 0 : 1;
}

} // namespace pngdib
