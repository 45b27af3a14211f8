#include "file_host.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

namespace pngdib {
namespace {

// Files this thread opened and nobody has closed yet.
thread_local std::vector<std::FILE *> openFiles;

std::FILE *stream_of(HostFile file) { return static_cast<std::FILE *>(file); }

void forget(std::FILE *stream) {
    auto at = std::find(openFiles.begin(), openFiles.end(), stream);
    if (at != openFiles.end())
        openFiles.erase(at);
}

int32_t KXAPI cb_open(const char *fileName, int32_t, HostFile *file) {
    if (!file)
        return 0;
    *file = fileName ? host_open(fileName) : nullptr;
    return *file ? 1 : 0;
}

void KXAPI cb_close(HostFile file) {
    if (!file)
        return;
    forget(stream_of(file));
    std::fclose(stream_of(file));
}

uint32_t KXAPI cb_read(HostFile file, void *buffer, uint32_t count) {
    if (!file || !buffer)
        return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, count, stream_of(file)));
}

uint32_t KXAPI cb_seek(HostFile file, uint32_t position, uint32_t origin) {
    // On Windows a long has 32 bits: positions from 2 GiB on cannot be asked of stdio.
    if (!file || !std::in_range<long>(position))
        return KX_SEEK_FAILED;
    int whence = origin == KX_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    if (origin != KX_SEEK_SET && origin != KX_SEEK_CUR)
        return KX_SEEK_FAILED;
    std::FILE *stream = stream_of(file);
    if (std::fseek(stream, static_cast<long>(position), whence) != 0)
        return KX_SEEK_FAILED;
    long now = std::ftell(stream);
    if (now < 0 || static_cast<unsigned long>(now) >= KX_SEEK_FAILED)
        return KX_SEEK_FAILED;
    return static_cast<uint32_t>(now);
}

const HostIoTable kTable = {cb_open, cb_close, cb_read, nullptr, cb_seek};

} // namespace

const HostIoTable &file_host() { return kTable; }

HostFile host_open(const std::string &path) {
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream)
        openFiles.push_back(stream);
    return stream;
}

void host_close_if_open(HostFile file) {
    auto at = std::find(openFiles.begin(), openFiles.end(), stream_of(file));
    if (!file || at == openFiles.end())
        return;
    openFiles.erase(at);
    std::fclose(stream_of(file));
}

std::uint32_t host_peek(HostFile file, void *buffer, std::uint32_t count) {
    std::FILE *stream = stream_of(file);
    std::rewind(stream);
    auto n = static_cast<std::uint32_t>(std::fread(buffer, 1, count, stream));
    std::rewind(stream);
    return n;
}

} // namespace pngdib
