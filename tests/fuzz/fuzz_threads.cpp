// The plug-in on several threads against one, through its entry points: images drawn from the
// input (or the input as their image data), whole or damaged, hosts whose reads fail at a place
// or deliver a few bytes at a time, two to nine threads, pieces of 1 to 16 KiB, and random plans
// of requests, jumps, rewinds, reopens and option reads. Any difference in what the host sees,
// or a thread of the plug-in still running after a call, is a failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "threads/same_verdicts.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const std::string why = kxtest::run_threads_fuzz_case(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "one thread and several disagree: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
