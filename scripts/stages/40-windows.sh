# The real Windows library: kxpng.dll cross-built with mingw-w64 and driven under Wine.
#  1. its export table is exactly the listed entry points at their ordinals, base 2, and it
#     imports system DLLs only (objdump);
#  2. the Windows checks pass: ordinals through GetProcAddress, the string table through
#     LoadString, the per-thread error slot, movable memory and the pointer tests;
#  3. the Windows and the POSIX builds decode every file of the project's conformance set (and
#     of the PNG suite and the corpus, where they are at hand), the bench's own images (at half
#     their sides: large enough to be decoded on threads) and damaged copies of them all to the
#     same digests, on one thread and with KXPNG_THREADS at 2, 4 and 8;
#  4. pngdib.exe, built from the same source as the POSIX pngdib, decodes the sample under Wine
#     to the same bitmap;
#  5. pngdib.exe takes Unicode names, expands * and ? patterns, names paths with backslashes,
#     refuses its input as its output and a read-only file unless forced, writes standard
#     output and NUL as streams, writes PAM, PPM and PGM as the POSIX pngdib does, warns of a
#     wrong CRC, keeps the rows of a file cut short, prints only failures with check -q, goes
#     on where it stopped with batch -n, and Ctrl-C leaves no temporary file.
#  6. the bench's host program, built natively and with mingw from one source, times both
#     builds on the sample;
#  7. the parallel inflater, built with mingw, inflates a stream on Windows's threads to the
#     stream inflater's bytes.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need "${WINDOWS_PACKAGES[@]}"

posix="$ROOT/build/release"
win="$ROOT/build/windows"
objdump=x86_64-w64-mingw32-objdump

# The POSIX side shares the optimised build of the first stage; only the digest host and the
# conformance set are needed.
cmake -S "$ROOT" -B "$posix" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$posix" -j "$(build_jobs)" --target kxpng kxpng_digest kxpng_bench_host \
    kxpng_conformance_files kxpng_bench_images
set="$posix/conformance-set"
suite=$(sed -n 's/^KXPNG_PNGSUITE_DIR:PATH=//p' "$posix/CMakeCache.txt")
corpus=$(sed -n 's/^KXPNG_CORPUS_DIR:PATH=//p' "$posix/CMakeCache.txt")
configure_windows "$win"
cmake --build "$win" -j "$(build_jobs)"

# ---- 1. The export table and the imports, as the linker wrote them ------------------------
expected=$(grep -E '^[0-9]+ ' "$ROOT/resources/exports.txt" | sort -n)
dump=$("$objdump" -p "$win/kxpng.dll")
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$dump")
# "[   0] +base[   2] 1370 Export RVA": the ordinal is the number after +base.
ordinals=$(sed -n 's/^[[:space:]]*\[ *[0-9]*\] +base\[ *\([0-9]*\)\].*Export RVA.*/\1/p' <<<"$dump" |
    sort -un)
