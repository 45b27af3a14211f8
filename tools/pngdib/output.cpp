/*
 * Writes one output in one of three ways: Replace fills a temporary file and renames it over the
 * target, Stream writes straight through, and Spool fills a temporary file that commit copies to
 * stream_. open makes its checks and picks the mode; reserve, write_at and move_tail then work on
 * file_, and commit finishes. A failure on the way discards the output, so after false nothing is
 * open and only a new open can follow. The destructor discards too, so an output left without a
 * commit has its temporary file removed.
 */
#include "output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "temp_files.h"

namespace pngdib {
namespace fs = std::filesystem;

namespace {

// Callers set errno to 0 before the calls they check, as stdio may fail without setting it;
// otherwise the text of some older error could appear here.
std::string reason() { return errno ? std::strerror(errno) : "unknown reason"; }

// A number that no other temporary file of this process uses.
std::string unique_suffix() {
    // Atomic, so that two threads asking at once get different numbers; the process id keeps
    // processes sharing a folder apart. Process 4321 gets "4321-0", then "4321-1".
    static std::atomic<unsigned> counter{0};
    return std::to_string(os::process_id()) + "-" + std::to_string(counter.fetch_add(1));
}

// The search is binary, so options.inputs must be sorted; in an unsorted list an input could be
// missed.
bool is_input(const os::FileId &id, const OutputOptions &options) {
    return std::binary_search(options.inputs.begin(), options.inputs.end(), id);
}

} // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::refuse(const std::string &why, std::string &error) const {
    error = "cannot write " + path_ + ": " + why;
    return false;
}

bool OutputFile::fail(const std::string &what, std::string &error) {
    // The message is built before discard, whose closing and removing could change errno.
    error = what + " " + path_ + ": " + reason();
    discard();
    return false;
}

bool OutputFile::open(const std::string &path, const OutputOptions &options, std::string &error) {
    discard();
    path_ = path;
    streamed_ = 0;
    if (path == "-") {
        os::FileId id;
        if (os::stream_id(stdout, id) && is_input(id, options))
            return refuse("standard output is the input file itself", error);
        stream_ = os::binary_stdout();
        mode_ = options.inFileOrder ? Mode::Stream : Mode::Spool;
        if (mode_ == Mode::Stream) {
            file_ = stream_;
            stream_ = nullptr;
            return true;
        }
        return open_spool(error);
    }

    // Links are resolved first, so that the checks below and the final rename act on the file
    // itself and leave the link in place.
    target_ = os::follow_links(path);
    const os::FileKind kind = os::file_kind(target_);
    if (kind == os::FileKind::Directory)
        return refuse("it is a directory", error);
    if (kind == os::FileKind::Other)
        return refuse("it is neither a regular file, a FIFO nor a character device", error);
    // Compares identities rather than paths, so that a second name for an input is caught too.
    if (os::FileId id;
        kind != os::FileKind::Missing && os::file_id(target_, id) && is_input(id, options))
        return refuse("it is the input file itself", error);
    if (kind != os::FileKind::Missing && options.noClobber)
        return refuse("it exists (--no-clobber)", error);
    // A file is replaced by one made beside it: what no --force can change is said first.
    if (kind == os::FileKind::Regular || kind == os::FileKind::Missing)
        if (std::string why = os::replace_problem(target_); !why.empty())
            return refuse(why, error);
    if (kind == os::FileKind::Regular && !options.force && os::is_read_only(target_))
        return refuse("it is read-only (--force replaces it)", error);

    if (kind == os::FileKind::Stream) {
        errno = 0;
        std::FILE *stream = os::open_file(target_, "wb");
        if (!stream)
            return fail("cannot open", error);
        mode_ = options.inFileOrder ? Mode::Stream : Mode::Spool;
        if (mode_ == Mode::Stream) {
            file_ = stream;
            return true;
        }
        stream_ = stream;
        return open_spool(error);
    }
    mode_ = Mode::Replace;
    // The name lies in the target's own folder, which lets the last step be a rename within one
    // file system.
    if (!open_temporary(target_ + ".part-" + unique_suffix(), error))
        return false;
    // The successor of a file keeps its permissions; a new file gets the usual ones.
    if (kind == os::FileKind::Regular)
        os::copy_permissions(target_, file_);
    return true;
}

bool OutputFile::open_temporary(const std::string &name, std::string &error) {
    errno = 0;
    file_ = create_temporary(name);
    if (!file_)
        return fail("cannot create", error);
    temp_ = name;
    return true;
}

bool OutputFile::open_spool(std::string &error) {
    std::error_code ec;
    // This call reports through ec and not errno, so the message is built here instead of in fail.
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) {
        error = "cannot write " + path_ + ": no folder for temporary files: " + ec.message();
        discard();
        return false;
    }
    return open_temporary(os::from_path(folder / ("pngdib-" + unique_suffix() + ".bmp.part")), error);
}

