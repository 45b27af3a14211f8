# The plug-in and the concurrency test under ThreadSanitizer: eight threads decoding eight
# images at once must share nothing; the parallel inflater's tests, whose workers share one
# stream with the caller's thread; and the plug-in's own threads against one, through every
# request pattern. Any report fails the run.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need cmake ninja-build g++ zlib1g-dev libgtest-dev libpng-dev python3

build=$ROOT/build/tsan
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKXPNG_SANITIZE=thread \
    -DKXPNG_BUILD_TOOLS=OFF -DKXPNG_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(build_jobs)" --target kxpng_api_tests kxpng_parallel_tests \
    kxpng_threads_tests
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
# Without address randomisation: ThreadSanitizer's fixed memory layout clashes with the wide
# randomisation of recent kernels.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
results=$build/tsan-results.xml
rm -f "$results"
"${norandom[@]}" "$build/tests/kxpng_api_tests" --gtest_filter='Concurrency.*' \
    --gtest_output="xml:$results"
record_skips tsan "$results"
parallel_results=$build/tsan-parallel-results.xml
rm -f "$parallel_results"
"${norandom[@]}" "$build/tests/kxpng_parallel_tests" --gtest_output="xml:$parallel_results"
record_skips tsan "$parallel_results"
threads_results=$build/tsan-threads-results.xml
rm -f "$threads_results"
"${norandom[@]}" "$build/tests/kxpng_threads_tests" --gtest_output="xml:$threads_results"
record_skips tsan "$threads_results"
