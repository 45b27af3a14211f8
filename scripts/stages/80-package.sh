# The release packages, checked as their users meet them. scripts/package.sh writes them to
# dist/; then:
#  Debian packages: lintian reports no error and no warning on any of them. They are
#    installed on this machine with apt-get, as a user installs them (replacing any copy
#    installed before): first libkxpng1 and pngdib, and pngdib decodes, tells its version and
#    has its manual page with no development file present; then libkxpng-dev, whose pkg-config
#    file prints clean paths and whose header's macros agree with the version, and the C
#    examples from its documents, built with CMake and with pkg-config (loading the plug-in and
#    linking it), decode the sample as pngdib does. libkxpng1 cannot be removed while they
#    depend on it; then all three are purged, and nothing of theirs is left. Runs of this stage
#    on one machine take turns for the installed part.
#  Windows zip: kxpng.dll carries version information and no debug sections (they are in the
#    debug zip); both import libraries import every entry point from kxpng.dll by name with
#    its ordinal as hint and name no build folder; pkg-config finds the zip's prefix; examples
#    built with mingw against the zip's header and either import library, directly and
#    through its CMake package, and a host built the MSVC way (clang-cl, lld-link) through the
#    CMake package, which gives it kxpng.lib, run under Wine with the zip's DLL and decode the
#    sample as the POSIX build does.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need dpkg-dev lintian zip unzip man-db gcc clang lld "${WINDOWS_PACKAGES[@]}"

bash "$ROOT/scripts/package.sh" >"$ROOT/build/package.log" 2>&1 ||
    { tail -n 40 "$ROOT/build/package.log" >&2; echo "scripts/package.sh failed" >&2; exit 1; }
