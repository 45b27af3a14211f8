// The host's file I/O behind the plug-in's callback table: real files through stdio, and
// inputs that cannot seek (standard input as "-", a FIFO, a character device) read whole into
// memory first, once per run, within the size the plug-in can address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunk_walk.h"
#include "kxpng.h"

namespace pngdib {

// The plug-in addresses files with 32-bit positions; beyond this size it cannot reach them.
constexpr std::uint64_t kMaxInputBytes = 0x7FFFFFFFu;

// The callback table, valid for the life of the program (the plug-in keeps the pointer).
const HostIoTable &file_host();

// Opens `path` ("-": standard input) for reading as the plug-in's `open` callback would. Null
// when it cannot, with the reason in `why` when given.
HostFile host_open(const std::string &path, std::string *why = nullptr);

// True for inputs whose bytes are in memory: "-" (standard input), a FIFO, a character device
// (which cannot seek, and are read whole), and a name this thread presents as bytes
// (BytesAsInput).
bool is_held(const std::string &path);

// Such an input's bytes: a stream read whole the first time a reader asks for it and kept for
// the rest of the run, so that the plug-in and pngdib's own reading of the file see the same
// bytes (a stream read again would have nothing left, or block). False, with the reason in
// `why`, when it cannot be read or passes what the plug-in can address.
bool held_input(const std::string &path, std::span<const std::uint8_t> &bytes, std::string &why);

// While it lives, this thread's inputs named `name` are `bytes`, for a program that holds a
// file in memory and describes it with pngdib's code: the plug-in's callbacks and pngdib's own
// reading both see them, as they see a stream held whole. `bytes` must outlive it; more than
// the plug-in can address is refused as such a stream is.
class BytesAsInput {
public:
    BytesAsInput(const std::string &name, std::span<const std::uint8_t> bytes);
    ~BytesAsInput();
    BytesAsInput(const BytesAsInput &) = delete;
    BytesAsInput &operator=(const BytesAsInput &) = delete;

private:
    std::string name_;
};

// While it lives, this thread's opens of `path` present a file that stops short of its IEND
// chunk (`end`, from pngdib's walk of the file) with an end of the host's own: the file's bytes
// up to where it stops, an IDAT chunk it cuts shortened to the data the file holds (its CRC
// zero bytes, as the plug-in reads no CRC), then an IEND chunk. The plug-in then takes the file
// as whole and decodes its rows until the image data runs out; nothing else the plug-in does
// changes.
class PresentedEnd {
public:
    PresentedEnd(const std::string &path, const EarlyEnd &end);
    ~PresentedEnd();
    PresentedEnd(const PresentedEnd &) = delete;
    PresentedEnd &operator=(const PresentedEnd &) = delete;

private:
    std::string path_;
};

// Closes `file` unless the plug-in has already closed it through the table. Each thread keeps
// its own list of open files, because the callbacks run on the thread that called the plug-in.
void host_close_if_open(HostFile file);

// Reads up to `count` bytes from the start of `file` and leaves it at the start again.
std::uint32_t host_peek(HostFile file, void *buffer, std::uint32_t count);

} // namespace pngdib
