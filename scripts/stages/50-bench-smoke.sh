# The bench builds (optimised) and runs once on one small file, quickly, so that it keeps
# compiling and keeps driving the plug-in and every peer; the chart script runs on its output.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need libspng-dev libstb-dev liblodepng-dev libisal-dev python3

build=$ROOT/build/release
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BENCH_REQUIRED=ON

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=${KXPNG_PNGSUITE_DIR:-$ROOT/../shared/pngsuite}/basn2c08.png
if [ ! -f "$file" ]; then
    # No suite here: a small RGB image, one row per filter type, made on the spot.
    mkdir -p "$work/fixture"
    file=$work/fixture/rgb8.png
    python3 - "$file" <<'PY'
import struct, sys, zlib
w, h = 48, 40
raw = b"".join(bytes([y % 5]) + bytes((x * 5 + y * 3 + c * 70) % 256 for x in range(w) for c in range(3))
               for y in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
fi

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
