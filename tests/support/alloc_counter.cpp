/*
 * Keeps process-wide atomic tallies of allocation requests, fed by sanitizer hooks or by
 * replacement malloc, calloc and realloc, as the build selects. Both routes end in note(), which
 * drops requests unless a count is running. start() zeroes the tallies before raising the flag;
 * stop() lowers it, then folds them into the counter's own totals.
 */
#include "alloc_counter.h"

#include <algorithm>
#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KXTEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define KXTEST_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace kxtest {
namespace {

std::atomic<bool> g_running{false};
std::atomic<std::uint64_t> g_bytes{0}, g_calls{0}, g_largest{0};

void note(std::size_t bytes) {
    if (!g_running.load(std::memory_order_relaxed))
        return;
    g_bytes.fetch_add(bytes, std::memory_order_relaxed);
    g_calls.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop retries only while this request is still the
    // larger. With 300 against 100, another thread storing 200 means one more try; storing 400
    // ends it.
    while (bytes > seen && !g_largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

} // namespace
} // namespace kxtest

#if defined(KXTEST_SANITIZER_ALLOCATOR)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace kxtest {
namespace {
void on_malloc(const volatile void *, std::size_t bytes) { note(bytes); }
// Frees are not subtracted, so bytes stays a running total of requests.
void on_free(const volatile void *) {}
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
} // namespace
bool AllocationCounter::available() { return g_hooked; }
} // namespace kxtest

#elif defined(__GLIBC__) || defined(__linux__)

// The executable's definitions take precedence over the C library's for every module of the
// process, the plug-in's shared library included.
extern "C" {
// The C library's own entry points: calling malloc from its replacement would recurse without end.
// For the same reason note() must not allocate.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);

void *malloc(std::size_t bytes) noexcept {
    kxtest::note(bytes);
    return __libc_malloc(bytes);
}
void *calloc(std::size_t count, std::size_t size) noexcept {
    kxtest::note(count * size);
    return __libc_calloc(count, size);
}
void *realloc(void *p, std::size_t bytes) noexcept {
    // Counts the whole new size, not the growth: resizing 100 bytes to 150 adds 150.
    kxtest::note(bytes);
    return __libc_realloc(p, bytes);
}
}

namespace kxtest {
bool AllocationCounter::available() { return true; }
} // namespace kxtest

#else

namespace kxtest {
bool AllocationCounter::available() { return false; }
} // namespace kxtest

#endif

namespace kxtest {

void AllocationCounter::start() {
    g_bytes = 0;
    g_calls = 0;
    g_largest = 0;
    g_running = true;
}

void AllocationCounter::stop() {
    g_running = false;
    // Totals build up over repeated runs of one counter, while largest keeps the maximum across
    // them.
    counted_.bytes += g_bytes;
    counted_.calls += g_calls;
    counted_.largest = std::max<std::uint64_t>(counted_.largest, g_largest);
}

} // namespace kxtest
