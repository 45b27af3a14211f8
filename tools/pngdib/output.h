// Where a BMP file goes, and respect for what stands there. A regular file (or a name not yet
// taken) is written under a temporary name beside it and renamed in one step when complete,
// keeping the permissions of the file it replaces. A symbolic link is followed and its target
// written. A FIFO, a character device or standard output ("-") is written through as a
// stream, in file order; writes that come in another order go to a temporary file first,
// which is copied to the stream when complete. An input file is never an output, whatever
// the path that names it; a read-only file is replaced only when forced, and no existing
// file at all when clobbering is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os.h"

namespace pngdib {

struct OutputOptions {
    bool force = false;             // replace a read-only file
    bool noClobber = false;         // refuse any existing output
    std::vector<os::FileId> inputs; // the files being read, which no output may be (sorted)
    bool inFileOrder = false;       // the writes come in file order: a stream needs no copy
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // discards the output unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Checks `path` against `options` and opens it. False, with a message naming `path`,
    // when it is refused or cannot be opened.
    bool open(const std::string &path, const OutputOptions &options, std::string &error);
    // Claims `bytes` of space up front where the output is a file.
    bool reserve(std::uint64_t bytes, std::string &error);
    bool write_at(std::uint64_t position, const void *data, std::uint64_t bytes, std::string &error);
    // Moves the bytes from `from` to `end` on by `by` bytes and zeroes the `by` bytes they
    // leave: room for more header. Not for a stream (false).
    bool move_tail(std::uint64_t from, std::uint64_t end, std::uint64_t by, std::string &error);
    // Completes the output: renames the temporary file, or finishes the stream.
    bool commit(std::string &error);
    // Drops what was written: the temporary file goes; a stream stays as far as it got.
    void discard();
    // Whether an output is being written: opened, neither committed nor discarded.
    bool is_open() const { return file_ != nullptr; }

private:
    enum class Mode { Replace, Stream, Spool };

    bool refuse(const std::string &why, std::string &error) const;
    bool fail(const std::string &what, std::string &error);
    bool open_temporary(const std::string &name, std::string &error);
    bool open_spool(std::string &error); // a temporary file in the system's folder for them
    bool copy_spool_to_stream(std::string &error);
    void close_stream();

    Mode mode_ = Mode::Replace;
    std::string path_;            // as the user named it, for messages
    std::string target_;          // the file it leads to, links followed
    std::string temp_;            // the temporary file, while there is one
    std::FILE *file_ = nullptr;   // the temporary file, or the stream in Stream mode
    std::FILE *stream_ = nullptr; // the stream a spool is copied to
    std::uint64_t streamed_ = 0;  // bytes written to the stream
};

} // namespace pngdib
