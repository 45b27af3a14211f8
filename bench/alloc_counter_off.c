// Sanitizer builds: the sanitizer's runtime owns malloc, so nothing is counted.
#include "alloc_counter.h"

int alloc_counter_available(void) { return 0; }
void alloc_counter_start(void) {}
AllocStats alloc_counter_stop(void) {
    AllocStats none = {0, 0, 0};
    return none;
}
AllocStats alloc_counter_peek(void) { return alloc_counter_stop(); }
