/*
 * Turns one PNG into top-down pixel rows by driving the plug-in's functions over a Source. Opening
 * attaches the file or bytes, then start() checks the signature, creates the plug-in's image,
 * copies the size, stride and palette out of its DIB header, opens the image data and plans the
 * conversion. Reads then take one of two paths: bands for plain images, one buffer for the whole
 * image for interlaced ones. Both convert DIB rows through plan_ and move next_ past the rows
 * delivered. An I/O error recorded by the Source takes precedence over what the plug-in reports.
 */
#include "decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "image_rows.h"

namespace kxpy {
namespace {

// A band's DIB rows fit in the second-level cache, where the conversion reads them back.
constexpr std::uint64_t kBandBytes = 256u << 10;

// Deflate's largest expansion: a 258-byte match from a code of at least two bits and a
// stored block header per 64 KiB, rounded up.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// The top byte is widened before its shift, since 0x80 << 24 does not fit a signed int. Bytes 01
// 02 00 00 give 0x0201, or 513.
std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

} // namespace

// image_ is null when nothing was opened or init_image failed. This body runs before the members
// are destroyed, so the Source the plug-in was given is still alive during close_image.
Decoder::~Decoder() {
    if (image_)
        plugin_.close_image(image_);
}

bool Decoder::open_path(const std::string &path, Failure &failure) {
    if (!source_.open_file(path)) {
        // The braces evaluate left to right, so errno is read before copying the path can change
        // it.
        failure = {Failure::Io, errno, path};
        return false;
    }
    return start(failure);
}

bool Decoder::open_bytes(const std::uint8_t *data, std::uint64_t size, Failure &failure) {
    source_.open_memory(data, size);
    return start(failure);
}

// Explains a failed plug-in call. An I/O error comes first, because the plug-in's status would
// show only its consequence; otherwise the step is joined with the plug-in's own text, if any, as
// "decoding rows: text".
void Decoder::plugin_failure(Failure &failure, std::int32_t status, const char *step) const {
    const std::string said = plugin_.last_error();
    if (source_.io_error()) {
        failure = {Failure::Io, source_.io_error(), source_.name()};
        return;
    }
    failure.kind = status == STATUS_NO_ROOM ? Failure::NoMemory : Failure::Damaged;
    failure.message = std::string(step) + (said.empty() ? "" : ": " + said);
}

// Expects an attached source_. When a step after init_image fails, image_ stays set and the
// destructor closes it.
bool Decoder::start(Failure &failure) {
    if (source_.size() > kMaxSourceBytes) {
        failure = {Failure::TooLarge, 0, kTooLargeMessage};
        return false;
    }
    std::uint8_t signature[8] = {};
    // A source of fewer than 8 bytes counts as having no signature, unless the short read came
    // from an I/O error.
    if (source_.read_at(0, signature, 8) != 8 || !plugin_.verify_img(signature)) {
        if (source_.io_error())
            failure = {Failure::Io, source_.io_error(), source_.name()};
        else
            failure = {Failure::NotPng, 0, "not a PNG file (no PNG signature)"};
        return false;
    }
    // Colour type, bit depth, interlacing and transparency come from the file's own chunks; the
    // DIB header below tells how the plug-in lays out its pixels.
    head_ = read_head_chunks(source_);
    const std::int32_t status = plugin_.init_image(source_.name().c_str(), &image_,
                                                   source_.handle(), 0, nullptr, &Source::table());
    if (status != STATUS_OK) {
        // Keeps the destructor from closing a handle that init_image did not complete.
        image_ = nullptr;
        plugin_failure(failure, status, "the plug-in refused the file");
        return false;
    }
    alignas(8) std::uint8_t info[KX_IMAGE_INFO_MIN_SIZE] = {};
    if (plugin_.build_dib_head(image_, info) != STATUS_OK) {
        failure = {Failure::NoMemory, 0, "no memory for the DIB header"};
        return false;
    }
    std::uint8_t *dib = nullptr;
    std::memcpy(&dib, info + KX_IMAGE_INFO_DIB_HEADER, sizeof dib);
    width_ = le32(info + KX_IMAGE_INFO_WIDTH);
    height_ = le32(info + KX_IMAGE_INFO_HEIGHT);
    pixels_.colorType = head_.ihdr.colorType;
    pixels_.bitDepth = head_.ihdr.bitDepth;
    // Bytes 14 and 32 of a BITMAPINFOHEADER hold the bits per pixel and the number of colours
    // used. The colour table follows the 40-byte header, and the cap of 256 entries ends the walk
    // at byte 40 + 4 * 256 = 1064.
    pixels_.dibBits = static_cast<std::uint16_t>(dib[14] | dib[15] << 8);
    const std::uint32_t colours = std::min<std::uint32_t>(le32(dib + 32), 256);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t *q = dib + 40 + 4 * i; // blue, green, red, 0
        pixels_.colours.push_back({q[2], q[1], q[0]});
    }
    // The block is released here, after the last read through dib; the palette has been copied.
    pngdib::os::release_dib_block(dib);
    // Points into this object's own head_, which stays in place because a Decoder cannot be
    // copied.
    pixels_.trns = head_.hasTrns ? &head_.trns : nullptr;
    // DIB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
    // bytes. The product is 64-bit so that a large width does not wrap.
    stride_ = static_cast<std::uint32_t>((std::uint64_t{width_} * pixels_.dibBits + 31) / 32 * 4);
    const std::int32_t opened = plugin_.open(image_);
    if (opened != STATUS_OK) {
        plugin_failure(failure, opened, "the image data cannot be reached");
        return false;
    }
    return set_mode(own_mode(), failure);
}

