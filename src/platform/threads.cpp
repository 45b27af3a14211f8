// The thread group over std::thread, which both builds have (POSIX threads; mingw's posix
// threads model on Windows), and the one reading of KXPNG_THREADS.
#include "platform/threads.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace kx::platform {

unsigned ThreadGroup::start(unsigned count, Body body, void *context) {
    if (count_ != 0)
        return 0;
    if (count > kMaxThreads)
        count = kMaxThreads;
    for (unsigned i = 0; i < count; ++i) {
        try {
            threads_[i] = std::thread(body, context, i);
        } catch (const std::system_error &) {
            break; // no more threads: run with those there are
        }
        ++count_;
    }
    return count_;
}

void ThreadGroup::join() {
    for (unsigned i = 0; i < count_; ++i)
        threads_[i].join();
    count_ = 0;
}

unsigned thread_count_from(const char *text, unsigned cores) {
    if (!text || !*text)
        return 1;
    const std::string_view value(text);
    if (value == "auto")
        return cores == 0 ? 1 : cores > kMaxThreads ? kMaxThreads : cores;
    unsigned n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return 1;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > kMaxThreads)
            n = kMaxThreads + 1; // stays above the bound however many digits follow
    }
    if (n == 0)
        return 1;
    return n > kMaxThreads ? kMaxThreads : n;
}

unsigned usable_cores() {
    unsigned cores = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1)
            ++cores;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

namespace {

// The cores are counted only for "auto": a count of the host's own needs none, and an unset
// variable (every image of most hosts) costs no system call.
unsigned thread_count_of(const char *text) {
    const bool automatic = text && std::string_view(text) == "auto";
    return thread_count_from(text, automatic ? usable_cores() : 0);
}

} // namespace

unsigned requested_threads() {
#if defined(_WIN32)
    // The process's environment as it is now, not the C runtime's copy from its start.
    char text[16];
    const DWORD length = GetEnvironmentVariableA("KXPNG_THREADS", text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return 1; // not set, or too long to be a count
    return thread_count_of(text);
#else
    return thread_count_of(std::getenv("KXPNG_THREADS"));
#endif
}

} // namespace kx::platform
