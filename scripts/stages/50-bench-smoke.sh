# The bench builds (optimised) and runs once, quickly, so that it keeps compiling and keeps
# driving the plug-in, every peer and every part of its report: the bench's own images written
# small (photo-like, screenshot-like and flat, RGB and RGBA, Adam7 and not) and the project's
# sample, one run of the measurement, the plug-in against itself as the earlier build, its
# request patterns, the memory counts and the goals table; the chart script runs on its output.
# Where the Windows stage has left its cross build and Wine is there, the bench's host program
# built with mingw also times the DLL under Wine and the bench reports it beside the POSIX
# plug-in.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need libspng-dev libstb-dev liblodepng-dev libdeflate-dev python3

build=$ROOT/build/release
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BENCH_REQUIRED=ON

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The generated images a sixteenth of their sides (a few hundred pixels), and the project's own
# sample, a small RGB image.
mapfile -t folders < <("$build/bench/kxpng_bench_images" --out "$work/images" --divisor 16)
[ ${#folders[@]} -eq 3 ] || { echo "bench smoke run: kxpng_bench_images made no sets" >&2; exit 1; }
file=$ROOT/samples/sample.png

# The Windows DLL's times, when its cross build and Wine are at hand.
windows=()
win=$ROOT/build/windows
if [ -f "$win/CMakeCache.txt" ] && { command -v wine64 || [ -x /usr/lib/wine/wine64 ]; } >/dev/null; then
    configure_windows "$win"
    cmake --build "$win" -j "$(build_jobs)" --target kxpng kxpng_bench_host
    wine_setup "$win/wineprefix"
    trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$work"' EXIT
    windows=(--windows "$WINE $win/bench/kxpng_bench_host.exe --plugin $win/kxpng.dll --serve")
else
    note_skip bench-smoke "the Windows DLL: no cross build or no Wine (stage 40 makes both)"
fi

timeout 300 "$build/bench/kxpng_bench" --repeat 1 --runs 1 --min-time 0 --threads 1,2 \
    --batch-time 0 --batch-sets samples,photo --baseline "$build/libkxpng.so" "${windows[@]}" \
    --csv "$work/smoke.csv" "$file" "${folders[@]}" >"$work/smoke.md"

fail() {
    cat "$work/smoke.md" "$work/smoke.csv"
    echo "bench smoke run: $1" >&2
    exit 1
}

# Every contestant decoded every file, the fixed ones (and the DLL when timed) among them; the
# request patterns every image but the interlaced ones, which are read in one request only. The
# CSV is read by column name.
expected="kxpng libpng libspng stb_image lodepng zlib-floor libdeflate-floor kxinflate-floor"
expected+=" kxpng-before kxpng-rows kxpng-bands"
[ ${#windows[@]} -eq 0 ] || expected+=" kxpng-dll"
awk -F, -v expected="$expected" '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    {
        seen[$col["contestant"]] = 1
        pattern = $col["contestant"] ~ /^kxpng-(rows|bands)$/
        want = pattern && $col["kind"] ~ /i$/ ? 0 : 1
        if ($col["ok"] != want) bad = 1
    }
    END {
        if (!("contestant" in col) || !("ok" in col) || !("kind" in col)) exit 1
        n = split(expected, names, " ")
        for (i = 1; i <= n; i++) if (!(names[i] in seen)) bad = 1
        exit bad
    }' "$work/smoke.csv" || fail "a contestant failed"

# The plug-in's pixels are libpng's, and one row per request gives one request's rows.
grep -q '| same |' "$work/smoke.md" && ! grep -q 'DIFFERS' "$work/smoke.md" ||
    fail "the plug-in's pixels differ from libpng's, or its rows by request from one request's"

# The report's sections and the goals table with the generated images' goals, each measured.
for heading in '## Request patterns' '## Against the earlier build' '## Batch throughput' '## Goals'; do
    grep -qF "$heading" "$work/smoke.md" || fail "no \"$heading\" in the report"
done
sed -n '/^## Goals/,$p' "$work/smoke.md" >"$work/goals.md"
for goal in 'photo/photo-rgb.png' 'screenshot/screenshot-rgba-adam7.png' \
    'flat images: cost per pixel' 'flat images, Adam7: cost per pixel' \
    'one row per request' 'heap beyond' 'no allocation per row'; do
    grep -F "| $goal" "$work/goals.md" | grep -qv 'not measured' ||
        fail "the goal \"$goal\" is not measured in the goals table"
done
grep -q '^[0-9]* of [0-9]* goals measured are met\.$' "$work/goals.md" || fail "no goals summary"

python3 "$ROOT/bench/chart.py" "$work/smoke.csv" "$work/smoke.svg" --set photo
grep -q '<svg' "$work/smoke.svg"
[ ${#windows[@]} -eq 0 ] || grep -q 'Windows DLL under Wine / POSIX' "$work/smoke.md" ||
    fail "no Windows DLL figures"

# The host program's A/B mode: the plug-in against itself, two rounds, one line for the file
# and one for the totals.
"$build/bench/kxpng_bench_host" --plugin "$build/libkxpng.so" --versus "$build/libkxpng.so" \
    --rounds 2 --runs 1 --min-time 0 "$file" >"$work/versus.txt"
grep -q "^$(basename "$file") " "$work/versus.txt" && grep -q '^total ' "$work/versus.txt" || {
    cat "$work/versus.txt"
    echo "bench smoke run: kxpng_bench_host --versus gave no comparison" >&2
    exit 1
}