// The 1 in rowBytes is the filter byte before each PNG row, and 1 MiB of slack is added to the
// expanded size. At width 100 and 24 bits a row takes 301 bytes, so a 1000-byte file may hold
// (1032000 + 1048576) / 301 = 6912 rows, or the image's height if that is less.
std::uint32_t Decoder::rows_the_file_can_hold() const {
    const std::uint64_t bitsPerPixel = std::uint64_t{pngdib::samples_per_pixel(head_.ihdr.colorType)} *
                                       head_.ihdr.bitDepth;
    const std::uint64_t rowBytes = 1 + (width_ * bitsPerPixel + 7) / 8;
    const std::uint64_t most = (source_.size() * kMaxInflateRatio + (1u << 20)) / rowBytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(height_, most));
}

// Replaces the conversion plan and leaves next_ alone, so the mode may change between two reads.
bool Decoder::set_mode(Mode mode, Failure &failure) {
    if (!plan_pixels(pixels_, mode, plan_)) {
        failure = {Failure::Damaged, 0, "the plug-in's DIB format does not fit the colour type"};
        return false;
    }
    return true;
}

void Decoder::convert_band(const std::uint8_t *dib, std::uint32_t rows, std::uint8_t *out) const {
    const std::size_t outStride = std::size_t{width_} * channels_of(plan_.mode);
    // The DIB band is bottom-up: its last row is the band's first.
    for (std::uint32_t j = 0; j < rows; ++j)
        convert_dib_row(plan_, dib + std::size_t{rows - 1 - j} * stride_, out + j * outStride,
                        width_);
}

// An interlaced image gets no row count: its single request covers all passes and leaves no run of
// finished rows to count.
void Decoder::damaged(Failure &failure, std::uint32_t rowsDone) const {
    if (source_.io_error()) {
        failure = {Failure::Io, source_.io_error(), source_.name()};
        return;
    }
    const std::string said = plugin_.last_error();
    failure.kind = Failure::Damaged;
    failure.message = interlaced() ? "the interlaced image data is damaged or ends early"
                                   : "the image data is damaged or ends early after row " +
                                         std::to_string(rowsDone) + " of " + std::to_string(height_);
    if (!said.empty())
        failure.message += " (" + said + ")";
}

std::uint32_t Decoder::read(std::uint8_t *out, std::uint32_t count, Failure &failure) {
    // next_ does not pass height_, so the subtraction cannot wrap; at the end of the image count
    // becomes 0.
    count = std::min(count, height_ - next_);
    if (interlaced())
        return read_interlaced(out, count, failure);
    const std::size_t outStride = std::size_t{width_} * channels_of(plan_.mode);
    // A stride of 4000 bytes gives 262144 / 4000 = 65 rows a band, and a stride above 256 KiB
    // still gives one. The inner max keeps the upper bound at 1 or more when count is 0.
    const std::uint32_t bandRows = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(kBandBytes / std::max(stride_, 1u), 1, std::max(count, 1u)));
    try {
        band_.resize(std::size_t{bandRows} * stride_);
    } catch (const std::bad_alloc &) {
        failure = {Failure::NoMemory, 0, "no memory for a band of rows"};
        return 0;
    }
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t rows = std::min(bandRows, count - done);
        const std::uint32_t got = read_band(out + done * outStride, rows, failure);
        // Rows are counted before the failure is looked at, so those ahead of the damage are
        // included in the result.
        done += got;
        if (failure)
            break;
    }
    return done;
}

