#include "decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bmp_writer.h"
#include "image.h"
#include "image_data.h"

namespace pngdib {
namespace {

constexpr std::uint64_t kMaxRequestBytes = 0xFFFFFFFFu;

std::unique_ptr<std::uint8_t[]> allocate(std::uint64_t bytes) {
    if (bytes > SIZE_MAX)
        return nullptr;
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                               std::uint8_t[static_cast<std::size_t>(bytes)]);
}

// Bands up to this size are kept by the thread for its next file.
constexpr std::uint64_t kKeptBandBytes = 2 * kDefaultBandBytes;

// A band buffer of at least `bytes`. A thread converting file after file keeps its buffer: a
// fresh one per file went back to the kernel when freed and was faulted in, page by page,
// for the next file, on every thread at once in a batch. Larger bands (interlaced images,
// which need the whole image) live in `oneOff` for this file only.
std::uint8_t *band_buffer(std::uint64_t bytes, std::unique_ptr<std::uint8_t[]> &oneOff) {
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    thread_local std::uint64_t keptBytes = 0;
    if (bytes > kKeptBandBytes) {
        oneOff = allocate(bytes);
        return oneOff.get();
    }
    if (bytes > keptBytes) {
        kept.reset(); // before the larger one is asked for
        kept = allocate(bytes);
        keptBytes = kept ? bytes : 0;
    }
    return kept.get();
}

DecodeResult failed(std::string error) {
    DecodeResult r;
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

// Why the plug-in failed on the file's rows, in pngdib's own words where its reading finds the
// place, followed by what the plug-in said.
std::string refusal(const std::string &path, const std::string &pluginSays) {
    WalkOptions quick;
    quick.checkCrc = false;
    const std::string problem = first_fatal_problem(path, walk_png(path, quick));
    return problem.empty() ? pluginSays : problem + "; " + pluginSays;
}

// A header PNG does not allow is refused before any row is read: what the rows of such an
// image would hold is not defined.
std::string header_refusal(const PngHeader &h) {
    const std::string why = h.present ? ihdr_problem(h) : "";
    return why.empty() ? "" : "IHDR: " + why;
}

// The layout the BMP takes, and the widener that makes its rows when they are not the
// plug-in's own.
BmpLayout choose_layout(const PluginImage &image, const std::string &path, bool alpha,
                        AlphaWidener &widener, bool &widen) {
    widen = false;
    if (alpha && image.dib().bitCount <= 24) {
        WalkOptions quick;
        quick.checkCrc = false;
        const ChunkWalk walk = walk_png(path, quick);
        const ChunkRecord *trns = walk.find("tRNS");
        widen = trns && widener.prepare(image.dib(), walk.ihdr, trns->data);
    }
    return widen ? alpha_layout(image.dib()) : delivered_layout(image.dib());
}

} // namespace

DecodeResult decode_to_bmp(const Plugin &plugin, const DecodeRequest &request) {
    PluginImage image(plugin);
    std::string error;
    if (!image.load(request.input, error)) {
        WalkOptions quick;
        quick.checkCrc = false;
        return failed(
            load_refusal(request.input, walk_png(request.input, quick), image.failure(), error));
    }
    if (std::string why = header_refusal(image.header()); !why.empty())
        return failed(why + "; no BMP written");
    if (!image.open(error) || !image.build_dib(error))
        return failed(error);

    const DibHead &dib = image.dib();
    const std::uint64_t stride = dib.stride();
    if (stride > kMaxRequestBytes)
        return failed("the image's rows are too long for the plug-in");
    AlphaWidener widener;
    bool widen = false;
    const BmpLayout layout = choose_layout(image, request.input, request.alpha, widener, widen);

    // An image without pixel bytes (no rows, or rows of no bytes) has nothing to read: its BMP
    // is the headers alone.
    const bool noPixels = stride == 0 || dib.height == 0;
    // An interlaced image comes out complete only from one request for all its rows.
    const bool interlaced = image.interlaced();
    const std::uint32_t band = noPixels     ? 0
                               : interlaced ? dib.height
                                            : band_rows(request.bandRows, stride, dib.height);
    if (interlaced && stride * band > kMaxRequestBytes)
        return failed("the interlaced image needs one buffer of " + std::to_string(stride * band) +
                      " bytes, beyond what one request of the plug-in can carry");
    // The output first: it is refused cheaply, before a band buffer of up to 4 GiB is taken.
    // One band comes out in file order; several come top band first, which a BMP stores last.
    OutputOptions outputOptions = request.outputOptions;
    outputOptions.inFileOrder = noPixels || band >= dib.height;
    BmpWriter bmp;
    if (!bmp.create(request.output, layout, outputOptions, error))
        return failed(error);
    std::unique_ptr<std::uint8_t[]> oneOff, widened;
    std::uint8_t *buffer = band_buffer(stride * band, oneOff);
    if (widen && band)
        widened = allocate(layout.stride() * band);
    if ((!buffer && stride * band > 0) || (widen && band && !widened))
        return failed("out of memory for a band of " + std::to_string(band) + " rows (" +
                      std::to_string(stride * band) + " bytes)");
    for (std::uint32_t row = 0; !noPixels && row < dib.height;) {
        std::uint32_t rows = std::min(band, dib.height - row);
        // Rows the image data does not reach keep the buffer's bytes: let them be black, and
        // let the interlace passes start from zeros as they must.
        std::memset(buffer, 0, static_cast<std::size_t>(stride * rows));
        const int32_t status = image.read_rows(buffer, rows, static_cast<std::uint32_t>(stride));
        const std::string pluginSays = status == STATUS_OK
                                           ? ""
                                           : "the plug-in reports: " + plugin.last_error() +
                                                 " (status " + std::to_string(status) + ")";
        if (status != STATUS_OK && !request.keepPartial)
            return failed(refusal(request.input, pluginSays) + "; no BMP written");
        const std::uint8_t *band_bytes = buffer;
        if (widen) {
            for (std::uint32_t r = 0; r < rows; ++r)
                widener.widen(buffer + r * stride, widened.get() + r * layout.stride());
            band_bytes = widened.get();
        }
        if (!bmp.write_band(row, rows, band_bytes, error))
            return failed(error);
        if (status != STATUS_OK) {
            // The rest of the file stays as reserved: zero bytes, black rows.
            if (!bmp.commit(error))
                return failed(error);
            DecodeResult r = failed(refusal(request.input, pluginSays) + "; " + request.output +
                                    " holds the rows that decoded");
            r.partialKept = true;
            return r;
        }
        row += rows;
        if (request.progress)
            request.progress(row, dib.height);
    }
    if (!bmp.commit(error))
        return failed(error);

    DecodeResult r;
    r.ok = true;
    r.width = dib.width;
    r.height = dib.height;
    return r;
}

} // namespace pngdib
