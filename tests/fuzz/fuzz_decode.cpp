// libFuzzer target: arbitrary bytes as a file (after a few bytes of the host's choices), driven
// through every entry point a host can reach. A broken promise aborts, as a sanitizer report
// does, so the fuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/decode_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string failure = kxtest::drive_input(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "kxpng: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
