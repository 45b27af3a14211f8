#include "file_host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "os.h"

namespace pngdib {
namespace {

// How an input is presented where it stops short (PresentedEnd): its bytes up to `kept`, four
// of them replaced from `patchAt` on (the cut IDAT chunk's length), then `tail`.
struct Ending {
    std::uint64_t kept = 0;
    std::uint64_t patchAt = 0;
    std::uint8_t patch[4] = {};
    bool patched = false;
    std::vector<std::uint8_t> tail;
};

// One input: a file read through stdio, or bytes in memory (the whole of a stream as the run
// holds it, or bytes presented under a name).
struct InputFile {
    std::FILE *file = nullptr;
    std::span<const std::uint8_t> bytes; // when there is no `file`
    std::uint64_t at = 0;                // the position in `*bytes`, and in a presented file
    const Ending *ending = nullptr;
};

// What one thread has open and presents. It is made on a thread's first use and freed as soon
// as it is empty again, so a thread that closes what it opened leaves nothing behind. It is not
// a thread_local object with a destructor: with mingw's emulated thread-local storage, such a
// destructor may run at a thread's exit after the storage it destroys is gone.
struct ThreadInputs {
    std::vector<InputFile *> openFiles;      // opened and not closed yet
    std::map<std::string, Ending> presented; // inputs with an end of their own, by name
    std::map<std::string, std::span<const std::uint8_t>> presentedBytes; // bytes in memory

    bool empty() const { return openFiles.empty() && presented.empty() && presentedBytes.empty(); }
};

thread_local ThreadInputs *t_inputs = nullptr;

ThreadInputs &thread_inputs() {
    if (!t_inputs)
        t_inputs = new ThreadInputs;
    return *t_inputs;
}

void release_if_empty() {
    if (t_inputs && t_inputs->empty()) {
        delete t_inputs;
        t_inputs = nullptr;
    }
}

bool is_open_here(InputFile *input) {
    return t_inputs && std::find(t_inputs->openFiles.begin(), t_inputs->openFiles.end(), input) !=
                           t_inputs->openFiles.end();
}

constexpr const char *kTooLarge = "the input passes 2 GiB; the plug-in's 32-bit file positions "
                                  "reach only files below 2 GiB";

constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Reads from the input's own bytes at `input.at`, where the stream or the file is.
std::uint32_t read_own(InputFile &input, void *buffer, std::uint32_t count) {
    if (input.file)
        return static_cast<std::uint32_t>(std::fread(buffer, 1, count, input.file));
    const std::span<const std::uint8_t> bytes = input.bytes;
    std::uint64_t left = input.at < bytes.size() ? bytes.size() - input.at : 0;
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    if (n)
        std::memcpy(buffer, bytes.data() + input.at, n);
    return n;
}

// Reads from a presented input: its own bytes up to the end it is given, then that end.
std::uint32_t read_presented(InputFile &input, std::uint8_t *buffer, std::uint32_t count) {
    const Ending &e = *input.ending;
    std::uint32_t done = 0;
    if (input.at < e.kept) {
        const auto want = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count, e.kept - input.at));
        done = read_own(input, buffer, want);
        for (std::uint32_t i = 0; e.patched && i < 4; ++i)
            if (e.patchAt + i >= input.at && e.patchAt + i < input.at + done)
                buffer[e.patchAt + i - input.at] = e.patch[i];
        input.at += done;
        if (done < want)
            return done;
    }
    if (done < count && input.at >= e.kept && input.at - e.kept < e.tail.size()) {
        const std::uint64_t from = input.at - e.kept;
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count - done, e.tail.size() - from));
        std::memcpy(buffer + done, e.tail.data() + from, n);
        done += n;
        input.at += n;
    }
    return done;
}

Ending ending_of(const EarlyEnd &end) {
    Ending e;
    e.kept = end.keptBytes;
    if (end.cutIdat) {
        e.patched = true;
        e.patchAt = end.cutIdat;
        for (int i = 0; i < 4; ++i)
            e.patch[i] = static_cast<std::uint8_t>(end.cutIdatBytes >> (24 - 8 * i));
        e.tail.assign(4, 0); // the shortened chunk's CRC
    }
    e.tail.insert(e.tail.end(), kIend, kIend + sizeof kIend);
    return e;
}

