#include "bmp_writer.h"

namespace pngdib {

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kMaxBmpBytes = 0xFFFFFFFFu; // bfSize and bfOffBits are 32-bit

} // namespace

std::uint64_t BmpWriter::file_bytes(const BmpLayout &layout) {
    std::uint64_t bytes = kFileHeaderBytes + layout.header.size() + layout.stride() * layout.height;
    return bytes <= kMaxBmpBytes ? bytes : 0;
}

bool BmpWriter::create(const std::string &path, const BmpLayout &dib, const OutputOptions &options,
                       std::string &error) {
    out_.discard();
    const std::uint64_t total = file_bytes(dib);
    if (total == 0) {
        error = "the image is too large for a BMP file (" + std::to_string(dib.width) + " x " +
                std::to_string(dib.height) + " at " + std::to_string(dib.bitCount) +
                " bits per pixel passes the format's 4 GiB)";
        return false;
    }
    if (!out_.open(path, options, error))
        return false;
    pixelsAt_ = kFileHeaderBytes + dib.header.size();
    stride_ = dib.stride();
    height_ = dib.height;

    std::uint8_t head[kFileHeaderBytes] = {'B', 'M'};
    put32(head + 2, static_cast<std::uint32_t>(total));
    put32(head + 10, static_cast<std::uint32_t>(pixelsAt_));
    // The full size is reserved now, so the bands can land in any order and a full disk shows
    // up here rather than half-way.
    return out_.write_at(0, head, sizeof head, error) &&
           out_.write_at(sizeof head, dib.header.data(), dib.header.size(), error) &&
           (total == pixelsAt_ || out_.reserve(total, error));
}

bool BmpWriter::write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                           std::string &error) {
    if (rows == 0)
        return true;
    // Image row r is the BMP's stored row height-1-r; the band's buffer starts with its lowest
    // image row, firstRow + rows - 1.
    std::uint64_t storedFirst = std::uint64_t(height_) - firstRow - rows;
    std::uint64_t bytes = stride_ * rows;
    return out_.write_at(pixelsAt_ + storedFirst * stride_, buffer, bytes, error);
}

bool BmpWriter::commit(std::string &error) { return out_.commit(error); }

} // namespace pngdib
