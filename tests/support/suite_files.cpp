/*
 * Lists the .png files of three folders named when the tests are built, and merges two of them. A
 * folder that can't be opened gives an empty list, which only the project's own set turns into an
 * exception. suite_files asks for that set first, so it throws before it merges or filters.
 */
#include "suite_files.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace kxtest {

namespace fs = std::filesystem;

std::vector<fs::path> png_files_in(const fs::path &dir) {
    std::vector<fs::path> files;
    // With an error code, the iterator's constructor reports a missing folder by becoming the end
    // iterator instead of throwing.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> conformance_set_files() {
    std::vector<fs::path> files = png_files_in(KXPNG_CONFORMANCE_DIR);
    if (files.empty())
        throw std::runtime_error("the conformance set is not in " KXPNG_CONFORMANCE_DIR
                                 " (the build's kxpng_conformance_files target writes it)");
    return files;
}

std::vector<fs::path> png_suite_files() { return png_files_in(KXPNG_PNGSUITE_DIR); }

std::vector<fs::path> corpus_files() { return png_files_in(KXPNG_CORPUS_DIR); }

std::vector<fs::path> suite_files(SuiteFiles which) {
    std::vector<fs::path> files = conformance_set_files();
    const std::vector<fs::path> suite = png_suite_files();
    files.insert(files.end(), suite.begin(), suite.end());
    if (which != SuiteFiles::All) {
        const bool broken = which == SuiteFiles::Broken;
        // Broken keeps a name that starts with 'x', Decodable drops it.
        std::erase_if(files, [&](const fs::path &p) {
            return (p.filename().string()[0] == 'x') != broken;
        });
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace kxtest
