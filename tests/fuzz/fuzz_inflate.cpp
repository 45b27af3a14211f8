// kxinflate, the project's inflater, against zlib: on arbitrary bytes, and on zlib-compressed data
// at every level, strategy and window size, whole, damaged or cut, fed in varied fills of input and
// room. Any difference in output bytes or in how the stream ends is a failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inflate/fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const std::string why = kxinflate_test::run_fuzz_case(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "inflaters disagree: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