std::uint32_t Decoder::read_band(std::uint8_t *out, std::uint32_t rows, Failure &failure) {
    const std::uint32_t first = next_;
    const std::int32_t status = plugin_.read_rows(image_, band_.data(), rows, stride_, 0, nullptr);
    if (status == STATUS_OK) {
        convert_band(band_.data(), rows, out);
        next_ += rows;
        return rows;
    }
    // Lack of memory says nothing about the data, so no row is retried and next_ stays where it
    // was.
    if (status == STATUS_NO_ROOM) {
        plugin_failure(failure, status, "decoding rows");
        return 0;
    }
    // The plug-in delivered the rows that decoded but says not how many: decode the band
    // again, one row a request, up to the damage.
    plugin_.set_row(image_, first);
    const std::uint32_t good = rows_before_damage(out, rows);
    // next_ moves first because the message counts from the top of the image: a band starting at
    // row 100 with 7 good rows reports row 107.
    next_ = first + good;
    damaged(failure, next_);
    return good;
}

// The caller must have set the plug-in back to the band's first row; each request then continues
// from the one before. Every row passes through the start of band_ and is converted at once.
std::uint32_t Decoder::rows_before_damage(std::uint8_t *out, std::uint32_t rows) {
    const std::size_t outStride = std::size_t{width_} * channels_of(plan_.mode);
    std::uint32_t good = 0;
    while (good < rows &&
           plugin_.read_rows(image_, band_.data(), 1, stride_, 0, nullptr) == STATUS_OK) {
        convert_band(band_.data(), 1, out + good * outStride);
        ++good;
    }
    return good;
}

std::uint32_t Decoder::read_interlaced(std::uint8_t *out, std::uint32_t rows, Failure &failure) {
    // Adam7 spreads every row over all seven passes: the plug-in delivers them from one
    // request for the whole image, into a zero-filled buffer.
    if (!wholeRead_) {
        wholeRead_ = true;
        // Checked before the buffer is allocated, so a short file that claims a huge height does
        // not cost height * stride bytes.
        if (rows_the_file_can_hold() < height_) {
            wholeDamaged_ = true;
            wholeMessage_ = "the file is too short to hold its interlaced image";
        }
    }
    if (!wholeDamaged_ && whole_.empty()) {
        try {
            whole_.assign(std::size_t{height_} * stride_, 0);
        } catch (const std::bad_alloc &) {
            failure = {Failure::NoMemory, 0, "no memory for the interlaced image"};
            return 0;
        }
        const std::int32_t status = plugin_.read_rows(image_, whole_.data(), height_, stride_, 0,
                                                      nullptr);
        if (status == STATUS_NO_ROOM) {
            plugin_failure(failure, status, "decoding the interlaced image");
            return 0;
        }
        if (status != STATUS_OK) {
            Failure f;
            damaged(f, 0);
            if (f.kind == Failure::Io) {
                failure = f;
                return 0;
            }
            // The damage and its message are kept, so later calls report them again without
            // another decode.
            wholeDamaged_ = true;
            wholeMessage_ = f.message;
        }
    }
    // No rows are delivered from a damaged interlaced image, since a missing pass leaves gaps
    // throughout the picture.
    if (wholeDamaged_) {
        failure = {Failure::Damaged, 0, wholeMessage_};
        return 0;
    }
    // The image's row r lies at DIB row height - 1 - r.
    const std::size_t outStride = std::size_t{width_} * channels_of(plan_.mode);
    // With height 10 and next_ at 4, the first row converted is DIB row 10 - 1 - 4 = 5.
    for (std::uint32_t j = 0; j < rows; ++j)
        convert_dib_row(plan_, whole_.data() + std::size_t{height_ - 1 - (next_ + j)} * stride_,
                        out + j * outStride, width_);
    next_ += rows;
    return rows;
}

} // namespace kxpy
