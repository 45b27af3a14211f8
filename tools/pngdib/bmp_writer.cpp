#include "bmp_writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "os.h"

namespace pngdib {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kMaxBmpBytes = 0xFFFFFFFFu; // bfSize and bfOffBits are 32-bit

void put16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t *p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// A name beside `path` that no concurrent run or thread picks too.
std::string temporary_name(const std::string &path) {
    static std::atomic<unsigned> counter{0};
    return path + ".part-" + std::to_string(os::process_id()) + "-" +
           std::to_string(counter.fetch_add(1));
}

std::string reason() { return errno ? std::strerror(errno) : "unknown reason"; }

} // namespace

std::uint64_t BmpWriter::file_bytes(const BmpLayout &layout) {
    std::uint64_t bytes =
        kFileHeaderBytes + layout.header.size() + layout.stride() * layout.height;
    return bytes <= kMaxBmpBytes ? bytes : 0;
}

BmpWriter::~BmpWriter() { discard(); }

void BmpWriter::discard() {
    if (out_)
        std::fclose(out_);
    out_ = nullptr;
    if (!committed_ && !temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
    temp_.clear();
}

bool BmpWriter::fail(const std::string &what, std::string &error) {
    error = what + " " + path_ + ": " + reason();
    discard();
    return false;
}

bool BmpWriter::create(const std::string &path, const BmpLayout &dib, std::string &error) {
    discard();
    committed_ = false;
    path_ = path;
    const std::uint64_t total = file_bytes(dib);
    if (total == 0) {
        error = "the image is too large for a BMP file (" + std::to_string(dib.width) + " x " +
                std::to_string(dib.height) + " at " + std::to_string(dib.bitCount) +
                " bits per pixel passes the format's 4 GiB)";
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot write " + path + ": it is a directory";
        return false;
    }
    temp_ = temporary_name(path);
    errno = 0;
    out_ = std::fopen(temp_.c_str(), "wb");
    if (!out_) {
        temp_.clear(); // nothing was created
        return fail("cannot create", error);
    }
    pixelsAt_ = kFileHeaderBytes + dib.header.size();
    stride_ = dib.stride();
    height_ = dib.height;

    std::uint8_t head[kFileHeaderBytes] = {'B', 'M'};
    put32(head + 2, static_cast<std::uint32_t>(total));
    put32(head + 10, static_cast<std::uint32_t>(pixelsAt_));
    if (std::fwrite(head, 1, sizeof head, out_) != sizeof head ||
        std::fwrite(dib.header.data(), 1, dib.header.size(), out_) != dib.header.size())
        return fail("cannot write", error);
    // Reserve the full size now, so the bands can land in any order and a full disk shows up
    // here rather than half-way.
    if (total > pixelsAt_) {
        if (!os::seek64(out_, total - 1) || std::fputc(0, out_) == EOF)
            return fail("cannot write", error);
    }
    return true;
}

bool BmpWriter::write_band(std::uint32_t firstRow, std::uint32_t rows,
                           const std::uint8_t *buffer, std::string &error) {
    if (rows == 0)
        return true;
    // Image row r is the BMP's stored row height-1-r; the band's buffer starts with its lowest
    // image row, firstRow + rows - 1.
    std::uint64_t storedFirst = std::uint64_t(height_) - firstRow - rows;
    std::uint64_t bytes = stride_ * rows;
    errno = 0;
    if (!os::seek64(out_, pixelsAt_ + storedFirst * stride_) ||
        std::fwrite(buffer, 1, bytes, out_) != bytes)
        return fail("cannot write", error);
    return true;
}

bool BmpWriter::commit(std::string &error) {
    errno = 0;
    bool flushed = std::fflush(out_) == 0 && !std::ferror(out_);
    int closed = std::fclose(out_);
    out_ = nullptr;
    if (!flushed || closed != 0)
        return fail("cannot write", error);
    std::error_code ec;
    fs::rename(temp_, path_, ec);
    if (ec) {
        error = "cannot write " + path_ + ": " + ec.message();
        discard();
        return false;
    }
    committed_ = true;
    temp_.clear();
    return true;
}

} // namespace pngdib
