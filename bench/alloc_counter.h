// Counts the heap traffic of the bench process while a window is open, so that the plug-in's
// own memory can be told apart from the host's buffer. The counting allocator replaces malloc
// and its kin in the bench executable, which makes it the allocator of every library loaded
// into the process, the plug-in and the zlib it inflates with included.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AllocStats {
    int64_t current; // bytes allocated minus bytes freed since the window opened
    int64_t peak;    // the largest value `current` reached
    uint64_t count;  // allocations (malloc, calloc, realloc, aligned forms) since then
} AllocStats;

// 1 when the counting allocator is linked in (not in sanitizer builds, whose runtime owns
// malloc), else 0 and the functions below do nothing.
int alloc_counter_available(void);

// Opens a window: zeroes the counters and starts counting on every thread.
void alloc_counter_start(void);
// Closes the window and returns what it saw.
AllocStats alloc_counter_stop(void);
// What the open window has seen so far.
AllocStats alloc_counter_peek(void);

#ifdef __cplusplus
}
#endif
