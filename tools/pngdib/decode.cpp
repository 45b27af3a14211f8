#include "decode.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "bmp_writer.h"
#include "file_host.h"
#include "image.h"
#include "image_data.h"
#include "os.h"
#include "pnm_writer.h"

namespace pngdib {
namespace {

constexpr std::uint64_t kMaxRequestBytes = 0xFFFFFFFFu;
constexpr const char *kBeyondPalette = "; pixels of indices beyond the palette are black";

std::unique_ptr<std::uint8_t[]> allocate(std::uint64_t bytes) {
    if (bytes > SIZE_MAX)
        return nullptr;
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                               std::uint8_t[static_cast<std::size_t>(bytes)]);
}

// Bands up to this size are kept by the thread for its next file.
constexpr std::uint64_t kKeptBandBytes = 2 * kDefaultBandBytes;

// The band buffer a thread keeps for its next file, in the thread's own slot (see
// os::ThreadSlot), freed as the thread ends.
struct KeptBand {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t size = 0;
};

void release_kept_band(void *kept) { delete static_cast<KeptBand *>(kept); }

// A band buffer of at least `bytes`. A thread converting file after file keeps its buffer: a
// fresh one per file went back to the kernel when freed and was faulted in, page by page,
// for the next file, on every thread at once in a batch. Larger bands (interlaced images,
// which need the whole image) live in `oneOff` for this file only.
std::uint8_t *band_buffer(std::uint64_t bytes, std::unique_ptr<std::uint8_t[]> &oneOff) {
    if (bytes > kKeptBandBytes) {
        oneOff = allocate(bytes);
        return oneOff.get();
    }
    static const os::ThreadSlot slot(release_kept_band);
    auto *kept = static_cast<KeptBand *>(slot.get());
    if (!kept) {
        kept = new (std::nothrow) KeptBand;
        if (!kept) {
            oneOff = allocate(bytes);
            return oneOff.get();
        }
        slot.set(kept);
    }
    if (bytes > kept->size) {
        kept->bytes.reset(); // before the larger one is asked for
        kept->bytes = allocate(bytes);
        kept->size = kept->bytes ? bytes : 0;
    }
    return kept->bytes.get();
}

DecodeResult failed(DecodeResult r, std::string error) {
    r.ok = false;
    r.error = std::move(error);
    return r;
}

// Rows per request for a band of `bandRows` (0: the default) at `stride` bytes per row (not
// 0), within what one request can carry: a buffer below 4 GiB.
std::uint32_t band_rows(std::uint32_t bandRows, std::uint64_t stride, std::uint32_t height) {
    std::uint64_t rows = bandRows;
    if (rows == 0)
        rows = std::max<std::uint64_t>(1, kDefaultBandBytes / stride);
    rows = std::min<std::uint64_t>({rows, kMaxRequestBytes / stride, height});
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(rows, 1));
}

// A header PNG does not allow is refused before any row is read: what the rows of such an
// image would hold is not defined.
std::string header_refusal(const PngHeader &h) {
    const std::string why = h.present ? ihdr_problem(h) : "";
    return why.empty() ? "" : "IHDR: " + why;
}

// The layout of the rows the output is written from, and the widener that makes them when
// they are not the plug-in's own: alpha from tRNS where the output is to have it.
BmpLayout choose_layout(const PluginImage &image, const ChunkWalk &walk, bool alpha,
                        AlphaWidener &widener, bool &widen) {
    widen = false;
    if (alpha && image.dib().bitCount <= 24)
        if (const ChunkRecord *trns = walk.find("tRNS"))
            widen = widener.prepare(image.dib(), image.header(), trns->data);
    BmpLayout layout = widen ? alpha_layout(image.dib()) : delivered_layout(image.dib());
    const PngHeader &h = image.header();
    if (h.present && h.colorType == 3 && layout.bitCount <= 8 && h.bitDepth <= 8)
        layout.paletteReach = 1u << h.bitDepth;
    return layout;
}

std::unique_ptr<ImageWriter> writer_for(OutputFormat format, BmpLayout layout, const PngHeader &h) {
    if (format == OutputFormat::Bmp)
        return std::make_unique<BmpWriter>(std::move(layout));
    const bool grey = h.present && (h.colorType == 0 || h.colorType == 4);
    return std::make_unique<PnmWriter>(format, std::move(layout), grey);
}

