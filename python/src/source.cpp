/*
 * Serves a PNG's bytes from a file descriptor or from the caller's memory through one bounded,
 * positioned read. The plug-in's callbacks add a moving position on top of it, while
 * read_head_chunks passes explicit offsets and so leaves that position alone. Until one of the
 * open methods has set the size, every read returns 0 bytes.
 */
#include "source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxpy {

Source::~Source() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Source::open_file(const std::string &path) {
    name_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return false;
    // Opening a directory read-only succeeds, so errno has to be set by hand here.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void Source::open_memory(const std::uint8_t *data, std::uint64_t size) {
    memory_ = data;
    size_ = size;
}

std::uint64_t Source::read_at(std::uint64_t position, void *buffer, std::uint64_t count) {
    if (position >= size_)
        return 0;
    // The check above keeps this subtraction from wrapping: with size 100, a read of 20 at 90
    // becomes 10.
    count = std::min(count, size_ - position);
    if (memory_) {
        std::memcpy(buffer, memory_ + position, count);
        return count;
    }
    std::uint64_t done = 0;
    // pread may return fewer bytes than asked, so it is repeated until the count is met, the file
    // ends or an error occurs.
    while (done < count && fd_ >= 0) {
        const ssize_t n = pread(fd_, static_cast<std::uint8_t *>(buffer) + done, count - done,
                                static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !ioError_)
            ioError_ = errno;
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

std::uint32_t KXAPI Source::read_cb(HostFile file, void *buffer, std::uint32_t count) {
    auto *s = static_cast<Source *>(file);
    const std::uint64_t n = s->read_at(s->position_, buffer, count);
    s->position_ += n;
    return static_cast<std::uint32_t>(n);
}

std::uint32_t KXAPI Source::seek_cb(HostFile file, std::uint32_t position, std::uint32_t origin) {
    auto *s = static_cast<Source *>(file);
    // The sum is 64-bit, so it cannot wrap past the limit check; a refused seek leaves the
    // position unchanged.
    const std::uint64_t target = origin == KX_SEEK_CUR ? s->position_ + position : position;
    // A position past the end is where a read finds nothing, as a file's is.
    if (target > kMaxSourceBytes)
        return KX_SEEK_FAILED;
    s->position_ = target;
    return static_cast<std::uint32_t>(target);
}

void KXAPI Source::close_cb(HostFile file) {
    auto *s = static_cast<Source *>(file);
    if (s->fd_ >= 0)
        ::close(s->fd_);
    // With -1 here the destructor does not close the descriptor again, and later file reads return
    // 0.
    s->fd_ = -1;
}

// The module never closes an image's file before the image ends, so nothing is reopened.
std::int32_t KXAPI Source::open_cb(const char *, std::int32_t, HostFile *file) {
    *file = nullptr;
    return 0;
}

const HostIoTable &Source::table() {
    static const HostIoTable io = {open_cb, close_cb, read_cb, nullptr, seek_cb};
    return io;
}

namespace {

std::uint32_t be32(const std::uint8_t *p) {
    // Each byte is widened first, since a shifted int could overflow into its sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

} // namespace

HeadChunks read_head_chunks(Source &source) {
    HeadChunks head;
    std::uint8_t bytes[8 + 8 + 13];
    if (source.read_at(0, bytes, sizeof bytes) != sizeof bytes || be32(bytes + 8) != 13 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return head;
    head.ihdr = pngdib::ihdr_fields(bytes + 16);
    // tRNS lies before the image data; the walk stops at the first IDAT.
    std::uint64_t at = 8 + 12 + 13;
    std::uint8_t header[8];
    while (source.read_at(at, header, 8) == 8) {
        const std::uint32_t length = be32(header);
        if (std::memcmp(header + 4, "IDAT", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        // A palette has at most 256 entries; a longer chunk is stepped over like any other.
        if (std::memcmp(header + 4, "tRNS", 4) == 0 && length <= 256) {
            head.trns.resize(length);
            head.hasTrns = source.read_at(at + 8, head.trns.data(), length) == length;
            break;
        }
        // Length, type and CRC take 12 bytes: a 768-byte chunk at 33 leads to 813. The 64-bit sum
        // keeps a huge length from wrapping the walk backwards.
        at += 12 + std::uint64_t{length};
    }
    return head;
}

} // namespace kxpy