InputFile *input_of(HostFile file) { return static_cast<InputFile *>(file); }

void close_input(InputFile *input) {
    if (t_inputs) {
        std::vector<InputFile *> &open = t_inputs->openFiles;
        if (auto at = std::find(open.begin(), open.end(), input); at != open.end())
            open.erase(at);
        release_if_empty();
    }
    if (input->file)
        std::fclose(input->file);
    delete input;
}

// Reads all of `stream` into `bytes`, refusing more than the plug-in can address.
bool read_whole(std::FILE *stream, std::vector<std::uint8_t> &bytes, std::string &why) {
    constexpr std::size_t kChunk = 1 << 16;
    for (;;) {
        std::size_t have = bytes.size();
        if (have > kMaxInputBytes) {
            why = kTooLarge;
            return false;
        }
        bytes.resize(have + kChunk);
        std::size_t got = std::fread(bytes.data() + have, 1, kChunk, stream);
        bytes.resize(have + got);
        if (got < kChunk) {
            if (std::ferror(stream)) {
                why = std::string("cannot read: ") + std::strerror(errno ? errno : EIO);
                return false;
            }
            return true;
        }
    }
}

// Goes through host_open, so "-" and streams work here too, but the reason for a failure is
// dropped: the plug-in gets 0 and a null handle.
int32_t KXAPI cb_open(const char *fileName, int32_t, HostFile *file) {
    if (!file)
        return 0;
    *file = fileName ? host_open(fileName) : nullptr;
    return *file ? 1 : 0;
}

void KXAPI cb_close(HostFile file) {
    if (file)
        close_input(input_of(file));
}

uint32_t KXAPI cb_read(HostFile file, void *buffer, uint32_t count) {
    if (!file || !buffer)
        return 0;
    InputFile &input = *input_of(file);
    if (input.ending)
        return read_presented(input, static_cast<std::uint8_t *>(buffer), count);
    const std::uint32_t n = read_own(input, buffer, count);
    if (!input.file)
        input.at += n;
    return n;
}

uint32_t KXAPI cb_seek(HostFile file, uint32_t position, uint32_t origin) {
    if (!file || (origin != KX_SEEK_SET && origin != KX_SEEK_CUR))
        return KX_SEEK_FAILED;
    InputFile &input = *input_of(file);
    if (input.ending) {
        // The position is the presented file's; the own bytes are sought only within them.
        std::uint64_t to = origin == KX_SEEK_CUR ? input.at + position : position;
        if (to >= KX_SEEK_FAILED)
            return KX_SEEK_FAILED;
        if (input.file && to < input.ending->kept &&
            (!std::in_range<long>(to) || std::fseek(input.file, static_cast<long>(to), SEEK_SET) != 0))
            return KX_SEEK_FAILED;
        input.at = to;
        return static_cast<uint32_t>(to);
    }
    if (!input.file) {
        std::uint64_t to = origin == KX_SEEK_CUR ? input.at + position : position;
        if (to >= KX_SEEK_FAILED)
            return KX_SEEK_FAILED;
        input.at = to;
        return static_cast<uint32_t>(to);
    }
    // On Windows a long has 32 bits: positions from 2 GiB on cannot be asked of stdio.
    if (!std::in_range<long>(position))
        return KX_SEEK_FAILED;
    int whence = origin == KX_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    if (std::fseek(input.file, static_cast<long>(position), whence) != 0)
        return KX_SEEK_FAILED;
    long now = std::ftell(input.file);
    if (now < 0 || static_cast<unsigned long>(now) >= KX_SEEK_FAILED)
        return KX_SEEK_FAILED;
    return static_cast<uint32_t>(now);
}

// The entries are positional and must follow the member order of HostIoTable; the fourth callback
// is left null.
const HostIoTable kTable = {cb_open, cb_close, cb_read, nullptr, cb_seek};

} // namespace

const HostIoTable &file_host() { return kTable; }

