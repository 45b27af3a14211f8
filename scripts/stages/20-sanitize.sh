# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, built once with
# gcc and once with clang (each compiler's checks see things the other's miss: clang's saw
# arithmetic on a null pointer that gcc's did not); any report fails the run. The builds keep
# their assertions (RelWithDebInfo's flags without -DNDEBUG), so the row driver's checks of its
# own state run here too.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need clang-14 libclang-rt-14-dev
# pngdib's tests: Pillow reads its BMPs back, its JSON is validated against the documented
# schemas, and pngcheck gives a second opinion on the conformance set.
need python3-pil python3-jsonschema pngcheck
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g"
    -DKXPNG_SANITIZE=address,undefined -DKXPNG_BUILD_BENCH=OFF -DKXPNG_BUILD_HOSTS=OFF)

configure_build "$ROOT/build/asan" "${sanitized[@]}"
run_ctest "$ROOT/build/asan" -j "$(build_jobs)" --output-on-failure --timeout 900

CC=clang-14 CXX=clang++-14 configure_build "$ROOT/build/asan-clang" "${sanitized[@]}"
run_ctest "$ROOT/build/asan-clang" -j "$(build_jobs)" --output-on-failure --timeout 900
