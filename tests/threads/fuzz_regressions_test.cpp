// Every input that ever made the threads fuzz target fail, replayed: one thread and several
// must agree on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "threads/same_verdicts.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

TEST(ThreadsFuzzRegressions, EveryPastFailureNowAgrees) {
    const fs::path dir = fs::path(KXPNG_FUZZ_REGRESSIONS_DIR) / "threads";
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(run_threads_fuzz_case(input.data(), input.size()), "") << file.filename();
    }
}

// The seeds the fuzz target starts from agree too: each kind of case, whole and damaged.
TEST(ThreadsFuzzRegressions, TheSeedsAgree) {
    for (unsigned n = 0; n < 48; ++n) {
        const std::vector<std::uint8_t> input = threads_fuzz_seed(n);
        EXPECT_EQ(run_threads_fuzz_case(input.data(), input.size()), "") << "seed " << n;
    }
}

} // namespace
} // namespace kxtest
