// Every input that ever made the inflate fuzz target fail, replayed: each once showed
// kxinflate deciding otherwise than zlib, and none may again. The image data of every
// conformance file, damaged ones too, goes through the same cases: whole, and in fills of
// varied sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "inflate/fuzz_case.h"
#include "support/past_failures.h"
#include "support/png_chunks.h"
#include "support/suite_files.h"

namespace kxinflate_test {
namespace {

namespace fs = std::filesystem;

TEST(InflateFuzzRegressions, EveryPastFailureAndEveryConformanceFileAgreeWithZlib) {
    for (const kxtest::PastFailure &input : kxtest::past_failures("inflate"))
        EXPECT_EQ(run_fuzz_case(input.bytes.data(), input.bytes.size()), "") << input.name;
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
