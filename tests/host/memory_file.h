// A host's file held in memory behind the plug-in's callback table: the host's file handle is
// the MemoryFile's address. These hosts keep the file open from init to close, so a reopen
// through the table always fails.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxpng.h"

namespace kxhost {

struct MemoryFile {
    std::string name;
    std::vector<unsigned char> bytes;
    std::uint32_t position = 0;
};

inline bool read_whole_file(const std::string &path, std::vector<unsigned char> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

namespace memory_io {

inline int32_t KXAPI open(const char *, int32_t, HostFile *) { return 0; }

inline void KXAPI close(HostFile) {}

inline uint32_t KXAPI read(HostFile file, void *buffer, uint32_t count) {
    auto *f = static_cast<MemoryFile *>(file);
    if (!f || f->position >= f->bytes.size())
        return 0;
    const std::size_t left = f->bytes.size() - f->position;
    const std::uint32_t n = count < left ? count : static_cast<std::uint32_t>(left);
    std::memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    return n;
}

inline uint32_t KXAPI seek(HostFile file, uint32_t position, uint32_t origin) {
    auto *f = static_cast<MemoryFile *>(file);
    if (!f)
        return KX_SEEK_FAILED;
    std::uint64_t target = origin == KX_SEEK_CUR ? std::uint64_t{f->position} + position : position;
    if (origin > KX_SEEK_CUR || target > 0xFFFFFFFEu)
        return KX_SEEK_FAILED;
    f->position = static_cast<std::uint32_t>(target);
    return f->position;
}

} // namespace memory_io

inline const HostIoTable kMemoryIo = {memory_io::open, memory_io::close, memory_io::read, nullptr,
                                      memory_io::seek};

} // namespace kxhost
