/*
 * Turns bands of bottom-up BMP-style rows into the top-down 8-bit samples of PGM, PPM and PAM
 * files. The constructor settles the channel layout and the colour table once. create() must then
 * succeed before write_band(), because it opens the output and sets the offset at which the rows
 * start. Each band passes through convert_row() into a reused buffer and is written at a position
 * computed from its first row.
 */
#include "pnm_writer.h"

#include <cstring>

namespace pngdib {
namespace {

constexpr std::size_t kColoursField = 32; // biClrUsed

// Little-endian; the cast keeps a top byte of 128 or more from being shifted into an int's sign
// bit.
std::uint32_t get32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// ITU-R 601-2 luma in 16-bit fixed point, rounded.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The weights sum to 65536, so equal inputs come back unchanged: 200, 200, 200 gives (200 *
    // 65536 + 32768) >> 16 = 200.
    return static_cast<std::uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

} // namespace

PnmWriter::PnmWriter(OutputFormat format, BmpLayout layout, bool grey)
    : layout_(std::move(layout)) {
    if (format == OutputFormat::Pnm)
        format = grey ? OutputFormat::Pgm : OutputFormat::Ppm;
    pam_ = format == OutputFormat::Pam;
    greyOut_ = format == OutputFormat::Pgm || (pam_ && grey);
    alphaOut_ = pam_ && layout_.alpha;
    channels_ = (greyOut_ ? 1 : 3) + (alphaOut_ ? 1 : 0);
    // The colour table is the header's last 4 * colours bytes, so that count must fit the header.
    // Entries past it stay zero, hence opaque black.
    if (layout_.bitCount <= 8 && layout_.header.size() >= 40) {
        const std::uint32_t colours = get32(layout_.header.data() + kColoursField);
        const std::uint8_t *entries = layout_.header.data() + layout_.header.size() - 4ull * colours;
        for (std::uint32_t i = 0; i < 256; ++i) {
            if (i < colours)
                std::memcpy(table_[i], entries + 4 * i, 3);
            table_[i][3] = 255;
        }
    }
}

std::string PnmWriter::header() const {
    const std::string size = std::to_string(layout_.width) + " " + std::to_string(layout_.height);
    if (!pam_)
        return std::string(greyOut_ ? "P5" : "P6") + "\n" + size + "\n255\n";
    const char *tuple = greyOut_ ? (alphaOut_ ? "GRAYSCALE_ALPHA" : "GRAYSCALE")
                                 : (alphaOut_ ? "RGB_ALPHA" : "RGB");
    return "P7\nWIDTH " + std::to_string(layout_.width) + "\nHEIGHT " +
           std::to_string(layout_.height) + "\nDEPTH " + std::to_string(channels_) +
           "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
}

bool PnmWriter::create(const std::string &path, const OutputOptions &options, std::string &error) {
    out_.discard();
    if (!out_.open(path, options, error))
        return false;
    const std::string head = header();
    rowsAt_ = head.size();
    // For a 3 x 2 PPM the header takes 11 bytes and the rows 3 * 3 * 2 = 18, so 29 are reserved.
    const std::uint64_t total = rowsAt_ + std::uint64_t(layout_.width) * channels_ * layout_.height;
    return out_.write_at(0, head.data(), head.size(), error) && out_.reserve(total, error);
}

void PnmWriter::convert_row(const std::uint8_t *in, std::uint8_t *out) const {
    const unsigned bits = layout_.bitCount;
    const unsigned perByte = bits < 8 ? 8 / bits : 1, mask = bits < 8 ? (1u << bits) - 1 : 0xFF;
    for (std::uint32_t x = 0; x < layout_.width; ++x) {
        std::uint8_t bgra[4];
        if (bits == 32) {
            std::memcpy(bgra, in + 4 * std::size_t{x}, 4);
        } else if (bits == 24) {
            std::memcpy(bgra, in + 3 * std::size_t{x}, 3);
            bgra[3] = 255;
        } else {
            // The leftmost pixel sits in the highest bits: at 2 bits, x = 5 reads byte 1 with
            // shift 8 - 2 * 2 = 4.
            const unsigned shift = bits == 8 ? 0 : 8 - bits * (x % perByte + 1);
            std::memcpy(bgra, table_[in[x / perByte] >> shift & mask], 4);
        }
        if (greyOut_)
            *out++ = luma(bgra[2], bgra[1], bgra[0]); // of a grey pixel, its grey
        else {
            *out++ = bgra[2];
            *out++ = bgra[1];
            *out++ = bgra[0];
        }
        if (alphaOut_)
            *out++ = bgra[3];
    }
}

bool PnmWriter::write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                           const RowsReached *reached, std::string &error) {
    const std::uint64_t outStride = std::uint64_t(layout_.width) * channels_;
    const std::uint64_t stride = layout_.stride();
    converted_.resize(static_cast<std::size_t>(outStride * rows));
    // The band's buffer starts with its lowest image row; the file holds them top-down.
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t y = firstRow + r;
        std::uint8_t *out = converted_.data() + r * outStride;
        convert_row(buffer + (rows - 1 - r) * stride, out);
        // Unreached pixels are cleared in every channel after conversion, alpha included, which is
        // what background() reports. A null `reached` keeps all pixels.
        if (reached)
            for (std::uint32_t x = 0; x < layout_.width; ++x)
                if (!reached->reached(x, y))
                    std::memset(out + std::size_t{x} * channels_, 0, channels_);
    }
    return out_.write_at(rowsAt_ + firstRow * outStride, converted_.data(), outStride * rows, error);
}

std::string PnmWriter::background() const { return alphaOut_ ? "transparent black" : "black"; }

} // namespace pngdib
