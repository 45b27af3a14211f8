// The parallel inflater against the stream inflater: arbitrary bytes, or zlib streams grown
// from the input and compressed with chosen settings, whole, damaged or cut; one to eight
// threads, pieces of 1 to 32 KiB, varied fills of input and pulls of output, restarts and
// parks. Any difference in bytes or verdict, or a broken promise of the engine's interface
// (memory past its limit, blocks left behind), is a failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parallel/parallel_case.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const std::string why = kxinflate_test::run_parallel_fuzz_case(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "parallel and stream inflaters disagree: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
