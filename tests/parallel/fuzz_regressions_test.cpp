// Every input that ever made the parallel fuzz target fail, replayed: each once showed the
// parallel inflater going wrong (or the case maker itself), and none may again.
#include <gtest/gtest.h>

#include <vector>

#include "support/past_failures.h"
#include "parallel/parallel_case.h"

namespace kxinflate_test {
namespace {

TEST(ParallelFuzzRegressions, EveryPastFailureNowAgrees) {
    const std::vector<kxtest::PastFailure> inputs = kxtest::past_failures("parallel");
    ASSERT_FALSE(inputs.empty()) << "no regression inputs for parallel";
    for (const kxtest::PastFailure &input : inputs)
        EXPECT_EQ(run_parallel_fuzz_case(input.bytes.data(), input.bytes.size()), "") << input.name;
}

} // namespace
} // namespace kxinflate_test
