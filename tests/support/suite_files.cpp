/*
 * Lists a folder's PNG files as sorted paths, then narrows the suite's list by the first letter of
 * each file name.
 */
#include "suite_files.h"

#include <algorithm>
#include <system_error>

namespace kxtest {

namespace fs = std::filesystem;

// The error_code form of the iterator turns a missing folder into an empty list instead of an
// exception.
std::vector<fs::path> png_files_in(const fs::path &dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> suite_files(SuiteFiles which) {
    std::vector<fs::path> files = png_files_in(KXPNG_PNGSUITE_DIR);
    if (which == SuiteFiles::All)
        return files;
    const bool broken = which == SuiteFiles::Broken;
    // Erasing keeps the sorted order. With Broken, a name starting with 'x' gives true != true and
    // stays.
    std::erase_if(files,
                  [&](const fs::path &p) { return (p.filename().string()[0] == 'x') != broken; });
    return files;
}

} // namespace kxtest
