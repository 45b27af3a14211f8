// Every input that ever made a fuzz target fail, replayed through the same host driver: each
// one once broke a promise of the plug-in, and none may again.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/decode_driver.h"
#include "support/png_chunks.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const char *target) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(KXPNG_FUZZ_REGRESSIONS_DIR) / target;
    if (fs::is_directory(dir))
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryPastFailureOfTheDecodeTargetNowPasses) {
    const std::vector<fs::path> files = inputs("decode");
    ASSERT_FALSE(files.empty()) << "no regression inputs in " << KXPNG_FUZZ_REGRESSIONS_DIR;
    for (const fs::path &file : files) {
        const std::vector<uint8_t> input = read_file(file.string());
        EXPECT_EQ(drive_input(input.data(), input.size()), "") << file.filename();
    }
}

} // namespace
} // namespace kxtest
