// Threads of the plug-in's own: a group started on a caller's request and joined on another,
// never from the library's start-up or shut-down (on Windows both run under the loader lock,
// where starting or joining a thread deadlocks). Whoever starts a group joins it before the
// object it works on goes away, and before the call that started it hands control back for
// good: no thread of the plug-in runs while the host is not inside one of its calls.
#pragma once

#include <cstddef>
#include <thread>

namespace kx::platform {

// The most threads any one group has.
constexpr unsigned kMaxThreads = 64;

class ThreadGroup {
public:
    using Body = void (*)(void *context, unsigned index);

    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;
    ~ThreadGroup() { join(); }

    // Starts up to `count` threads (at most kMaxThreads), thread i running body(context, i);
    // returns how many started (fewer when the system refuses more). A group that is running
    // starts nothing: join it first.
    unsigned start(unsigned count, Body body, void *context);
    // Waits for every thread of the group to return from its body.
    void join();
    unsigned running() const { return count_; }

private:
    std::thread threads_[kMaxThreads];
    unsigned count_ = 0;
};

// The threads the host asks for in KXPNG_THREADS: a number of at least 1, or "auto" for every
// core this process may run on, at most kMaxThreads; absent or anything else, 1.
unsigned requested_threads();
// The cores this process may run on (its affinity, where the system has one), at least 1.
unsigned usable_cores();
// The rule of requested_threads for a given text (null when the variable is not set) and a
// machine of `cores` cores (0 when unknown).
unsigned thread_count_from(const char *text, unsigned cores);

} // namespace kx::platform
