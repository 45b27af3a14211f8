// The counting allocator. glibc exports its allocator under __libc_* names, so the bench can
// define malloc itself and still hand the work on; block sizes come from malloc_usable_size,
// which needs no header of our own in front of each block and so works for every entry point
// (a block may be freed by a different one than allocated it). Sizes are usable sizes, a few
// bytes above what was asked, which errs on the side of reporting more memory, not less.
#include "alloc_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *block);

static atomic_int counting;
static atomic_llong current;
static atomic_llong peak;
static atomic_ullong count;

static void note_alloc(void *block) {
    if (!block || !atomic_load_explicit(&counting, memory_order_relaxed))
        return;
    long long bytes = (long long)malloc_usable_size(block);
    long long now = atomic_fetch_add_explicit(&current, bytes, memory_order_relaxed) + bytes;
    long long top = atomic_load_explicit(&peak, memory_order_relaxed);
    while (now > top && !atomic_compare_exchange_weak_explicit(&peak, &top, now, memory_order_relaxed,
                                                               memory_order_relaxed)) {
    }
    atomic_fetch_add_explicit(&count, 1, memory_order_relaxed);
}

static void note_free(void *block) {
    if (!block || !atomic_load_explicit(&counting, memory_order_relaxed))
        return;
    atomic_fetch_sub_explicit(&current, (long long)malloc_usable_size(block), memory_order_relaxed);
}

void *malloc(size_t size) {
    void *block = __libc_malloc(size);
    note_alloc(block);
    return block;
}

void *calloc(size_t n, size_t size) {
    void *block = __libc_calloc(n, size);
    note_alloc(block);
    return block;
}

void *realloc(void *old, size_t size) {
    // The old block's size must be read before it may be gone; a failed realloc keeps it.
    size_t oldBytes = old ? malloc_usable_size(old) : 0;
    void *block = __libc_realloc(old, size);
    if (block || size == 0) {
        if (old && atomic_load_explicit(&counting, memory_order_relaxed))
            atomic_fetch_sub_explicit(&current, (long long)oldBytes, memory_order_relaxed);
        note_alloc(block);
    }
    return block;
}

void free(void *block) {
    note_free(block);
    __libc_free(block);
}

void *memalign(size_t alignment, size_t size) {
    void *block = __libc_memalign(alignment, size);
    note_alloc(block);
    return block;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

int alloc_counter_available(void) { return 1; }

void alloc_counter_start(void) {
    atomic_store(&counting, 0);
    atomic_store(&current, 0);
    atomic_store(&peak, 0);
    atomic_store(&count, 0);
    atomic_store(&counting, 1);
}

AllocStats alloc_counter_peek(void) {
    AllocStats s = {atomic_load(&current), atomic_load(&peak), atomic_load(&count)};
    return s;
}

AllocStats alloc_counter_stop(void) {
    atomic_store(&counting, 0);
    return alloc_counter_peek();
}
