// The inputs that once made a fuzz target fail, kept in tests/fuzz/regressions/<target> and
// replayed by each target's tests: none may fail again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct PastFailure {
    std::string name; // the file's name, for the test's message
    std::vector<std::uint8_t> bytes;
};

// Every input kept for `target`, in name order; none where it has no folder.
std::vector<PastFailure> past_failures(const char *target);

} // namespace kxtest
