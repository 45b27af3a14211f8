// Every input that ever made the inflate fuzz target fail, replayed: each once showed
// kxinflate deciding otherwise than zlib, and none may again. The image data of every
// conformance file, damaged ones too, goes through the same cases: whole, and in fills of
// varied sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "inflate/fuzz_case.h"
#include "support/png_chunks.h"
#include "support/suite_files.h"

namespace kxinflate_test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> past_failures() {
    const fs::path dir = fs::path(KXPNG_FUZZ_REGRESSIONS_DIR) / "inflate";
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(InflateFuzzRegressions, EveryPastFailureAndEveryConformanceFileAgreeWithZlib) {
    for (const fs::path &file : past_failures()) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(run_fuzz_case(input.data(), input.size()), "") << file.filename();
    }
    std::uint8_t n = 0;
    for (const fs::path &file : kxtest::suite_files(kxtest::SuiteFiles::All)) {
        const std::vector<std::uint8_t> zdata = kxtest::image_data_of(
            kxtest::read_file(file.string()));
        for (const std::uint8_t mode : {0, 2}) { // raw bytes, all at once or in fills
            std::vector<std::uint8_t> input(16, static_cast<std::uint8_t>(++n * 37));
            input[0] = mode;
            input.insert(input.end(), zdata.begin(), zdata.end());
            EXPECT_EQ(run_fuzz_case(input.data(), input.size()), "")
                << file.filename() << (mode ? " in fills" : " whole");
        }
    }
}

} // namespace
} // namespace kxinflate_test