// Every chunk's CRC, checked on a thread of its own while the plug-in decodes: one more pass
// over the file's bytes, which then costs the decode little time.
class CrcCheck {
public:
    explicit CrcCheck(const std::string &path) : path_(path) {
        try {
            pass_ = std::async(std::launch::async, [this] { return walk_png(path_, WalkOptions{}); });
        } catch (const std::system_error &) {
            // No thread to be had: the pass is made when its verdict is asked for.
        }
    }
    CrcCheck(const CrcCheck &) = delete; // the pass holds on to this object
    CrcCheck &operator=(const CrcCheck &) = delete;

    // The chunks whose CRC is wrong, as warnings; waits for the pass to end.
    std::vector<std::string> warnings() {
        const ChunkWalk walk = pass_.valid() ? pass_.get() : walk_png(path_, WalkOptions{});
        std::vector<std::string> out;
        for (const Finding &f : walk.findings)
            if (f.crc)
                out.push_back(f.text);
        return out;
    }

private:
    std::string path_;
    std::future<ChunkWalk> pass_;
};

// "kept 211 of 512 rows", or "kept 57 of 120 rows of its Adam7 passes".
std::string kept_rows(const ImageDataReport &data, bool interlaced) {
    return "kept " + grouped(data.rowsComplete) + " of " + grouped(data.rowsInAll) +
           (interlaced ? " rows of its Adam7 passes" : " rows");
}

} // namespace

