// Counts what the process allocates from the C allocator (the plug-in's blocks, zlib's state,
// C++ `new`) while a counter runs: to hold the plug-in to allocations bounded by what a file
// supplies rather than by what it claims. Under a sanitizer the count comes from its allocator
// hooks; otherwise malloc, calloc and realloc are taken over and passed on to the C library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxtest {

struct Allocations {
    std::uint64_t bytes = 0; // requested in all, a bound on what was ever held at once
    std::uint64_t calls = 0;
    std::uint64_t largest = 0; // the largest single request
};

// Counts between start() and stop(), on every thread. One counter runs at a time.
class AllocationCounter {
public:
    static bool available(); // false on a C library whose allocator cannot be taken over
    void start();
    void stop();
    const Allocations &counted() const { return counted_; }

    // Runs `call` with the counter running and returns what it returns.
    template <typename Call> auto during(Call &&call) {
        start();
        auto result = call();
        stop();
        return result;
    }

private:
    Allocations counted_;
};

} // namespace kxtest
