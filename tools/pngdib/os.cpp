/*
 * Carries the calls of os.h to the system, once with wide-character Win32 calls and once with
 * POSIX ones. On Windows a path is widened from UTF-8 on its way in and narrowed on its way out,
 * while the POSIX half passes its bytes on unchanged. Questions about a file, asked by name or by
 * open stream, end in the same helpers, so the two kinds of answer can be compared. Process-wide
 * state is small: the Windows half keeps the interrupt handler and the console's former code page,
 * and the POSIX half changes the signal mask, which threads inherit from the one that starts them.
 */
#include "os.h"

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <thread>
#endif

namespace pngdib::os {

#ifdef _WIN32

namespace {
// Call it straight after the failing call, since the next system call may overwrite the code it
// reads.
std::string last_error_text() {
    DWORD code = GetLastError();
    char text[512] = {};
    // No insert arguments are passed, so placeholders in the message have to be left as they are.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    // "Access is denied.\r\n" becomes "Access is denied", so the text fits inside a longer
    // message. Were nothing left, n would reach 0 and the numeric form below be used.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = 0;
    return n ? std::string(text) : "error " + std::to_string(code);
}

// The first conversion only measures and the second fills the string. Lengths are passed
// explicitly, so no terminator is counted. Empty input returns early because the system call
// treats a length of zero as an error.
std::wstring widen(const std::string &utf8) {
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// The reverse of widen, measured and filled in the same two steps; the sizes differ because one
// wide unit can take up to three bytes of UTF-8.
std::string narrow(const std::wstring &wide) {
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

// One argument of the wide command line, split by the rules the C runtime follows.
struct RawArgument {
    std::wstring text;
    bool quoted = false; // a quoted argument is taken literally, patterns and all
};

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Needs a null-terminated line; every scan stops at the terminator. An empty pair of quotes still
// yields an empty argument, and a quote left open runs to the end of the line.
std::vector<RawArgument> split_command_line(const wchar_t *p) {
    // The program's name ends at white space or its closing quote, with no escapes.
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {
        }
        if (*p)
            ++p;
    } else {
        while (*p && !is_blank(*p))
            ++p;
    }
    std::vector<RawArgument> args;
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            return args;
        RawArgument arg;
        bool inQuotes = false;
        // A blank ends the argument only outside quotes.
        while (*p && (inQuotes || !is_blank(*p))) {
            if (*p == L'\\') {
                // Backslashes are literal unless a quote follows: then each pair is one
                // backslash, and an odd one out makes the quote literal.
                std::size_t n = 0;
                for (; *p == L'\\'; ++p)
                    ++n;
                if (*p != L'"') {
                    arg.text.append(n, L'\\');
                    // Back to the loop's test, because the run of backslashes may have ended at a
                    // blank or at the terminator, which must not be appended.
                    continue;
                }
                // Three backslashes and a quote give one backslash and a literal quote. Four give
                // two backslashes, and the quote then goes on to the test below as a delimiter.
                arg.text.append(n / 2, L'\\');
                if (n % 2) {
                    arg.text += *p++;
                    continue;
                }
            }
            if (*p == L'"') {
                // One delimiting quote anywhere marks the whole argument, so "my dir"\*.png is not
                // expanded. An escaped quote never gets here and leaves the mark alone.
                arg.quoted = true;
                // With this rule "a""b" is read as a"b, still inside the quotes after the pair.
                // Looking one ahead stays within the string, as p[1] is at worst the terminator.
                if (inQuotes && p[1] == L'"') { // "" inside quotes: one literal quote
                    arg.text += L'"';
                    p += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++p;
                }
                continue;
            }
            arg.text += *p++;
        }
        args.push_back(std::move(arg));
    }
}

// `*` and `?` against a name, without regard to case, as the file system compares names.
bool matches(const wchar_t *pattern, const wchar_t *name) {
    for (; *pattern; ++pattern, ++name) {
        if (*pattern == L'*') {
            // Tries the rest of the pattern on every tail of the name, the empty one included, so
            // `a*` matches "a". For `*.png` and "a.b.png" the tail ".b.png" fails at the b and
            // ".png" succeeds.
            for (const wchar_t *from = name;; ++from) {
                if (matches(pattern + 1, from))
                    return true;
                if (!*from)
                    return false;
            }
        }
        // The end of the name is tested first, so `?` needs a real character to stand for.
        if (!*name || (*pattern != L'?' && std::towlower(*pattern) != std::towlower(*name)))
            return false;
    }
    // The pattern is used up, so the name must be too: "a.pn" does not match "a.png".
    return !*name;
}

// The names a pattern in the last part of `text` matches, with the folder part kept. The
// names are matched again here because the system also matches the short 8.3 names.
std::vector<std::string> expand_pattern(const std::wstring &text) {
    // `img\*.png` splits into `img\` and `*.png`, and `C:*.png` into `C:` and `*.png`. Forward
    // slashes are not looked for, since arguments() has already turned them round.
    std::size_t cut = text.find_last_of(L"\\:");
    std::wstring folder = cut == std::wstring::npos ? L"" : text.substr(0, cut + 1);
    std::wstring pattern = text.substr(folder.size());
    std::vector<std::string> found;
    WIN32_FIND_DATAW data;
    // The search returns bare names, hence the folder put back in front of each one below. A
    // missing folder and a pattern without matches both give an empty list.
    HANDLE search = FindFirstFileW(text.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L".." && matches(pattern.c_str(), name.c_str()))
            found.push_back(narrow(folder + name));
    } while (FindNextFileW(search, &data));
    FindClose(search);
    // The order in which a search delivers names depends on the file system. This one compares
    // UTF-8 bytes, so "B.png" comes before "a.png".
    std::sort(found.begin(), found.end());
    return found;
}

HANDLE open_for_query(const std::string &path) {
    // Access 0 asks for attributes only, with no right to read or write the contents. The backup
    // flag is what lets a directory be opened at all. Links are followed, and the caller closes
    // the handle.
    return CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileKind handle_kind(HANDLE h) {
    switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
        return FileKind::Stream;
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        // A disk handle whose details cannot be read counts as a regular file.
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return FileKind::Directory;
        return FileKind::Regular;
    }
    default:
        return FileKind::Other;
    }
}