version=$(sed -n 's/^project(kxpng VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")
arch=$(dpkg --print-architecture)
packages=(libkxpng1 libkxpng-dev pngdib)
debs=()
for package in "${packages[@]}"; do
    debs+=("$ROOT/dist/${package}_${version}_$arch.deb")
done
zip=$ROOT/dist/kxpng-$version-win64.zip
for f in "${debs[@]}" "$zip" "$ROOT/dist/kxpng-$version-win64-debug.zip"; do
    [ -f "$f" ] || { echo "package.sh did not write $f" >&2; exit 1; }
done

work=$(mktemp -d)
win=$ROOT/build/windows
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# apt-get waits for the package database while another install holds it.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600)
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = 'install ok installed' ]; }
purge_ours() {
    local present=()
    for package in "${packages[@]}"; do
        if installed "$package"; then present+=("$package"); fi
    done
    [ ${#present[@]} -eq 0 ] || "${apt[@]}" purge "${present[@]}" >>"$work/apt.log" 2>&1
}
cleanup() {
    [ -z "${holding:-}" ] || purge_ours || true
    [ -n "${WINESERVER:-}" ] && "$WINESERVER" -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
sample=$ROOT/samples/sample.png
fail() {
    [ ! -s "$work/apt.log" ] || tail -n 20 "$work/apt.log" >&2
    echo "$*" >&2
    exit 1
}

# ==== The Debian packages ===================================================================
# Every tag lintian shows comes with its explanation, in build/lintian.txt; info tags are shown
# and do not fail the stage.
report=$ROOT/build/lintian.txt
lintian --tag-display-limit 0 --display-info --info --fail-on error,warning "${debs[@]}" \
    >"$report" 2>&1 || { cat "$report" >&2; fail "lintian reports errors or warnings"; }
echo "lintian: no error, no warning on ${packages[*]}; $(grep -c '^I: ' "$report" || true)" \
    "info tags (build/lintian.txt)"

# One run at a time installs the packages on this machine.
exec 9>"${TMPDIR:-/tmp}/kxpng-package-stage.lock"
flock -w 1800 9 || fail "another run of the package stage held the machine's packages for 30 min"
holding=1
purge_ours || fail "could not remove the kxpng packages installed before"

libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
"${apt[@]}" install --no-install-recommends "${debs[0]}" "${debs[2]}" >>"$work/apt.log" 2>&1 ||
    fail "apt-get install libkxpng1 pngdib failed"
installed libkxpng1 && installed pngdib || fail "libkxpng1 and pngdib are not installed"
[ ! -e "$libdir/libkxpng.so" ] || fail "libkxpng.so is installed without libkxpng-dev"
[ "$(command -v pngdib)" = /usr/bin/pngdib ] || fail "pngdib is not on the PATH"
grep -q 'SONAME.*\[libkxpng\.so\.1\]' <<<"$(readelf -d "$libdir/libkxpng.so.$version")" ||
    fail "the library's SONAME is not libkxpng.so.1"
grep -q 'libkxpng\.so\.1 ' <<<"$(ldconfig -p)" || fail "the loader's cache lacks libkxpng.so.1"
pngdib decode --quiet "$sample" "$work/pngdib.bmp" || fail "pngdib decode"
grep -qx "pngdib $version" <<<"$(pngdib --version)" || fail "pngdib --version"
grep -q 'PNGDIB(1)' <(MANPAGER=cat man pngdib 2>/dev/null) || fail "man pngdib"

"${apt[@]}" install --no-install-recommends "${debs[1]}" >>"$work/apt.log" 2>&1 ||
    fail "apt-get install libkxpng-dev failed"
installed libkxpng-dev || fail "libkxpng-dev is not installed"
doc=/usr/share/doc/libkxpng-dev
for f in /usr/include/kxpng.h /usr/include/kxpng_version.h "$libdir/libkxpng.so" \
    "$libdir/pkgconfig/kxpng.pc" "$libdir/cmake/kxpng/kxpngConfig.cmake" "$doc/host-guide.md" \
    "$doc/damaged-files.md" "$doc/examples/kxpng_host.h" /usr/share/doc/pngdib/pngdib-info-json.md; do
    [ -e "$f" ] || fail "not installed: $f"
done
cmp "$doc/options.md" "$ROOT/docs/options.md" || fail "$doc/options.md is not docs/options.md"
# The library cannot go while what depends on it stays.
grep -q 'dependency problems prevent removal of libkxpng1' \
    <<<"$("${sudo[@]}" dpkg --no-act --remove libkxpng1 2>&1)" ||
    fail "dpkg would remove libkxpng1 while libkxpng-dev and pngdib depend on it"

# pkg-config: the paths as they stand, the system's own left out of the flags.
[ "$(pkg-config --modversion kxpng)" = "$version" ] || fail "pkg-config --modversion kxpng"
[ "$(pkg-config --keep-system-cflags --cflags kxpng | xargs)" = "-I/usr/include" ] &&
    [ "$(pkg-config --keep-system-libs --libs kxpng | xargs)" = "-L$libdir -lkxpng" ] &&
    [ "$(pkg-config --variable=plugin kxpng)" = "$libdir/libkxpng.so.1" ] ||
    fail "pkg-config kxpng: $(pkg-config --keep-system-cflags --keep-system-libs --cflags --libs \
        kxpng) plugin=$(pkg-config --variable=plugin kxpng)"
cat >"$work/version.c" <<'EOF'
#include <stdio.h>
#include <kxpng.h>
int main(void) {
    printf("%d.%d.%d %s\n", KXPNG_VERSION_MAJOR, KXPNG_VERSION_MINOR, KXPNG_VERSION_PATCH,
           KXPNG_VERSION_STRING);
    return 0;
}
EOF
# shellcheck disable=SC2046 # the flags are words
gcc -std=c11 -Wall -Werror $(pkg-config --cflags kxpng) "$work/version.c" -o "$work/version"
[ "$("$work/version")" = "$version $version" ] || fail "the header's version macros"

# The examples, from the package's copy of their sources: CMake and pkg-config, loaded at run
# time; pkg-config and linked.
cp -r "$doc/examples" "$work/examples"
cmake -S "$work/examples" -B "$work/ex-cmake" -G Ninja >/dev/null
cmake --build "$work/ex-cmake" >/dev/null
cp -r "$work/examples" "$work/ex-linked"
make -s -C "$work/examples" >/dev/null
make -s -C "$work/ex-linked" LINKED=1 >/dev/null
grep -q 'NEEDED.*\[libkxpng\.so\.1\]' <<<"$(readelf -d "$work/ex-linked/decode_to_bmp")" ||
    fail "the linked example does not need libkxpng.so.1"
for dir in ex-cmake examples ex-linked; do
    "$work/$dir/decode_to_bmp" "$sample" "$work/$dir.bmp"
    cmp "$work/pngdib.bmp" "$work/$dir.bmp"
    "$work/$dir/read_in_bands" "$sample" "$work/$dir-bands.bmp" 9 >/dev/null
    cmp "$work/pngdib.bmp" "$work/$dir-bands.bmp"
    grep -q '^EXTENSION .*"PNG"' <<<"$("$work/$dir/list_options" "$sample")"
done

# Purged, nothing is left: no file a package listed, no folder of their own, no cache entry.
for package in "${packages[@]}"; do
    dpkg-query -L "$package"
done | sort -u >"$work/listed.txt"
purge_ours || fail "apt-get purge failed"
for package in "${packages[@]}"; do
    if installed "$package" || dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
        grep -qv 'not-installed'; then
        fail "$package is still known to dpkg after its purge"
    fi
done
while IFS= read -r path; do
    if [ -e "$path" ] && [ ! -d "$path" ]; then fail "left after the purge: $path"; fi
done <"$work/listed.txt"
for dir in /usr/share/doc/libkxpng1 "$doc" /usr/share/doc/pngdib "$libdir/cmake/kxpng"; do
    [ ! -e "$dir" ] || fail "left after the purge: $dir"
done
if grep -q libkxpng <<<"$(ldconfig -p)"; then fail "the loader's cache still names libkxpng"; fi
holding=
flock -u 9
echo "${packages[*]}: installed with apt-get; pngdib alone with the library; pkg-config paths" \
    "clean; examples built 3 ways decode as pngdib does; purged without a trace"

# ==== The Windows zip =======================================================================
unzip -q "$zip" -d "$work/zip"
tree=$work/zip/kxpng-$version-win64
for f in bin/kxpng.dll bin/pngdib.exe lib/libkxpng.dll.a lib/kxpng.lib lib/kxpng.def \
    lib/cmake/kxpng/kxpngMsvc.cmake include/kxpng.h include/kxpng_version.h LICENSE \
    share/doc/kxpng/host-guide.md; do
    [ -e "$tree/$f" ] || fail "not in the zip: $f"
done
objdump=x86_64-w64-mingw32-objdump
sections=$("$objdump" -h "$tree/bin/kxpng.dll")
if grep -q '\.debug' <<<"$sections"; then fail "kxpng.dll in the zip has debug sections"; fi
grep -q '\.gnu_debuglink' <<<"$sections" || fail "kxpng.dll names no debug file"
unzip -q "$ROOT/dist/kxpng-$version-win64-debug.zip" -d "$work/zip"
grep -q '\.debug_info' <<<"$("$objdump" -h "$work/zip/kxpng-$version-win64-debug/bin/kxpng.dll.debug")" ||
    fail "kxpng.dll.debug holds no debug information"
for lib in kxpng.lib libkxpng.dll.a; do
    python3 "$ROOT/tests/package/check_import_lib.py" "$ROOT/resources/exports.txt" \
        "$tree/lib/$lib" --forbid "$ROOT" --forbid "${TMPDIR:-/tmp}/" || fail "$lib"
done
[ "$(PKG_CONFIG_PATH=$tree/lib/pkgconfig pkg-config --define-prefix --cflags kxpng | xargs)" = \
    "-I$tree/include" ] || fail "pkg-config does not find the zip's prefix from its kxpng.pc"

# Hosts built against the zip alone, each in a folder of its own with the zip's kxpng.dll.
cc=x86_64-w64-mingw32-gcc-posix
cflags=(-std=c11 -O2 -Wall -Wextra -Werror -I "$tree/include")
run=$work/run
mkdir -p "$run"
cp "$tree/bin/kxpng.dll" "$tree/bin/pngdib.exe" "$run/"
"$cc" "${cflags[@]}" -DKXPNG_LINKED "$work/examples/decode_to_bmp.c" "$tree/lib/libkxpng.dll.a" \
    -o "$run/decode_mingw_implib.exe"
"$cc" "${cflags[@]}" -DKXPNG_LINKED "$work/examples/read_in_bands.c" "$tree/lib/kxpng.lib" \
    -o "$run/bands_msvc_implib.exe"
"$cc" "${cflags[@]}" "$work/examples/list_options.c" -o "$run/list_options.exe"
# And with the zip's CMake package, the way a mingw project finds it.
cmake -S "$work/examples" -B "$work/ex-win-cmake" -G Ninja -DKXPNG_EXAMPLES_LINKED=ON \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -Dkxpng_DIR="$tree/lib/cmake/kxpng" >/dev/null
cmake --build "$work/ex-win-cmake" >/dev/null
cp "$work/ex-win-cmake/decode_to_bmp.exe" "$run/decode_cmake.exe"
cp "$work/ex-win-cmake/read_in_bands.exe" "$run/bands_cmake.exe"
# The MSVC way, through the same CMake package: clang in its cl mode, and lld-link.
mkdir -p "$work/bin"
ln -s "$(command -v clang)" "$work/bin/clang-cl"
PATH=$work/bin:$PATH cmake -S "$ROOT/tests/package/msvc" -B "$work/msvc" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/tests/package/msvc/clang-cl.cmake" \
    -Dkxpng_DIR="$tree/lib/cmake/kxpng" >/dev/null
PATH=$work/bin:$PATH cmake --build "$work/msvc" >/dev/null
[ "$(cat "$work/msvc/import-library.txt")" = "$tree/lib/kxpng.lib" ] ||
    fail "the CMake package gives an MSVC host $(cat "$work/msvc/import-library.txt"), not kxpng.lib"
cp "$work/msvc/msvc_link.exe" "$run/"
"$cc" -O2 -Wall -Wextra -Werror "$ROOT/tests/package/dll_version.c" -o "$run/dll_version.exe" \
    -lversion
for exe in decode_mingw_implib bands_msvc_implib decode_cmake bands_cmake msvc_link; do
    grep -q 'DLL Name: kxpng.dll' <<<"$("$objdump" -p "$run/$exe.exe")" ||
        fail "$exe does not import kxpng.dll"
done

wine_setup "$win/wineprefix"
run_wine() { (cd "$run" && timeout 300 "$WINE" "$@" | tr -d '\r'); }
cp "$sample" "$run/sample.png"

info=$(run_wine dll_version.exe kxpng.dll)
grep -qx "file-version $version.0" <<<"$info" && grep -qx "product-version $version.0" <<<"$info" &&
    grep -qx "FileVersion $version" <<<"$info" && grep -qx "ProductVersion $version" <<<"$info" ||
    fail "kxpng.dll's version information: $info"
run_wine msvc_link.exe || fail "the MSVC-built host failed"
run_wine decode_mingw_implib.exe sample.png implib.bmp
run_wine decode_cmake.exe sample.png cmake.bmp
run_wine bands_msvc_implib.exe sample.png bands.bmp 9 >/dev/null
run_wine bands_cmake.exe sample.png bands-cmake.bmp 7 >/dev/null
grep -q '^EXTENSION .*"PNG"' <<<"$(run_wine list_options.exe sample.png)" || fail "list_options.exe"
run_wine pngdib.exe decode --quiet sample.png pngdib.bmp
grep -qx "pngdib $version" <<<"$(run_wine pngdib.exe --version)" || fail "pngdib.exe --version"
for bmp in implib cmake bands bands-cmake pngdib; do
    cmp "$work/pngdib.bmp" "$run/$bmp.bmp"
done
echo "$(basename "$zip"): kxpng.dll $version with version information, no debug sections;" \
    "import libraries by name and ordinal, no build folder; hosts linked with libkxpng.dll.a" \
    "(mingw, CMake), kxpng.lib (mingw; clang-cl and lld-link, CMake) decode as the POSIX build does"
