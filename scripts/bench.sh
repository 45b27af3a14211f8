#!/usr/bin/env bash
# Builds the optimised plug-in and its bench, writes the bench's own images (once per build
# folder), decodes them with the corpus and the PNG suite through the plug-in, libpng, libspng,
# stb_image, lodepng and the inflater floors (zlib, libdeflate, the plug-in's inflater
# kxinflate alone, ISA-L), prints the report with its goals table and redraws docs/bench.svg
# from it.
#
#   scripts/bench.sh [--set LIST] [--divisor N] [--windows] [--baseline REV]
#                    [kxpng_bench arguments...], in any order
#
# --set LIST     the sets to decode, among corpus, pngsuite, photo, screenshot and flat
#                (default: all), e.g. --set corpus,photo for a quicker run.
# --divisor N    the generated images' sides divided by N, for a quick look; the goals are
#                about the full sizes.
# --windows      also cross-builds the Windows DLL and the bench's host program with mingw,
#                and has the bench time the DLL under Wine through that same host code, file
#                by file between its own rounds, beside the POSIX plug-in ("kxpng-dll").
# --baseline REV also builds the plug-in of git revision REV (e.g. main, a753190) and times it
#                in the same run, next to this one in alternating order ("kxpng-before").
# --swap         with --baseline: the other way round, REV's plug-in timed as "kxpng" (the one
#                the goals are about) and this tree's as "kxpng-before".
# Other arguments go to kxpng_bench: --repeat 5 (the whole measurement five times, every goal
# taken as the median of the five), --runs 10, --no-batch, ...; kxpng_bench --help lists them.
# KXPNG_CORPUS_DIR and KXPNG_PNGSUITE_DIR override the folders (default: ../shared/ beside the
# work tree).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

windows=0
swap=0
baseline=
sets=corpus,pngsuite,photo,screenshot,flat
divisor=1
passed=() # the bench's own arguments, in any order among this script's
while [ $# -gt 0 ]; do
    case $1 in
    --windows) windows=1; shift ;;
    --baseline) baseline=${2:?--baseline needs a git revision}; shift 2 ;;
    --swap) swap=1; shift ;;
    --set) sets=${2:?--set needs a list of sets}; shift 2 ;;
    --divisor) divisor=${2:?--divisor needs a number}; shift 2 ;;
    *) passed+=("$1"); shift ;;
    esac
done
need_base
need libspng-dev libstb-dev liblodepng-dev libdeflate-dev libisal-dev python3

build=$ROOT/build/release
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BENCH_REQUIRED=ON

folders=()
generated=()
IFS=, read -r -a wanted <<<"$sets"
for set in "${wanted[@]}"; do
    case $set in
    corpus | pngsuite)
        if [ "$set" = corpus ]; then dir=${KXPNG_CORPUS_DIR:-$ROOT/../shared/corpus}
        else dir=${KXPNG_PNGSUITE_DIR:-$ROOT/../shared/pngsuite}; fi
        if [ -d "$dir" ]; then folders+=("$(cd "$dir" && pwd)"); else echo "==> no $dir, left out"; fi
        ;;
    photo | screenshot | flat) generated+=("$set") ;;
    *) echo "unknown set $set (corpus, pngsuite, photo, screenshot, flat)" >&2; exit 2 ;;
    esac
done
if [ ${#generated[@]} -gt 0 ]; then
    images=$build/bench-images/$([ "$divisor" = 1 ] && echo full || echo "divisor-$divisor")
    echo "==> the bench's images (${generated[*]}) in $images"
    list=$(nice -n 10 "$build/bench/kxpng_bench_images" --out "$images" \
        --sets "$(IFS=,; echo "${generated[*]}")" --divisor "$divisor")
    mapfile -t made <<<"$list"
    folders+=("${made[@]}")
fi
[ ${#folders[@]} -gt 0 ] || { echo "no PNG folder to decode" >&2; exit 1; }

results=$build/bench-results
mkdir -p "$results"
extra=()

if [ -n "$baseline" ]; then
    echo "==> building the plug-in of $baseline"
    src=$ROOT/build/baseline-src
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$ROOT" archive "$baseline" | tar -x -C "$src"
    cmake -S "$src" -B "$ROOT/build/baseline" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKXPNG_BUILD_TESTS=OFF -DKXPNG_BUILD_TOOLS=OFF -DKXPNG_BUILD_BENCH=OFF \
        -DKXPNG_BUILD_HOSTS=OFF >/dev/null
    cmake --build "$ROOT/build/baseline" -j "$(build_jobs)" --target kxpng
    if [ "$swap" = 1 ]; then
        extra+=(--plugin "$ROOT/build/baseline/libkxpng.so" --baseline "$build/libkxpng.so")
    else
        extra+=(--baseline "$ROOT/build/baseline/libkxpng.so")
    fi
elif [ "$swap" = 1 ]; then
    echo "--swap needs --baseline REV" >&2
    exit 2
fi

if [ "$windows" = 1 ]; then
    need "${WINDOWS_PACKAGES[@]}"
    win=$ROOT/build/windows
    configure_windows "$win"
    cmake --build "$win" -j "$(build_jobs)" --target kxpng kxpng_bench_host
    wine_setup "$win/wineprefix"
    trap '"$WINESERVER" -k 2>/dev/null || true' EXIT # this prefix's server only
    # The bench splits the command at spaces.
    extra+=(--windows "$WINE $win/bench/kxpng_bench_host.exe --plugin $win/kxpng.dll --serve")
fi

start=$SECONDS
"$build/bench/kxpng_bench" --csv "$results/bench.csv" "${extra[@]}" "${passed[@]}" "${folders[@]}" |
    tee "$results/bench.md"
echo "==> the bench took $((SECONDS - start)) s"

runs=$(sed -n 's/^\([0-9][0-9]*\) runs of the bench in one process\.$/\1/p' "$results/bench.md")
cpu=$(sed -n '/^model name/{s/^model name[[:space:]]*: //p;q}' /proc/cpuinfo)
mkdir -p "$ROOT/docs"
python3 "$ROOT/bench/chart.py" "$results/bench.csv" "$ROOT/docs/bench.svg" \
    --note "${cpu:-unknown CPU}, $(nproc) hardware threads, medians of each contestant's runs$(
        [ -n "$runs" ] && echo " over $runs runs of the bench"), $(date -u +%Y-%m-%d)"
echo "==> report in $results/bench.md, chart in docs/bench.svg"
