# The fuzz targets, built with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. First every input that ever made a target fail is replayed, then
# each target runs for a bounded time (FUZZ_SECONDS, 60 by default) from a seed corpus written
# afresh from the fixture writer, the project's conformance set and the PNG suite (where it is
# at hand). A sanitizer report, a broken promise
# of the plug-in, a hang, or a single allocation beyond 64 MiB fails the stage.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need cmake ninja-build clang-14 libclang-rt-14-dev zlib1g-dev

build=$ROOT/build/fuzz
seconds=${FUZZ_SECONDS:-60}
# With the code's assertions on (RelWithDebInfo's flags without -DNDEBUG): hostile input tests
# the row driver's checks of its own state too.
CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DKXPNG_FUZZ=ON -DKXPNG_SANITIZE=fuzzer-no-link,address,undefined \
    -DKXPNG_BUILD_TESTS=OFF -DKXPNG_BUILD_TOOLS=OFF -DKXPNG_BUILD_BENCH=OFF >/dev/null
# Only the targets: the shared library is not built here (clang links no sanitizer runtime
# into it).
cmake --build "$build" -j "$(build_jobs)" --target kxpng_fuzz_decode kxpng_fuzz_pngdib kxpng_fuzz_inflate \
    kxpng_fuzz_parallel kxpng_fuzz_threads kxpng_fuzz_seeds

suite=$(sed -n 's/^KXPNG_PNGSUITE_DIR:PATH=//p' "$build/CMakeCache.txt")
seeds=$build/seeds
rm -rf "$seeds"
"$build/tests/fuzz/kxpng_fuzz_seeds" "$seeds" "$suite"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
limits=(-timeout=10 -malloc_limit_mb=64 -rss_limit_mb=2048)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in decode pngdib inflate parallel threads; do
    fuzzer=$build/tests/fuzz/kxpng_fuzz_$target
    regressions=$ROOT/tests/fuzz/regressions/$target
    inputs=()
    [ -d "$regressions" ] && mapfile -t inputs < <(find "$regressions" -type f | sort)
    if [ ${#inputs[@]} -gt 0 ]; then
        echo "==> $target: replaying ${#inputs[@]} past failures"
        "$fuzzer" "${limits[@]}" "${inputs[@]}" >"$work/replay.log" 2>&1 ||
            { cat "$work/replay.log"; exit 1; }
    fi
    echo "==> $target: fuzzing for $seconds s"
    mkdir -p "$work/$target"
    "$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/$target" "$seeds/$target" >"$work/fuzz.log" 2>&1 ||
        { tail -n 60 "$work/fuzz.log"; exit 1; }
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$work/fuzz.log" || true
done
