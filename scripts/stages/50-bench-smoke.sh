# The bench builds (optimised) and runs once on one small file, quickly, so that it keeps
# compiling and keeps driving the plug-in and every peer; the chart script runs on its output.
# Where the Windows stage has left its cross build and Wine is there, the bench's host program
# built with mingw also times the DLL on the file under Wine and the bench reports it beside
# the POSIX plug-in.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need libspng-dev libstb-dev liblodepng-dev libdeflate-dev python3

build=$ROOT/build/release
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BENCH_REQUIRED=ON

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The project's own sample: a small RGB image.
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

timeout 300 "$build/bench/kxpng_bench" --runs 1 --min-time 0 --threads 1,2 --batch-time 0 \
    "${windows[@]}" --csv "$work/smoke.csv" "$file" >"$work/smoke.md"

# Every contestant decoded the file, the fixed ones (and the DLL when timed) among them, and
# the plug-in's pixels are libpng's. The CSV is read by column name.
expected="kxpng libpng libspng stb_image lodepng zlib-floor libdeflate-floor kxinflate-floor"
[ ${#windows[@]} -eq 0 ] || expected+=" kxpng-dll"
if awk -F, -v expected="$expected" '
        NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
        { seen[$col["contestant"]] = 1; if ($col["ok"] != 1) bad = 1 }
        END {
            if (!("contestant" in col) || !("ok" in col)) exit 1
            n = split(expected, names, " ")
            for (i = 1; i <= n; i++) if (!(names[i] in seen)) bad = 1
            exit bad
        }' "$work/smoke.csv" &&
    grep -q '| same |' "$work/smoke.md"; then
    set_name=$(basename "$(dirname "$file")")
    python3 "$ROOT/bench/chart.py" "$work/smoke.csv" "$work/smoke.svg" --set "$set_name"
    grep -q '<svg' "$work/smoke.svg"
    [ ${#windows[@]} -eq 0 ] || grep 'Windows DLL under Wine / POSIX' "$work/smoke.md"
else
    cat "$work/smoke.md" "$work/smoke.csv"
    echo "bench smoke run: a contestant failed, or the plug-in's pixels differ from libpng's" >&2
    exit 1
fi

# The host program's A/B mode: the plug-in against itself, two rounds, one line for the file
# and one for the totals.
"$build/bench/kxpng_bench_host" --plugin "$build/libkxpng.so" --versus "$build/libkxpng.so" \
    --rounds 2 --runs 1 --min-time 0 "$file" >"$work/versus.txt"
grep -q "^$(basename "$file") " "$work/versus.txt" && grep -q '^total ' "$work/versus.txt" || {
    cat "$work/versus.txt"
    echo "bench smoke run: kxpng_bench_host --versus gave no comparison" >&2
    exit 1
}
