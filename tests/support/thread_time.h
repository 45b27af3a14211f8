// The processor time the test has used: unlike the wall clock, it does not grow while the
// test waits for a processor that other tests hold. The tests that budget time run on one
// thread, so the process's time is that thread's. The tests' one clock for their time
// budgets, which are multiples of a reference measured in the same run.
#pragma once

#include <ctime>

namespace kxtest {

inline double thread_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

} // namespace kxtest
