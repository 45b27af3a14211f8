#!/usr/bin/env bash
# Builds the optimised plug-in and its bench, decodes the corpus and the PNG suite through the
# plug-in, libpng, libspng, stb_image, lodepng and two inflater floors, prints the report and
# redraws docs/bench.svg from it. Arguments go to kxpng_bench (e.g. --runs 10, --no-batch).
# KXPNG_CORPUS_DIR and KXPNG_PNGSUITE_DIR override the folders (default: ../shared/ beside the
# work tree).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base
need libspng-dev libstb-dev liblodepng-dev libisal-dev python3

build=$ROOT/build/release
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BENCH_REQUIRED=ON

folders=()
for dir in "${KXPNG_CORPUS_DIR:-$ROOT/../shared/corpus}" \
           "${KXPNG_PNGSUITE_DIR:-$ROOT/../shared/pngsuite}"; do
    if [ -d "$dir" ]; then folders+=("$dir"); else echo "==> no $dir, left out"; fi
done
[ ${#folders[@]} -gt 0 ] || { echo "no PNG folder to decode" >&2; exit 1; }

results=$build/bench-results
mkdir -p "$results"
"$build/bench/kxpng_bench" --csv "$results/bench.csv" "$@" "${folders[@]}" | tee "$results/bench.md"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mkdir -p "$ROOT/docs"
python3 "$ROOT/bench/chart.py" "$results/bench.csv" "$ROOT/docs/bench.svg" \
    --note "${cpu:-unknown CPU}, $(nproc) hardware threads, best of several runs, $(date -u +%Y-%m-%d)"
echo "==> report in $results/bench.md, chart in docs/bench.svg"
