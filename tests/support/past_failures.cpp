/*
 * Loads each regular file of a target's regression folder as a name and its bytes, sorted by path
 * because directory iteration promises no order.
 */
#include "support/past_failures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kxtest {

std::vector<PastFailure> past_failures(const char *target) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KXPNG_FUZZ_REGRESSIONS_DIR) / target;
    // Stays empty when the folder is missing, as the is_directory test keeps directory_iterator
    // from throwing.
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<PastFailure> inputs;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        inputs.push_back({file.filename().string(), {std::istreambuf_iterator<char>(in), {}}});
    }
    return inputs;
}

} // namespace kxtest
