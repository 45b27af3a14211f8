// Every input that ever made the inflate fuzz target fail, replayed: each once showed
// kxinflate deciding otherwise than zlib, and none may again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "inflate/fuzz_case.h"

namespace kxinflate_test {
namespace {

namespace fs = std::filesystem;

TEST(InflateFuzzRegressions, EveryPastFailureNowAgreesWithZlib) {
    const fs::path dir = fs::path(KXPNG_FUZZ_REGRESSIONS_DIR) / "inflate";
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty())
        GTEST_SKIP() << "no regression inputs in " << dir;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(run_fuzz_case(input.data(), input.size()), "") << file.filename();
    }
}

} // namespace
} // namespace kxinflate_test
