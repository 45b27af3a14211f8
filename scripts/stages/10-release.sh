# The optimised build and the whole suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
# pngdib's tests: Pillow reads its BMPs back, its JSON is validated against the documented
# schemas, and pngcheck gives a second opinion on the conformance set.
need python3-pil python3-jsonschema pngcheck
# The folders of src/ include each other only down the layers the README draws.
python3 "$ROOT/scripts/check_layers.py" "$ROOT"
# Every C and C++ file is in the project's layout.
bash "$ROOT/scripts/check_format.sh"
configure_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
run_ctest "$ROOT/build/release" -j "$(build_jobs)" --output-on-failure --timeout 600
# The damaged files again, on hosts whose reads answer -1 or more than they were asked for,
# under Valgrind's memcheck: no byte the plug-in uses may come from a read that did not
# deliver it (a few seconds).
need valgrind
memcheck=$ROOT/build/release/memcheck-results.xml
rm -f "$memcheck"
valgrind -q --error-exitcode=99 "$ROOT/build/release/tests/kxpng_api_tests" \
    --gtest_filter='CorruptInput.TheBrokenConformanceFiles*:HostileHost.*:FuzzRegressions.*' \
    --gtest_output="xml:$memcheck" >/dev/null
record_skips memcheck "$memcheck"
echo "memcheck: the corrupt set on lying hosts uses no uninitialised byte"
# The plug-in on several threads against one, under memcheck too: the pieces, the read-ahead
# and the window taken from the parallel inflater's blocks use no byte that was not written.
threads_memcheck=$ROOT/build/release/memcheck-threads-results.xml
rm -f "$threads_memcheck"
valgrind -q --error-exitcode=99 "$ROOT/build/release/tests/kxpng_threads_tests" \
    --gtest_filter='SameVerdicts.EveryRequestPattern:SameVerdicts.FailingAndShortHostReads:SameVerdicts.LongRows:ThreadsFuzzRegressions.*' \
    --gtest_output="xml:$threads_memcheck" >/dev/null
record_skips memcheck "$threads_memcheck"
echo "memcheck: one thread against several, on every request pattern and failing host"