DecodeResult decode_image(const Plugin &plugin, const DecodeRequest &request) {
    DecodeResult result;
    // pngdib's own reading first: the structure (where a file stops short, the tRNS chunk),
    // which passes over the chunks' data, and the CRCs beside the decode.
    CrcCheck crcs(request.input);
    WalkOptions quick;
    quick.checkCrc = false;
    const ChunkWalk walk = walk_png(request.input, quick);
    // Strict, nothing may be written before the CRCs are known good: a stream cannot take back.
    if (request.strict) {
        result.warnings = crcs.warnings();
        if (!result.warnings.empty())
            return failed(result, result.warnings.front() + "; --strict: nothing written");
    }
    // A file cut short, whose rows are wanted all the same, is presented with an end of its own.
    const bool cut = walk.earlyEnd.ends && walk.earlyEnd.hasImageData;
    std::optional<PresentedEnd> presented;
    if (request.keepPartial && cut)
        presented.emplace(request.input, walk.earlyEnd);

    PluginImage image(plugin);
    std::string error;
    if (!image.load(request.input, error))
        return failed(result, load_refusal(request.input, walk, image.failure(), error));
    if (std::string why = header_refusal(image.header()); !why.empty())
        return failed(result, why + "; nothing written");
    if (!image.open(error) || !image.build_dib(error))
        return failed(result, error);

    const DibHead &dib = image.dib();
    result.width = dib.width;
    result.height = dib.height;
    const std::uint64_t stride = dib.stride();
    if (stride > kMaxRequestBytes)
        return failed(result, "the image's rows are too long for the plug-in");
    AlphaWidener widener;
    bool widen = false;
    const bool alpha = request.format == OutputFormat::Bmp ? request.alpha
                                                           : request.format == OutputFormat::Pam;
    const BmpLayout layout = choose_layout(image, walk, alpha, widener, widen);
    const bool checkIndices = layout.paletteReach > dib.colours;

    // An image without pixel bytes (no rows, or rows of no bytes) has nothing to read: its
    // output is the headers alone.
    const bool noPixels = stride == 0 || dib.height == 0;
    // An interlaced image comes out complete only from one request for all its rows.
    const bool interlaced = image.interlaced();
    const std::uint32_t band = noPixels     ? 0
                               : interlaced ? dib.height
                                            : band_rows(request.bandRows, stride, dib.height);
    if (interlaced && stride * band > kMaxRequestBytes)
        return failed(result, "the interlaced image needs one buffer of " +
                                  std::to_string(stride * band) +
                                  " bytes, beyond what one request of the plug-in can carry");
    // The output first: it is refused cheaply, before a band buffer of up to 4 GiB is taken.
    std::unique_ptr<ImageWriter> writer = writer_for(request.format, layout, image.header());
    OutputOptions outputOptions = request.outputOptions;
    // Strict, a warning that comes with the rows must still be able to withhold the output.
    outputOptions.inFileOrder = writer->in_file_order(noPixels ? 0 : (dib.height + band - 1) / band) &&
                                !request.strict;
    if (!writer->create(request.output, outputOptions, error))
        return failed(result, error);
    std::unique_ptr<std::uint8_t[]> oneOff, widened;
    std::uint8_t *buffer = band_buffer(stride * band, oneOff);
    if (widen && band)
        widened = allocate(layout.stride() * band);
    if ((!buffer && stride * band > 0) || (widen && band && !widened))
        return failed(result, "out of memory for a band of " + std::to_string(band) + " rows (" +
                                  std::to_string(stride * band) + " bytes)");
    std::string indexWarning;
    for (std::uint32_t row = 0; !noPixels && row < dib.height;) {
        std::uint32_t rows = std::min(band, dib.height - row);
        // Rows the image data does not reach keep the buffer's bytes: where rows that did not
        // decode may be kept, let them be zeros, and let the interlace passes start from zeros
        // as they must. A request that fails otherwise writes nothing.
        if (interlaced || request.keepPartial)
            std::memset(buffer, 0, static_cast<std::size_t>(stride * rows));
        const int32_t status = image.read_rows(buffer, rows, static_cast<std::uint32_t>(stride));
        std::string pluginSays;
        if (status != STATUS_OK) {
            pluginSays = "the plug-in reports: " + plugin.last_error() + " (status " +
                         std::to_string(status) + ")";
            const std::string problem = first_fatal_problem(request.input, walk);
            pluginSays = problem.empty() ? pluginSays : problem + "; " + pluginSays;
            if (!request.keepPartial)
                return failed(result, pluginSays + "; nothing written");
        }
        if (checkIndices && indexWarning.empty())
            indexWarning = index_beyond_palette(buffer, row, rows, dib);
        const std::uint8_t *bandBytes = buffer;
        if (widen) {
            for (std::uint32_t r = 0; r < rows; ++r)
                widener.widen(buffer + r * stride, widened.get() + r * layout.stride());
            bandBytes = widened.get();
        }
        if (status != STATUS_OK) {
            // The rows pngdib's own reading finds whole are kept; the others, and every row
            // after this band, stay the format's background.
            const ImageDataReport data = check_image_data(request.input, walk);
            if (data.rowsComplete == 0)
                return failed(result, pluginSays + "; no row decoded: nothing written");
            const RowsReached reached(image.header(), data.rowsComplete);
            if (!request.strict)
                result.warnings = crcs.warnings();
            if (!indexWarning.empty())
                result.warnings.push_back(indexWarning + kBeyondPalette);
            if (!writer->write_band(row, rows, bandBytes, &reached, error) ||
                (!indexWarning.empty() && !writer->cover_indices_beyond_palette(error)) ||
                !writer->commit(error))
                return failed(result, error);
            result.partialKept = true;
            return failed(result, pluginSays + "; " + request.output +
                                      " holds the rows that decoded: " + kept_rows(data, interlaced) +
                                      ", the rest " + writer->background());
        }
        if (!writer->write_band(row, rows, bandBytes, nullptr, error))
            return failed(result, error);
        row += rows;
        if (request.progress)
            request.progress(row, dib.height);
    }
    if (!request.strict)
        result.warnings = crcs.warnings();
    if (!indexWarning.empty()) {
        result.warnings.push_back(indexWarning + kBeyondPalette);
        if (request.strict)
            return failed(result, result.warnings.back() + "; --strict: nothing written");
        if (!writer->cover_indices_beyond_palette(error))
            return failed(result, error);
    }
    if (!writer->commit(error))
        return failed(result, error);
    if (cut) {
        // Every row decoded from the data the file holds, yet the file is cut short.
        result.partialKept = true;
        const ImageDataReport data = check_image_data(request.input, walk);
        return failed(result, first_fatal_problem(request.input, walk) + "; " + request.output +
                                  " holds every row: " + kept_rows(data, interlaced));
    }
    result.ok = true;
    return result;
}

} // namespace pngdib
