// Every input that ever made a fuzz target fail, replayed through the same host driver: each
// one once broke a promise of the plug-in, and none may again.
#include <vector>

#include <gtest/gtest.h>

#include "support/decode_driver.h"
#include "support/past_failures.h"

namespace kxtest {
namespace {

TEST(FuzzRegressions, EveryPastFailureOfTheDecodeTargetNowPasses) {
    const std::vector<PastFailure> inputs = past_failures("decode");
    ASSERT_FALSE(inputs.empty()) << "no regression inputs in " << KXPNG_FUZZ_REGRESSIONS_DIR;
    for (const PastFailure &input : inputs)
        EXPECT_EQ(drive_input(input.bytes.data(), input.bytes.size()), "") << input.name;
}

} // namespace
} // namespace kxtest
