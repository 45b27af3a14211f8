// Every input that ever made the threads fuzz target fail, replayed: one thread and several
// must agree on each.
#include <gtest/gtest.h>

#include <vector>

#include "support/past_failures.h"
#include "threads/same_verdicts.h"

namespace kxtest {
namespace {

TEST(ThreadsFuzzRegressions, EveryPastFailureNowAgrees) {
    const std::vector<PastFailure> inputs = past_failures("threads");
    ASSERT_FALSE(inputs.empty()) << "no regression inputs for threads";
    for (const PastFailure &input : inputs)
        EXPECT_EQ(run_threads_fuzz_case(input.bytes.data(), input.bytes.size()), "") << input.name;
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
