// Writes the project's conformance set (support/conformance_set.h) into a folder, replacing
// the .png files that stood there.
//
//   kxpng_conformance_set OUT_DIR
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "support/conformance_set.h"

namespace fs = std::filesystem;

// Returns 2 on a wrong argument count, 1 when anything in the try block throws, and 0 once every
// file is written; a failure midway leaves the folder partly filled.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    try {
        fs::create_directories(out);
        std::vector<fs::path> old;
        // Paths are gathered first and removed afterwards, because deleting entries during the
        // walk leaves it unspecified what the iterator still visits. Subfolders are not entered,
        // and ".PNG" does not match.
        for (const auto &entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".png")
                old.push_back(entry.path());
        for (const fs::path &file : old)
            fs::remove(file);
        const std::vector<kxtest::SetFile> files = kxtest::conformance_set();
        size_t bytes = 0;
        for (const kxtest::SetFile &file : files) {
            std::ofstream stream(out / file.name, std::ios::binary);
            // A failed open needs no check of its own: the stream stays in a failed state, so the
            // flush below reports it, along with buffered bytes that could not be written.
            stream.write(reinterpret_cast<const char *>(file.png.data()),
                         static_cast<std::streamsize>(file.png.size()));
            if (!stream.flush())
                throw fs::filesystem_error("cannot write", out / file.name,
                                           std::make_error_code(std::errc::io_error));
            bytes += file.png.size();
        }
        std::printf("%zu files, %zu bytes, in %s\n", files.size(), bytes, out.string().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
