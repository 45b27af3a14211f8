// Every input that ever made the parallel fuzz target fail, replayed: each once showed the
// parallel inflater going wrong (or the case maker itself), and none may again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "parallel/parallel_case.h"

namespace kxinflate_test {
namespace {

namespace fs = std::filesystem;

TEST(ParallelFuzzRegressions, EveryPastFailureNowAgrees) {
    const fs::path dir = fs::path(KXPNG_FUZZ_REGRESSIONS_DIR) / "parallel";
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(run_parallel_fuzz_case(input.data(), input.size()), "") << file.filename();
    }
}

} // namespace
} // namespace kxinflate_test