// Pipes and consoles have no file index, so they give false; `id` is written only on success.
bool handle_id(HANDLE h, FileId &id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &info))
        return false;
    id.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, which would be undefined on a 32-bit value. High 1 and low 2 give
    // 0x100000002.
    id.index = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

// The handle still belongs to the stream: callers must not close it.
HANDLE stream_handle(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

void (*interruptHandler)(int) = nullptr;

UINT consoleCodePage = 0; // the console's own output code page, while pngdib changed it

// Runs at normal exit and from die_of. Clearing the saved page makes a second call do nothing.
void restore_console() {
    if (consoleCodePage)
        SetConsoleOutputCP(consoleCodePage);
    consoleCodePage = 0;
}

constexpr DWORD kControlCExit = 0xC000013Au; // STATUS_CONTROL_C_EXIT

BOOL WINAPI on_console_event(DWORD event) {
    // Runs on a thread the system starts for it; the handler ends the process.
    interruptHandler(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

} // namespace

std::unique_ptr<Library> Library::load(const std::string &path, std::string &error) {
    HMODULE module = LoadLibraryW(widen(path).c_str());
    if (!module) {
        error = last_error_text();
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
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
    // A library that exports the ordinal without a name is accepted; only a name that leads to a
    // different address is refused.
    if (byName && byName != byOrdinal) {
        error = std::string("ordinal ") + std::to_string(ordinal) + " is not " + name;
        return nullptr;
    }
    return reinterpret_cast<void *>(byOrdinal);
}

std::string executable_path() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    // A path that does not fit is cut and reported with the buffer's full size, so n == 32768
    // counts as failure.
    return n > 0 && n < 32768 ? narrow(std::wstring(path, n)) : std::string();
}

void release_dib_block(void *block) {
    if (!block)
        return;
    // The caller holds the locked pointer, not the handle, so the handle is looked up from it,
    // then unlocked and freed, in that order.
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
    // The range is checked before the cast, which would turn a larger position into a negative
    // one.
    return position <= static_cast<std::uint64_t>(INT64_MAX) &&
           _fseeki64(stream, static_cast<__int64>(position), SEEK_SET) == 0;
}

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

void set_environment(const char *name, const std::string &value) {
    SetEnvironmentVariableA(name, value.c_str());
}

std::vector<std::string> arguments(int, char **) {
    std::vector<std::string> out;
    for (RawArgument &arg : split_command_line(GetCommandLineW())) {
        // Applies to every argument, options included. It must come before the search for the last
        // separator, which knows only the backslash and the colon.
        std::replace(arg.text.begin(), arg.text.end(), L'/', L'\\');
        std::size_t cut = arg.text.find_last_of(L"\\:");
        // Only the last part counts, so `dir*\a.png` is no pattern.
        bool pattern = arg.text.find_first_of(L"*?", cut == std::wstring::npos ? 0 : cut + 1) !=
                       std::wstring::npos;
        std::vector<std::string> names;
        if (pattern && !arg.quoted)
            names = expand_pattern(arg.text);
        // Empty for a plain argument, a quoted one and a pattern without matches; each is passed
        // on as a single name.
        if (names.empty())
            out.push_back(narrow(arg.text));
        else
            out.insert(out.end(), names.begin(), names.end());
    }
    return out;
}

void use_utf8_console() {
    UINT original = GetConsoleOutputCP();
    // A code page of 0 means there is no console. The old page is saved only after the change has
    // worked, so the restore never undoes a change that was not made.
    if (original == 0 || original == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    consoleCodePage = original;
    std::atexit(restore_console);
}

std::filesystem::path to_path(const std::string &utf8) {
    // Widened first, because a path built from a narrow string on Windows is read in the system's
    // code page, not as UTF-8.
    return std::filesystem::path(widen(utf8));
}
std::string from_path(const std::filesystem::path &path) { return narrow(path.wstring()); }

std::FILE *open_file(const std::string &path, const char *mode) {
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

std::FILE *create_new_file(const std::string &path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Sets errno so that a caller can test for EEXIST as after the POSIX half's fopen; other
        // failures are all given as EACCES.
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    // Ownership moves from handle to descriptor to stream, so a failure closes only the latest
    // owner: CloseHandle here, _close further down, which closes the handle with it.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "w+b");
    if (!file)
        _close(fd);
    return file;
}

std::FILE *binary_stdin() {
    // In text mode a byte 0x1A could also end the input early.
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}
std::FILE *binary_stdout() {
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

FileKind file_kind(const std::string &path) {
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) {
        // A file that exists but cannot be opened must not pass for a missing one, so only the two
        // not-found codes give Missing.
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileKind::Missing
                                                                            : FileKind::Other;
    }
    FileKind kind = handle_kind(h);
    CloseHandle(h);
    return kind;
}

FileKind stream_kind(std::FILE *stream) { return handle_kind(stream_handle(stream)); }

bool file_id(const std::string &path, FileId &id) {
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = handle_id(h, id);
    CloseHandle(h);
    return ok;
}

bool stream_id(std::FILE *stream, FileId &id) { return handle_id(stream_handle(stream), id); }

bool is_read_only(const std::string &path) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string replace_problem(const std::string &) { return ""; }

bool copy_permissions(const std::string &, std::FILE *) { return true; }

std::string follow_links(const std::string &path) {
    const std::wstring wide = widen(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    // A path that is no link comes back exactly as it was spelled.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    // The system resolves the link when the file is opened; the handle knows where it went.
    // The answer has the "\\?\" prefix, which every wide call takes.
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE)
        return path;
    std::wstring final(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    // A buffer too small is answered with the size needed, so any n from the buffer's size up is a
    // failure, not a length.
    if (n == 0 || n >= final.size())
        return path;
    // Without this the unused null characters would end up in the narrowed name.
    final.resize(n);
    return narrow(final);
}

bool replace_file(const std::string &from, const std::string &to, std::string &error) {
    const std::wstring target = widen(to);
    // A read-only file cannot be replaced; one that is (asked for with --force) keeps that
    // attribute on its successor.
    DWORD attributes = GetFileAttributesW(target.c_str());
    bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly)
        SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // Copying is not allowed for, so a move to another volume fails instead of turning into a
    // copy, which would not be a single step.
    if (!MoveFileExW(widen(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Read before the attribute is put back, as that call may change the last error.
        error = last_error_text();
        if (readOnly)
            SetFileAttributesW(target.c_str(), attributes);
        return false;
    }
    // The target's name now leads to the moved file, so the flag is added to that file's own
    // attributes.
    if (readOnly)
        SetFileAttributesW(target.c_str(),
                           GetFileAttributesW(target.c_str()) | FILE_ATTRIBUTE_READONLY);
    return true;
}

bool remove_file(const std::string &path) { return DeleteFileW(widen(path).c_str()) != 0; }

void watch_interrupts(void (*handler)(int)) {
    // Stored before the callback is registered, since an event may arrive at once and the callback
    // does not test for null.
    interruptHandler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

ThreadSlot::ThreadSlot(void (*release)(void *)) {
    // A fiber-local slot's callback runs as each thread ends, before its storage goes; both
    // take one pointer and the 64-bit system has one calling convention.
    key_ = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(release));
}

void *ThreadSlot::get() const {
    return key_ == FLS_OUT_OF_INDEXES ? nullptr : FlsGetValue(static_cast<DWORD>(key_));
}

void ThreadSlot::set(void *value) const {
    // If no slot could be had, the value is dropped, get() goes on returning null and `release` is
    // never called for it.
    if (key_ != FLS_OUT_OF_INDEXES)
        FlsSetValue(static_cast<DWORD>(key_), value);
}

void die_of(int) {
    // Called directly because ExitProcess does not go through the C runtime's exit, on which the
    // atexit registration depends.
    restore_console();
    // What the system reports for a process that a console interrupt ended.
    ExitProcess(kControlCExit);
}

#else // POSIX

ThreadSlot::ThreadSlot(void (*release)(void *)) {
    pthread_key_t key;
    // 0 is a valid pthread key, so the key is stored plus one and 0 is left to mean that none
    // could be made.
    key_ = pthread_key_create(&key, release) == 0 ? static_cast<unsigned long>(key) + 1 : 0;
}

void *ThreadSlot::get() const {
    return key_ ? pthread_getspecific(static_cast<pthread_key_t>(key_ - 1)) : nullptr;
}

void ThreadSlot::set(void *value) const {
    if (key_)
        pthread_setspecific(static_cast<pthread_key_t>(key_ - 1), value);
}

std::unique_ptr<Library> Library::load(const std::string &path, std::string &error) {
    // A path without a slash would make dlopen search the library path instead.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at a later
    // call. RTLD_LOCAL keeps the library's symbols from serving others loaded afterwards.
    void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        // dlerror may return null, from which a string must not be built.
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

std::string executable_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts a long path without an error, so a result that fills
    // the buffer is taken as cut. Without /proc the answer is empty.
    return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, n) : std::string();
}

void release_dib_block(void *block) { std::free(block); }

bool is_terminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int terminal_columns(std::FILE *stream) {
    winsize size{};
    // A terminal may answer with a width of 0 when it does not know it; that falls through to the
    // default.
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

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

std::vector<std::string> arguments(int argc, char **argv) {
    // std::min covers an argc of 0, where skipping the program name would step past the end. With
    // argc 3 the result is argv[1] and argv[2].
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void use_utf8_console() {}

std::filesystem::path to_path(const std::string &utf8) { return std::filesystem::path(utf8); }
std::string from_path(const std::filesystem::path &path) { return path.string(); }

std::FILE *open_file(const std::string &path, const char *mode) {
    return std::fopen(path.c_str(), mode);
}

// The x makes fopen fail with EEXIST when the name is taken, with no gap between test and
// creation.
std::FILE *create_new_file(const std::string &path) { return std::fopen(path.c_str(), "w+bx"); }

std::FILE *binary_stdin() { return stdin; }
std::FILE *binary_stdout() { return stdout; }

namespace {

FileKind kind_of(const struct stat &st) {
    if (S_ISREG(st.st_mode))
        return FileKind::Regular;
    if (S_ISDIR(st.st_mode))
        return FileKind::Directory;
    // Terminals and /dev/null are character devices and count as streams; sockets and block
    // devices end up as Other.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return FileKind::Stream;
    return FileKind::Other;
}

FileId id_of(const struct stat &st) {
    FileId id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

} // namespace

FileKind file_kind(const std::string &path) {
    struct stat st {};
    // stat follows links, so a link to a missing file is Missing as well. Other errors, such as a
    // folder that may not be searched, give Other.
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? FileKind::Missing : FileKind::Other;
    return kind_of(st);
}

FileKind stream_kind(std::FILE *stream) {
    struct stat st {};
    return fstat(fileno(stream), &st) == 0 ? kind_of(st) : FileKind::Other;
}

bool file_id(const std::string &path, FileId &id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    id = id_of(st);
    return true;
}

bool stream_id(std::FILE *stream, FileId &id) {
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0)
        return false;
    id = id_of(st);
    return true;
}

bool is_read_only(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Mode 0444 has no write bit and counts even for root, whom access() would let through. Mode
    // 0644 on another user's file passes the bit test and is caught by access().
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

std::string replace_problem(const std::string &path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "out.png" has no parent part, and an empty path would fail the check
    // below.
    if (parent.empty())
        parent = ".";
    const std::string folder = parent.string();
    std::string why;
    errno = 0;
    // A folder that is not there is left to the creation of the file to report.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // Creating an entry needs both write and search permission on the folder, tested with the
        // effective ids that the real calls will use. Any other error leaves the reason empty.
        if (errno == EACCES)
            why.append("permission denied: the folder ")
                .append(folder)
                .append(" does not let you create files");
        else if (errno == EROFS)
            why.append("the folder ").append(folder).append(" is on a read-only file system");
        return why;
    }
    struct stat dir {
    }, file{};
    const uid_t me = geteuid();
    // In a sticky folder such as a /tmp of mode 1777, a file may be replaced by its owner, the
    // folder's owner or root. If nothing exists at `path` yet, the second stat fails and there is
    // no objection.
    if (stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
        stat(path.c_str(), &file) == 0 && me != 0 && file.st_uid != me && dir.st_uid != me)
        why.append("permission denied: it belongs to another user, in a folder (")
            .append(folder)
            .append(") where only a file's owner may replace it");
    return why;
}

// Works on the open file, so neither its name nor the umask matters. A source of mode 04755 gives
// 0755.
bool copy_permissions(const std::string &from, std::FILE *to) {
    struct stat st {};
    // Read, write and execute for each class; set-id bits are not handed to a new file.
    return stat(from.c_str(), &st) == 0 && fchmod(fileno(to), st.st_mode & 0777) == 0;
}

std::string follow_links(const std::string &path) {
    constexpr int kMaxLinks = 40; // as the system gives up on a loop of links
    std::filesystem::path at = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        std::error_code ec;
        // symlink_status looks at the link itself. A missing target is not a link, so the loop
        // ends with that name as the result.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)))
            break;
        std::filesystem::path link = std::filesystem::read_symlink(at, ec);
        if (ec)
            break;
        // A relative target counts from the folder of the link: `out/a.png` pointing to `b.png`
        // leads to `out/b.png`.
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    return at.string();
}

bool replace_file(const std::string &from, const std::string &to, std::string &error) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // rename does not cross file systems, so `from` has to lie on the same one as `to`; otherwise
    // this reports the failure.
    error = std::strerror(errno);
    return false;
}

bool remove_file(const std::string &path) { return unlink(path.c_str()) == 0; }

void watch_interrupts(void (*handler)(int)) {
    // Every thread blocks the signals and one waits for them, so the handler is ordinary code
    // that may take locks. A signal the program was started ignoring stays ignored, as a
    // program started in the background or under nohup expects.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    // Only this thread and those it starts later get this mask. A thread already running would
    // still take the signal the default way and end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader that goes away makes a write fail, reported and cleaned up as any failure,
    // rather than end the program with its temporary files in place.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([set, handler] {
        int sig = 0;
        // sigwait returns an error number on failure, hence the retry. It takes one signal, so the
        // handler is called once; later ones stay blocked.
        while (sigwait(&set, &sig) != 0) {
        }
        handler(sig);
    }).detach();
}

void die_of(int sig) {
    // The default action has to be back and the signal unblocked in this thread before raise().
    // With the mask from watch_interrupts still in force it would only stay pending.
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // The status a shell shows for such a death: SIGINT, 2, gives 130.
    _exit(128 + sig); // should the signal not end the process
}

#endif

} // namespace pngdib::os
