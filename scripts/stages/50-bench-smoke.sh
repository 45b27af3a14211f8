# The bench builds (optimised) and runs once on one small file, quickly, so that it keeps
# compiling and keeps driving the plug-in and every peer; the chart script runs on its output.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need libspng-dev libstb-dev liblodepng-dev libisal-dev python3

build=$ROOT/build/release
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BENCH_REQUIRED=ON

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The project's own sample: a small RGB image.
file=$ROOT/samples/sample.png

"$build/bench/kxpng_bench" --runs 1 --min-time 0 --threads 1,2 --batch-time 0 \
    --csv "$work/smoke.csv" "$file" >"$work/smoke.md"
# Every contestant decoded the file, and the plug-in's pixels are libpng's.
if awk -F, 'NR > 1 && $7 != 1 { bad = 1 } END { exit !(NR == 8 && !bad) }' "$work/smoke.csv" &&
    grep -q '| same |' "$work/smoke.md"; then
    set_name=$(basename "$(dirname "$file")")
    python3 "$ROOT/bench/chart.py" "$work/smoke.csv" "$work/smoke.svg" --set "$set_name"
    grep -q '<svg' "$work/smoke.svg"
else
    cat "$work/smoke.md" "$work/smoke.csv"
    echo "bench smoke run: a contestant failed, or the plug-in's pixels differ from libpng's" >&2
    exit 1
fi