bool held_input(const std::string &path, std::span<const std::uint8_t> &bytes, std::string &why) {
    if (t_inputs) {
        const auto at = t_inputs->presentedBytes.find(path);
        if (at != t_inputs->presentedBytes.end()) {
            if (at->second.size() > kMaxInputBytes) {
                why = kTooLarge;
                return false;
            }
            bytes = at->second;
            return true;
        }
    }
    struct Held {
        bool ok = false;
        std::vector<std::uint8_t> bytes;
        std::string problem;
    };
    static std::mutex mutex;
    static std::map<std::string, Held> held; // by name as given; "-" is standard input
    std::lock_guard<std::mutex> lock(mutex);
    auto [at, fresh] = held.try_emplace(path);
    Held &h = at->second;
    if (fresh) {
        errno = 0;
        std::FILE *stream = path == "-" ? os::binary_stdin() : os::open_file(path, "rb");
        if (stream)
            h.ok = read_whole(stream, h.bytes, h.problem);
        else
            h.problem = std::string("cannot open: ") +
                        (errno ? std::strerror(errno) : "unknown reason");
        if (stream && path != "-")
            std::fclose(stream);
        if (!h.ok)
            h.bytes = {};
    }
    if (!h.ok)
        why = h.problem;
    bytes = h.bytes;
    return h.ok;
}

bool is_held(const std::string &path) {
    return path == "-" || (t_inputs && t_inputs->presentedBytes.contains(path)) ||
           os::file_kind(path) == os::FileKind::Stream;
}

HostFile host_open(const std::string &path, std::string *why) {
    std::string reason;
    auto input = std::make_unique<InputFile>();
    if (is_held(path)) {
        // The plug-in seeks back and forth; a stream cannot, so it is held whole, once: a
        // stream read again would have nothing left to give, or block.
        if (!held_input(path, input->bytes, reason))
            input.reset();
    } else {
        errno = 0;
        std::FILE *stream = os::open_file(path, "rb");
        if (!stream)
            reason = std::string("cannot open: ") + (errno ? std::strerror(errno) : "unknown reason");
        else
            input->file = stream;
    }
    if (!input || (!input->file && !reason.empty())) {
        if (why)
            *why = reason;
        return nullptr;
    }
    ThreadInputs &here = thread_inputs();
    if (auto at = here.presented.find(path); at != here.presented.end())
        input->ending = &at->second;
    here.openFiles.push_back(input.get());
    return input.release();
}

PresentedEnd::PresentedEnd(const std::string &path, const EarlyEnd &end) : path_(path) {
    thread_inputs().presented[path] = ending_of(end);
}

PresentedEnd::~PresentedEnd() {
    if (t_inputs)
        t_inputs->presented.erase(path_);
    release_if_empty();
}

BytesAsInput::BytesAsInput(const std::string &name, std::span<const std::uint8_t> bytes)
    : name_(name) {
    thread_inputs().presentedBytes[name] = bytes;
}

BytesAsInput::~BytesAsInput() {
    if (t_inputs)
        t_inputs->presentedBytes.erase(name_);
    release_if_empty();
}

void host_close_if_open(HostFile file) {
    if (!file || !is_open_here(input_of(file)))
        return;
    close_input(input_of(file));
}

std::uint32_t host_peek(HostFile file, void *buffer, std::uint32_t count) {
    InputFile &input = *input_of(file);
    if (input.ending) {
        cb_seek(file, 0, KX_SEEK_SET);
        const std::uint32_t n = read_presented(input, static_cast<std::uint8_t *>(buffer), count);
        cb_seek(file, 0, KX_SEEK_SET);
        return n;
    }
    if (!input.file) {
        const std::span<const std::uint8_t> bytes = input.bytes;
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bytes.size()));
        if (n)
            std::memcpy(buffer, bytes.data(), n);
        input.at = 0;
        return n;
    }
    std::rewind(input.file);
    auto n = static_cast<std::uint32_t>(std::fread(buffer, 1, count, input.file));
    std::rewind(input.file);
    return n;
}

} // namespace pngdib
