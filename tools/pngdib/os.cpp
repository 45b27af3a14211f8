#include "os.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#endif

namespace pngdib::os {

#ifdef _WIN32

namespace {
std::string last_error_text() {
    DWORD code = GetLastError();
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = 0;
    return n ? std::string(text) : "error " + std::to_string(code);
}
} // namespace

std::unique_ptr<Library> Library::load(const std::string &path, std::string &error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error = last_error_text();
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(module));
}

Library::~Library() {} // see os.h: the plug-in stays loaded

void *Library::entry(const char *name, unsigned ordinal, std::string &error) const {
    auto module = static_cast<HMODULE>(handle_);
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    FARPROC byName = GetProcAddress(module, name);
    if (!byOrdinal) {
        error = std::string("no entry point at ordinal ") + std::to_string(ordinal) + " (" + name +
                ")";
        return nullptr;
    }
    if (byName && byName != byOrdinal) {
        error = std::string("ordinal ") + std::to_string(ordinal) + " is not " + name;
        return nullptr;
    }
    return reinterpret_cast<void *>(byOrdinal);
}

const char *plugin_file_name() { return "kxpng.dll"; }

std::string executable_path() {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

void release_dib_block(void *block) {
    if (!block)
        return;
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int terminal_columns(std::FILE *stream) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

bool seek64(std::FILE *stream, std::uint64_t position) {
    return position <= static_cast<std::uint64_t>(INT64_MAX) &&
           _fseeki64(stream, static_cast<__int64>(position), SEEK_SET) == 0;
}

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

#else // POSIX

std::unique_ptr<Library> Library::load(const std::string &path, std::string &error) {
    // A path without a slash would make dlopen search the library path instead.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error = why ? why : "cannot be loaded";
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() {} // see os.h: the plug-in stays loaded

void *Library::entry(const char *name, unsigned, std::string &error) const {
    dlerror();
    void *address = dlsym(handle_, name);
    if (!address)
        error = std::string("no entry point ") + name;
    return address;
}

const char *plugin_file_name() { return "libkxpng.so"; }

std::string executable_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, n) : std::string();
}

void release_dib_block(void *block) { std::free(block); }

bool is_terminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int terminal_columns(std::FILE *stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool seek64(std::FILE *stream, std::uint64_t position) {
    static_assert(sizeof(off_t) >= 8, "large-file offsets are needed for BMPs beyond 2 GiB");
    return position <= static_cast<std::uint64_t>(INT64_MAX) &&
           fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

#endif

} // namespace pngdib::os
