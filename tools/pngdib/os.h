// pngdib's only door to the operating system: loading a library by path, the block release
// that matches the plug-in's allocator, files by their UTF-8 names, the command line, the
// interrupt signals, and a few facts about the process and its terminal.
// os.cpp holds a POSIX and a Windows half; exactly one is compiled. Paths are UTF-8 strings
// everywhere in pngdib; only this file turns them into what the system takes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pngdib::os {

// A dynamic library loaded by path. It stays loaded until the process ends, as hosts keep their
// plug-ins: unloading at exit gains nothing, and the plug-in keeps process-wide tables (its
// handle table on POSIX) that it releases only at process exit.
class Library {
public:
    // Null, with the loader's reason in `error`, when the library cannot be loaded.
    static std::unique_ptr<Library> load(const std::string &path, std::string &error);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // The entry point `name`, exported with `ordinal`. Windows hosts bind by ordinal, so there
    // the ordinal is used and the name must lead to the same function; POSIX has names only.
    // Null, with the reason in `error`, when it is missing or the two disagree.
    void *entry(const char *name, unsigned ordinal, std::string &error) const;

private:
    explicit Library(void *handle) : handle_(handle) {}
    void *handle_;
};

// Full path of the running program; empty when the system does not tell.
std::string executable_path();

// Releases a DIB header block the plug-in handed over: free() on POSIX, the global memory
// calls on Windows.
void release_dib_block(void *block);

// True when `stream` writes to a terminal.
bool is_terminal(std::FILE *stream);

// Width of the terminal behind `stream` in characters (80 when it cannot be told).
int terminal_columns(std::FILE *stream);

// Moves `stream` to an absolute byte position that may lie beyond 2 GiB.
bool seek64(std::FILE *stream, std::uint64_t position);

// The process id, to keep temporary names of concurrent runs apart.
unsigned long process_id();

// A pointer each thread holds for itself, handed to `release` when the thread ends with it set.
// The system's own thread storage (a POSIX key, a Windows fiber-local slot), for what a thread
// keeps from file to file: a thread_local object with a destructor is not safe with mingw's
// emulated thread-local storage, which may be gone at a thread's exit before the destructor
// runs. Made once, as a static, and never destroyed.
class ThreadSlot {
public:
    explicit ThreadSlot(void (*release)(void *));
    ThreadSlot(const ThreadSlot &) = delete;
    ThreadSlot &operator=(const ThreadSlot &) = delete;
    void *get() const;
    void set(void *value) const;

private:
    unsigned long key_ = 0;
};

// Sets the process's environment variable `name` to `value`, for the plug-in to read (on
// Windows the process's own environment, which GetEnvironmentVariable reads). Call it before
// other threads start.
void set_environment(const char *name, const std::string &value);

// ---- The command line ------------------------------------------------------------------------

// The program's arguments in UTF-8, without the program name. On Windows they come from the
// wide command line, each `*` or `?` pattern of a name's last part that is not quoted is
// replaced by the matching names (sorted; a pattern that matches nothing stays as it is), and
// every separator is a backslash, so that messages use one style.
std::vector<std::string> arguments(int argc, char **argv);

// Makes a console show the program's UTF-8 text as such (Windows: the console's output code
// page becomes UTF-8 until the program ends; POSIX terminals need nothing).
void use_utf8_console();

// ---- Files by UTF-8 name ---------------------------------------------------------------------

std::filesystem::path to_path(const std::string &utf8);
std::string from_path(const std::filesystem::path &path);

// fopen with a UTF-8 name.
std::FILE *open_file(const std::string &path, const char *mode);

// Creates `path`, which must not exist, for writing and reading back. On Windows the file may
// be removed while open, as an interrupt's clean-up does from another thread.
std::FILE *create_new_file(const std::string &path);

// Standard input or output switched to binary (Windows would translate line ends).
std::FILE *binary_stdin();
std::FILE *binary_stdout();

// What a file is, by name after following links, or by stream.
enum class FileKind { Missing, Regular, Directory, Stream, Other };
FileKind file_kind(const std::string &path);
FileKind stream_kind(std::FILE *stream);

// Which file a name or an open stream is, whatever the path that leads to it: the device and
// inode on POSIX, the volume serial number and file index on Windows.
struct FileId {
    std::uint64_t volume = 0, index = 0;
    bool operator==(const FileId &) const = default;
    auto operator<=>(const FileId &) const = default;
};
bool file_id(const std::string &path, FileId &id);
bool stream_id(std::FILE *stream, FileId &id);

// True when the file at `path` exists and has no write permission (POSIX: none of its write
// bits, which root ignores too; Windows: the read-only attribute).
bool is_read_only(const std::string &path);

// Why this process may not put a new file at `path` by creating one beside it and renaming it
// over: its folder does not let it create files, or `path` is another user's file in a folder
// that lets only a file's owner replace it (POSIX: the sticky bit). "" when it may, and
// always on Windows, whose refusals come as the calls' own errors.
std::string replace_problem(const std::string &path);

// Gives the open file `to` the read, write and execute permissions of the existing file
// `from` (POSIX; Windows keeps no modes). False when they cannot be copied.
bool copy_permissions(const std::string &from, std::FILE *to);

// The file `path` leads to, each symbolic link followed (a link to a missing file leads to
// that missing name on POSIX); `path` itself when it is no link.
std::string follow_links(const std::string &path);

// Renames `from` to `to`, replacing `to` in one step; false with the reason in `error`.
bool replace_file(const std::string &from, const std::string &to, std::string &error);

// Removes a file; false when it could not.
bool remove_file(const std::string &path);

// ---- Interrupts ------------------------------------------------------------------------------

// Calls `handler` with the signal number on a thread of its own when SIGINT, SIGTERM or SIGHUP
// arrives (on Windows Ctrl-C, Ctrl-Break, the console closing, log-off and shut-down). The
// handler runs as ordinary code, not in a signal handler. Call it before any thread starts.
// On POSIX, SIGPIPE is ignored from then on: a write to a closed pipe fails with EPIPE.
void watch_interrupts(void (*handler)(int signal));

// Ends the process as the signal itself would (128 + signal to a POSIX shell; on Windows
// the status of a console interrupt).
[[noreturn]] void die_of(int signal);

} // namespace pngdib::os
