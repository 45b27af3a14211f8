// pngdib's only door to the operating system: loading a library by path, the block release
// that matches the plug-in's allocator, and a few facts about the process and its terminal.
// os.cpp holds a POSIX and a Windows half; exactly one is compiled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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

// The plug-in's file name on this system: "libkxpng.so" or "kxpng.dll".
const char *plugin_file_name();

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

} // namespace pngdib::os