# "[  21] KXDLOptionNames": an index into the address table, so the ordinal is index + base.
named=$(awk -v base="$base" '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^[[:space:]]*$/ { on = 0 }
    on && match($0, /\[ *[0-9]+\]/) {
        i = substr($0, RSTART + 1, RLENGTH - 2) + 0
        name = $NF
        print i + base, name
    }' <<<"$dump" | sort -n)
if [ "$base" != 2 ] || [ "$ordinals" != "$(cut -d' ' -f1 <<<"$expected")" ] ||
    [ "$named" != "$expected" ]; then
    echo "kxpng.dll exports do not match resources/exports.txt (ordinal base ${base:-none})" >&2
    diff <(echo "$expected") <(echo "$named") >&2 || true
    exit 1
fi
echo "kxpng.dll: ordinal base $base, $(wc -l <<<"$named") exports as listed"
mapfile -t programs < <(find "$win" -name '*.exe' -not -path "$win/wineprefix/*")
imports=$("$objdump" -p "$win/kxpng.dll" "${programs[@]}" |
    sed -n 's/^[[:space:]]*DLL Name: //p' | sort -uf)
foreign=$(grep -viE '^(kernel32|user32|msvcrt|ntdll|advapi32)\.dll$' <<<"$imports" || true)
if [ -n "$foreign" ]; then
    echo "the Windows build needs non-system DLLs: $foreign" >&2
    exit 1
fi
echo "imports: $(tr '\n' ' ' <<<"$imports")"

# ---- Wine: a private prefix, no display, no add-on installers -----------------------------
wine_setup "$win/wineprefix"
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT # this prefix's server only
wine=$WINE
run_wine() { (cd "$win" && timeout 300 "$wine" "$@" | tr -d '\r'); }

# ---- 2. The Windows checks ----------------------------------------------------------------
# With a picture the checks also follow one image through its movable blocks.
picture="$set/zlib-level6.png"
[ -f "$picture" ] || { echo "no $picture: the conformance set was not written" >&2; exit 1; }
run_wine tests/host/kxpng_windows_checks.exe kxpng.dll "$picture" >"$win/windows-checks.txt" || {
    grep -v '^ok' "$win/windows-checks.txt" >&2
    exit 1
}
tail -n 1 "$win/windows-checks.txt"

# ---- 3. The same digests from both builds, at every thread count --------------------------
# The project's conformance set, and the PNG suite and the corpus of real-world files when they
# are there too, and the bench's own images; then damaged copies of them: both builds inflate
# with the same code, so even a damaged file must reach the host as the same rows. Each build
# decodes them on one thread and with KXPNG_THREADS at 2, 4 and 8, and every run must give the
# POSIX build's one-thread digests: threads change nothing a host sees.
thread_counts=(1 2 4 8)
compare_digests() { # LABEL FOLDER...
    local label=$1 files lines t
    shift
    KXPNG_THREADS=1 "$posix/tests/host/kxpng_digest" "$posix/libkxpng.so" "$@" \
        >"$win/digest-$label-posix.txt"
    files=$(find "$@" -maxdepth 1 -type f -iname '*.png' | wc -l)
    lines=$(wc -l <"$win/digest-$label-posix.txt")
    if [ "$lines" -ne "$files" ]; then
        echo "the POSIX digest lists $lines of $files files" >&2
        return 1
    fi
    for t in "${thread_counts[@]}"; do
        if [ "$t" != 1 ]; then
            KXPNG_THREADS=$t "$posix/tests/host/kxpng_digest" "$posix/libkxpng.so" "$@" \
                >"$win/digest-$label-posix-$t.txt"
            same_digests "$label" "POSIX build at $t threads" "$win/digest-$label-posix-$t.txt"
        fi
        (export KXPNG_THREADS=$t && run_wine tests/host/kxpng_digest.exe kxpng.dll "$@") \
            >"$win/digest-$label-windows-$t.txt"
        same_digests "$label" "Windows build at $t threads" "$win/digest-$label-windows-$t.txt"
    done
    echo "digests identical on all $files $label files of $*, both builds at" \
        "${thread_counts[*]} threads"
}
same_digests() { # LABEL WHAT DIGESTS: DIGESTS against the POSIX build's on one thread
    if ! diff -u "$win/digest-$1-posix.txt" "$3" >"$3.diff"; then
        echo "the $2 and the POSIX build on one thread differ on" \
            "$(grep -c '^+[^+]' "$3.diff") $1 files:" >&2
        head -n 40 "$3.diff" >&2
        return 1
    fi
}
# Two damaged copies of each file: 24 bytes overwritten at a quarter and at three fifths of it.
damage_copies() { # OUT FOLDER...
    local out=$1 file size name at
    shift
    rm -rf "$out"
    mkdir -p "$out"
    while IFS= read -r file; do
        size=$(stat -c %s "$file")
        [ "$size" -ge 200 ] || continue
        name=$(basename "$file" .png)
        for at in $((size / 4)) $((size * 3 / 5)); do
            cp "$file" "$out/$name-at-$at.png"
            printf 'ZZZZZZZZZZZZZZZZZZZZZZZZ' |
                dd of="$out/$name-at-$at.png" bs=1 seek="$at" conv=notrunc status=none
        done
    done < <(find "$@" -maxdepth 1 -type f -iname '*.png' | sort)
}
folders=("$set")
[ -d "$suite" ] && folders+=("$suite")
[ -d "$corpus" ] && folders+=("$corpus")
# The bench's images at half their sides (written once per build folder): photos of 4 and
# 16 MP, screenshots, flat images; the photos are large enough to be decoded on threads.
mapfile -t generated < <(nice -n 10 "$posix/bench/kxpng_bench_images" \
    --out "$posix/bench-images/divisor-2" --divisor 2)
[ ${#generated[@]} -eq 3 ] || { echo "kxpng_bench_images made no sets" >&2; exit 1; }
compare_digests conformance "${folders[@]}"
compare_digests generated "${generated[@]}"
damage_copies "$win/damaged" "${folders[@]}" "${generated[@]}"
compare_digests damaged "$win/damaged"

# ---- 4. pngdib, one source for both systems, on one file ------------------------------------
# The Windows build decodes the sample to the same bitmap as the POSIX build.
sample="$ROOT/samples/sample.png"
cmake --build "$posix" -j "$(build_jobs)" --target pngdib
"$posix/pngdib" decode --quiet "$sample" "$win/pngdib-posix.bmp"
run_wine pngdib.exe decode --quiet "$sample" pngdib-windows.bmp
cmp "$win/pngdib-posix.bmp" "$win/pngdib-windows.bmp"
echo "pngdib.exe under Wine decodes $(basename "$sample") as the POSIX pngdib does"

# ---- 5. pngdib.exe as a Windows program ------------------------------------------------------
cmake --build "$posix" -j "$(build_jobs)" --target kxpng_make_sample
work="$win/pngdib-cases"
rm -rf "$work"
mkdir -p "$work"
cp "$win/pngdib.exe" "$win/kxpng.dll" "$work/"
cp "$sample" "$work/日本語.png"
cp "$sample" "$work/café.png"
reference="$win/pngdib-posix.bmp"
in_work() { (cd "$work" && timeout 300 "$wine" "$@"); }
fail() {
    echo "pngdib.exe: $*" >&2
    exit 1
}

# Unicode names, in and out.
in_work pngdib.exe decode --quiet 日本語.png 日本語.bmp || fail "cannot decode 日本語.png"
cmp "$reference" "$work/日本語.bmp" || fail "日本語.bmp differs"
described=$(in_work pngdib.exe info café.png) || fail "info café.png"
grep -q "240 x 160 pixels" <<<"$described" || fail "info café.png: $described"

# check and info read the chunks themselves, by Unicode name and from standard input.
checked=$(in_work pngdib.exe check café.png 日本語.png) || fail "check café.png 日本語.png: $checked"
grep -q "^café.png: OK (240 x 160" <<<"$checked" || fail "check café.png: $checked"
grep -q "^日本語.png: OK (240 x 160" <<<"$checked" || fail "check 日本語.png: $checked"
checked=$(in_work pngdib.exe check -v - <"$sample") || fail "check - : $checked"
grep -q "^  IHDR at byte 8, 13 data bytes, CRC ok" <<<"$checked" || fail "check -v -: $checked"
grep -q "^-: OK (240 x 160" <<<"$checked" || fail "check -: $checked"
described=$(in_work pngdib.exe info --json - <"$sample") || fail "info --json -"
grep -q '"height": *160' <<<"$described" || fail "info --json -: $described"
cut=$(head -c 2000 "$sample" | in_work pngdib.exe check - || true)
grep -q "^-: the file ends inside" <<<"$cut" || fail "check of a cut file: $cut"

# Patterns, expanded by the program as Windows programs do: every match, in order; one that
# matches nothing stays as it is.
in_work pngdib.exe batch --quiet -o out '*.png' || fail "batch -o out *.png"
for name in café 日本語; do
    cmp "$reference" "$work/out/$name.bmp" || fail "out/$name.bmp differs"
done
described=$(in_work pngdib.exe info 'caf?.png') || fail "info caf?.png"
grep -q "240 x 160 pixels" <<<"$described" || fail "info caf?.png: $described"
message=$(in_work pngdib.exe info 'none*.png' 2>&1 || true)
grep -q "none\*.png: no such file" <<<"$message" || fail "a pattern without matches: $message"

# One separator style in messages.
message=$(in_work pngdib.exe decode missing/x.png o.bmp 2>&1 || true)
grep -qF 'missing\x.png: no such file' <<<"$message" || fail "separators: $message"

# The input is never the output, by another path either.
if in_work pngdib.exe decode café.png ./café.png 2>/dev/null; then
    fail "decoded café.png onto itself"
fi
cmp "$sample" "$work/café.png" || fail "café.png was changed"

# A read-only file (Wine shows a file without write permission as read-only) only with
# --force, and it stays read-only; --no-clobber leaves any file alone.
echo old >"$work/locked.bmp"
chmod 444 "$work/locked.bmp"
if in_work pngdib.exe decode café.png locked.bmp 2>/dev/null; then
    fail "replaced a read-only file without --force"
fi
[ "$(cat "$work/locked.bmp")" = old ] || fail "a read-only file was changed"
in_work pngdib.exe decode --force café.png locked.bmp || fail "decode --force"
cmp "$reference" "$work/locked.bmp" || fail "locked.bmp differs after --force"
[ "$(stat -c %a "$work/locked.bmp")" = 444 ] || fail "locked.bmp lost its mode"
if in_work pngdib.exe decode -n café.png 日本語.bmp 2>/dev/null; then
    fail "--no-clobber replaced 日本語.bmp"
fi

# Standard output (binary) and the NUL device are streams.
in_work pngdib.exe decode café.png - >"$work/stdout.bmp" || fail "decode to standard output"
cmp "$reference" "$work/stdout.bmp" || fail "standard output differs"
in_work pngdib.exe decode --band 7 - - <"$sample" >"$work/spooled.bmp" || fail "- to - in bands"
cmp "$reference" "$work/spooled.bmp" || fail "standard input to standard output differs"
in_work pngdib.exe decode café.png NUL || fail "decode to NUL"

# The formats, the CRC warnings, the rows of a file cut short, check -q and batch -n, as the
# POSIX pngdib has them.
python3 - "$sample" "$work" <<'PY'
import struct, sys
png = bytearray(open(sys.argv[1], 'rb').read())
at = 8
while png[at + 4:at + 8] != b'IDAT':  # the first IDAT chunk's CRC, damaged
    at += 12 + struct.unpack('>I', png[at:at + 4])[0]
png[at + 8 + struct.unpack('>I', png[at:at + 4])[0]] ^= 0xFF
open(sys.argv[2] + '/crc.png', 'wb').write(png)
open(sys.argv[2] + '/cut.png', 'wb').write(open(sys.argv[1], 'rb').read()[:20000])
PY
for format in pam ppm pgm; do
    in_work pngdib.exe decode --quiet café.png "café.$format" || fail "decode café.png café.$format"
    "$posix/pngdib" decode --quiet "$sample" "$win/reference.$format"
    cmp "$win/reference.$format" "$work/café.$format" || fail "café.$format differs"
done
status=0
in_work pngdib.exe decode café.png café.png.out >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] && [ ! -e "$work/café.png.out" ] || fail "an unknown extension: status $status"
message=$(in_work pngdib.exe decode crc.png crc.bmp 2>&1) || fail "decode crc.png: $message"
grep -q "crc.png: warning: the IDAT chunk at byte [0-9,]* has a wrong CRC" <<<"$message" ||
    fail "no CRC warning: $message"
cmp "$reference" "$work/crc.bmp" || fail "crc.bmp differs"
if in_work pngdib.exe decode --strict crc.png strict.bmp 2>/dev/null || [ -e "$work/strict.bmp" ]; then
    fail "--strict converted crc.png"
fi
"$posix/pngdib" decode --quiet --keep-partial "$work/cut.png" "$win/cut-posix.bmp" 2>/dev/null || true
message=$(in_work pngdib.exe decode --keep-partial cut.png cut.bmp 2>&1 || true)
grep -q "kept [0-9,]* of 160 rows" <<<"$message" || fail "decode --keep-partial cut.png: $message"
cmp "$win/cut-posix.bmp" "$work/cut.bmp" || fail "cut.bmp differs from the POSIX pngdib's"
checked=$(in_work pngdib.exe check -q café.png crc.png cut.png | tr -d '\r' || true)
[ "$(grep -c . <<<"$checked")" = 2 ] && ! grep -q "^café.png" <<<"$checked" ||
    fail "check -q: $checked"
mkdir -p "$work/resume"
cp "$sample" "$work/resume/a.png"
cp "$sample" "$work/resume/b.png"
in_work pngdib.exe batch --quiet -n -o resumed resume || fail "batch -n"
rm "$work/resumed/b.bmp"
summary=$(in_work pngdib.exe batch -n -o resumed resume | tr -d '\r') || fail "batch -n again"
grep -q "^1 converted, 1 skipped" <<<"$summary" || fail "batch -n again: $summary"

# Ctrl-C (SIGINT to Wine becomes the console's Ctrl-C event) during a decode and a batch.
"$posix/tools/sample/kxpng_make_sample" --blank 16384 "$work/big.png"
mkdir -p "$work/many"
for i in 1 2 3; do cp "$work/big.png" "$work/many/big$i.png"; done
# Whether a temporary file lies in FOLDER. find stops at the first: a reader that stops early at
# the end of a pipeline would leave the writer to die of SIGPIPE, and pipefail would call that
# a failure.
part_seen() { [ -n "$(find "$1" -name '*.part*' -print -quit 2>/dev/null)" ]; }
interrupt() { # FOLDER-TO-WATCH ARGS...
    local watched=$1 pid i
    shift
    (cd "$work" && exec "$wine" "$@" >/dev/null 2>&1) &
    pid=$!
    for i in $(seq 1 3000); do
        part_seen "$watched" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    part_seen "$watched" || fail "no temporary file seen: $*"
    kill -INT "$pid"
    wait "$pid" && fail "still exit status 0 after Ctrl-C: $*"
    if part_seen "$watched"; then
        fail "temporary files left after Ctrl-C: $(find "$watched" -name '*.part*')"
    fi
}
interrupt "$work" pngdib.exe decode big.png big.bmp
mkdir -p "$work/many-out"
interrupt "$work/many-out" pngdib.exe batch -j 2 -o many-out many
rm -f "$work"/big*.png "$work"/many/*.png
echo "pngdib.exe under Wine: Unicode names, patterns, separators, its own input, read-only" \
    "files, streams, formats, CRC warnings, a file cut short, check -q, batch -n, Ctrl-C"

# ---- 6. The bench's host program, one source for both systems --------------------------------
# Built natively and with mingw, it decodes the same files (the project's conformance set, and
# the PNG suite where it is at hand) through both builds, once each: the same files decoded, by
# name (the CSV is read by column name). The times themselves are the bench's business.
bench_files=("$set")
[ -d "$suite" ] && bench_files+=("$suite")
"$posix/bench/kxpng_bench_host" --plugin "$posix/libkxpng.so" --runs 1 --min-time 0 \
    --csv "$win/bench-host-posix.csv" "${bench_files[@]}" 2>/dev/null
run_wine bench/kxpng_bench_host.exe --plugin kxpng.dll --runs 1 --min-time 0 \
    --csv bench-host-windows.csv "${bench_files[@]}" 2>/dev/null
decoded() {
    awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
             { print $col["set"] "/" $col["file"], $col["ok"] }' "$1"
}
# grep -q stops at its first match; fed through a pipe, it could leave awk to die of SIGPIPE
# while writing the rest, which pipefail counts as a failure (about once in 300 runs).
if ! diff <(decoded "$win/bench-host-posix.csv") <(decoded "$win/bench-host-windows.csv") >&2 ||
    ! grep -q ' 1$' <(decoded "$win/bench-host-posix.csv"); then
    echo "kxpng_bench_host: the builds decode different files, or none" >&2
    exit 1
fi
echo "kxpng_bench_host and kxpng_bench_host.exe decode the same" \
    "$(decoded "$win/bench-host-posix.csv" | grep -c ' 1$') files of ${bench_files[*]}"

# ---- 7. The parallel inflater on Windows's threads -------------------------------------------
# Built with mingw, the engine inflates a photo-like stream at 2 and 8 threads under Wine and
# checks every run's bytes against the stream inflater's; it fails the stage when they differ.
run_wine bench/parallel_inflate_bench.exe --size 2048x1024 --runs 5 --threads 2,8 \
    >"$win/parallel-inflate.txt" 2>&1 || {
    cat "$win/parallel-inflate.txt" >&2
    echo "parallel_inflate_bench.exe: the parallel inflater's bytes differ under Wine" >&2
    exit 1
}
echo "parallel_inflate_bench.exe: the same bytes at 2 and 8 threads under Wine"