bool OutputFile::reserve(std::uint64_t bytes, std::string &error) {
    if (mode_ == Mode::Stream || bytes == 0)
        return true;
    errno = 0;
    // One zero at the last position makes the file `bytes` long: for 1000 it goes to offset 999. A
    // size of 0 has returned above, since bytes - 1 would wrap around.
    if (!os::seek64(file_, bytes - 1) || std::fputc(0, file_) == EOF)
        return fail("cannot write", error);
    return true;
}

bool OutputFile::write_at(std::uint64_t position, const void *data, std::uint64_t bytes,
                          std::string &error) {
    errno = 0;
    if (mode_ == Mode::Stream) {
        // After 54 streamed bytes the next write must be at 54; a gap or a step back ends the
        // output.
        if (position != streamed_) {
            error = "cannot write " + path_ + ": a stream takes its bytes in file order only";
            discard();
            return false;
        }
        if (std::fwrite(data, 1, bytes, file_) != bytes)
            return fail("cannot write", error);
        streamed_ += bytes;
        return true;
    }
    if (!os::seek64(file_, position) || std::fwrite(data, 1, bytes, file_) != bytes)
        return fail("cannot write", error);
    return true;
}

bool OutputFile::move_tail(std::uint64_t from, std::uint64_t end, std::uint64_t by,
                           std::string &error) {
    if (mode_ == Mode::Stream) {
        error = "cannot write " + path_ + ": a stream cannot take back what it was given";
        discard();
        return false;
    }
    constexpr std::uint64_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    errno = 0;
    // From the end backwards, so that no byte is overwritten before it has moved.
    for (std::uint64_t at = end; at > from;) {
        const std::uint64_t n = std::min(kChunk, at - from);
        at -= n;
        // With from 54, end 1054 and by 1024 there is one round: 1000 bytes at 54 go to 1078. C
        // also requires a seek when a stream changes between reading and writing.
        if (!os::seek64(file_, at) || std::fread(buffer.get(), 1, n, file_) != n ||
            !os::seek64(file_, at + by) || std::fwrite(buffer.get(), 1, n, file_) != n)
            return fail("cannot write", error);
    }
    std::memset(buffer.get(), 0, static_cast<std::size_t>(std::min(kChunk, by)));
    for (std::uint64_t done = 0; done < by;) {
        const std::uint64_t n = std::min(kChunk, by - done);
        if (!write_at(from + done, buffer.get(), n, error))
            return false;
        done += n;
    }
    return true;
}

bool OutputFile::copy_spool_to_stream(std::string &error) {
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    errno = 0;
    if (!os::seek64(file_, 0))
        return fail("cannot write", error);
    for (;;) {
        std::size_t got = std::fread(buffer.get(), 1, kChunk, file_);
        if (got == 0)
            break;
        if (std::fwrite(buffer.get(), 1, got, stream_) != got)
            return fail("cannot write", error);
    }
    // fread gives 0 at the end and on an error alike; ferror tells a spool read in full from one
    // cut short.
    if (std::ferror(file_))
        return fail("cannot write", error);
    return true;
}

bool OutputFile::commit(std::string &error) {
    errno = 0;
    if (mode_ == Mode::Spool && !copy_spool_to_stream(error))
        return false;
    std::FILE *out = mode_ == Mode::Spool ? stream_ : file_;
    // Flushing brings out errors of bytes still in stdio's buffer, before anything is renamed or
    // reported done.
    if (std::fflush(out) != 0 || std::ferror(out))
        return fail("cannot write", error);
    if (mode_ == Mode::Stream) {
        bool closed = out == stdout || std::fclose(out) == 0;
        file_ = nullptr;
        if (!closed)
            return fail("cannot write", error);
        return true;
    }
    if (mode_ == Mode::Spool) {
        discard(); // the spool goes, the stream is closed
        return true;
    }
    int closed = std::fclose(file_);
    // Cleared before the result is tested: after fclose the pointer is dead even on failure, and
    // the discard in fail would close it again.
    file_ = nullptr;
    if (closed != 0)
        return fail("cannot write", error);
    std::string why;
    if (!os::replace_file(temp_, target_, why)) {
        error = "cannot write " + path_ + ": " + why;
        discard();
        return false;
    }
    // The temporary name is gone after the rename; clearing temp_ keeps a later discard from
    // acting on it.
    forget_temporary(temp_);
    temp_.clear();
    return true;
}

void OutputFile::close_stream() {
    if (stream_ && stream_ != stdout)
        std::fclose(stream_);
    stream_ = nullptr;
    if (mode_ == Mode::Stream && file_) {
        if (file_ != stdout)
            std::fclose(file_);
        file_ = nullptr;
    }
}

void OutputFile::discard() {
    // Must come first: in Stream mode it clears file_, so that the fclose below reaches temporary
    // files only and not stdout.
    close_stream();
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        os::remove_file(temp_);
        forget_temporary(temp_);
        temp_.clear();
    }
}

} // namespace pngdib
