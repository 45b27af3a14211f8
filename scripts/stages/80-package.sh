# The release packages, checked as their users meet them. scripts/package.sh writes them to
# dist/; then:
#  Debian package: it installs with dpkg -i (into a scratch root, its Depends checked against
#    this machine's packages); the library's SONAME is versioned; pkg-config --modversion and
#    the header's macros agree; the manual page and the documents are there; the C examples,
#    built against the package's contents with CMake and with pkg-config (loading the plug-in
#    and linking it), decode the sample as the package's pngdib does.
#  Windows zip: kxpng.dll carries version information and no debug sections (they are in the
#    debug zip); examples built with mingw against the zip's header and import libraries
#    (libkxpng.dll.a and kxpng.lib), and an MSVC-style link against kxpng.lib alone, run under
#    Wine with the zip's DLL and decode the sample as the POSIX build does.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need dpkg-dev zip unzip man-db gcc clang lld g++-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev wine64

bash "$ROOT/scripts/package.sh" >"$ROOT/build/package.log" 2>&1 ||
    { tail -n 40 "$ROOT/build/package.log" >&2; echo "scripts/package.sh failed" >&2; exit 1; }
version=$(sed -n 's/^project(kxpng VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")
deb=$ROOT/dist/kxpng_${version}_$(dpkg --print-architecture).deb
zip=$ROOT/dist/kxpng-$version-win64.zip
for f in "$deb" "$zip" "$ROOT/dist/kxpng-$version-win64-debug.zip"; do
    [ -f "$f" ] || { echo "package.sh did not write $f" >&2; exit 1; }
done

work=$(mktemp -d)
win=$ROOT/build/windows
cleanup() {
    [ -n "${WINESERVER:-}" ] && "$WINESERVER" -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
sample=$ROOT/samples/sample.png
fail() { echo "$*" >&2; exit 1; }

# ==== The Debian package ====================================================================
# dpkg -i into a scratch root whose package database is a copy of this machine's: the files
# land there, and the Depends are checked against what is really installed.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The copy has no file lists, which dpkg notes for every package: keep its words for a failure.
dpkg --root="$root" --no-triggers --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { grep -v 'files list file' "$work/dpkg.log" >&2; fail "dpkg -i $(basename "$deb") failed"; }
grep -q '^Status: install ok installed' <<<"$(dpkg --root="$root" -s kxpng 2>/dev/null)" ||
    fail "kxpng not installed"
usr=$root/usr
libdir=$usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

for f in bin/pngdib include/kxpng.h include/kxpng_version.h share/man/man1/pngdib.1.gz \
    share/doc/kxpng/host-guide.md share/doc/kxpng/options.md share/doc/kxpng/damaged-files.md \
    share/doc/kxpng/copyright share/doc/kxpng/CHANGELOG.md share/doc/kxpng/examples/kxpng_host.h \
    share/doc/kxpng/pngdib-info-json.md share/doc/kxpng/pngdib-info.schema.json; do
    [ -e "$usr/$f" ] || fail "not in the package: /usr/$f"
done
for f in libkxpng.so libkxpng.so.1 "libkxpng.so.$version" pkgconfig/kxpng.pc \
    cmake/kxpng/kxpngConfig.cmake; do
    [ -e "$libdir/$f" ] || fail "not in the package: $libdir/$f"
done
[ "$(readlink "$libdir/libkxpng.so.1")" = "libkxpng.so.$version" ] || fail "libkxpng.so.1 link"
grep -q 'SONAME.*\[libkxpng\.so\.1\]' <<<"$(readelf -d "$libdir/libkxpng.so.$version")" ||
    fail "the library's SONAME is not libkxpng.so.1"

# The version: pkg-config, the header's macros and pngdib agree with the project's.
export PKG_CONFIG_PATH=$libdir/pkgconfig
modversion=$(pkg-config --modversion kxpng)
cat >"$work/version.c" <<'EOF'
#include <stdio.h>
#include <kxpng.h>
int main(void) {
    printf("%d.%d.%d %s\n", KXPNG_VERSION_MAJOR, KXPNG_VERSION_MINOR, KXPNG_VERSION_PATCH,
           KXPNG_VERSION_STRING);
    return 0;
}
EOF
gcc -std=c11 -Wall -Werror $(pkg-config --cflags kxpng) "$work/version.c" -o "$work/version"
macros=$("$work/version")
[ "$modversion" = "$version" ] && [ "$macros" = "$version $version" ] ||
    fail "versions disagree: project $version, pkg-config $modversion, header $macros"
grep -qx "pngdib $version" <<<"$("$usr/bin/pngdib" --version)" || fail "pngdib --version"
grep -q 'PNGDIB(1)' <<<"$(MANPAGER=cat man -M "$usr/share/man" pngdib 2>/dev/null)" ||
    fail "man pngdib"
cmp "$usr/share/doc/kxpng/options.md" "$ROOT/docs/options.md"

# The examples, from the package's copy of their sources: CMake and pkg-config, loaded at run
# time; pkg-config and linked.
cp -r "$usr/share/doc/kxpng/examples" "$work/examples"
cmake -S "$work/examples" -B "$work/ex-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$work/ex-cmake" >/dev/null
cp -r "$work/examples" "$work/ex-linked"
make -s -C "$work/examples" >/dev/null
make -s -C "$work/ex-linked" LINKED=1 >/dev/null
grep -q 'NEEDED.*\[libkxpng\.so\.1\]' <<<"$(readelf -d "$work/ex-linked/decode_to_bmp")" ||
    fail "the linked example does not need libkxpng.so.1"

"$usr/bin/pngdib" decode --quiet "$sample" "$work/pngdib.bmp"
for dir in ex-cmake examples ex-linked; do
    "$work/$dir/decode_to_bmp" "$sample" "$work/$dir.bmp"
    cmp "$work/pngdib.bmp" "$work/$dir.bmp"
    "$work/$dir/read_in_bands" "$sample" "$work/$dir-bands.bmp" 9 >/dev/null
    cmp "$work/pngdib.bmp" "$work/$dir-bands.bmp"
    grep -q '^EXTENSION .*"PNG"' <<<"$("$work/$dir/list_options" "$sample")"
done
echo "$(basename "$deb"): installs; SONAME libkxpng.so.1; version $version everywhere;" \
    "examples built 3 ways decode as pngdib does"

# ==== The Windows zip =======================================================================
unzip -q "$zip" -d "$work/zip"
tree=$work/zip/kxpng-$version-win64
for f in bin/kxpng.dll bin/pngdib.exe lib/libkxpng.dll.a lib/kxpng.lib lib/kxpng.def \
    include/kxpng.h include/kxpng_version.h LICENSE share/doc/kxpng/host-guide.md; do
    [ -e "$tree/$f" ] || fail "not in the zip: $f"
done
objdump=x86_64-w64-mingw32-objdump
sections=$("$objdump" -h "$tree/bin/kxpng.dll")
if grep -q '\.debug' <<<"$sections"; then fail "kxpng.dll in the zip has debug sections"; fi
grep -q '\.gnu_debuglink' <<<"$sections" || fail "kxpng.dll names no debug file"
unzip -q "$ROOT/dist/kxpng-$version-win64-debug.zip" -d "$work/zip"
grep -q '\.debug_info' <<<"$("$objdump" -h "$work/zip/kxpng-$version-win64-debug/bin/kxpng.dll.debug")" ||
    fail "kxpng.dll.debug holds no debug information"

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
"$cc" -O2 -Wall -Wextra -Werror "$ROOT/tests/package/dll_version.c" -o "$run/dll_version.exe" \
    -lversion
for exe in decode_mingw_implib decode_cmake bands_msvc_implib; do
    grep -q 'DLL Name: kxpng.dll' <<<"$("$objdump" -p "$run/$exe.exe")" ||
        fail "$exe does not import kxpng.dll"
done
# The MSVC way: an MSVC-target object linked by lld-link with kxpng.lib and nothing else.
clang --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -O2 -Wall -Wextra \
    -Werror -I "$tree/include" -c "$ROOT/tests/package/msvc_link.c" -o "$work/msvc_link.obj"
lld-link -nologo -entry:entry -subsystem:console -nodefaultlib -out:"$run/msvc_link.exe" \
    "$work/msvc_link.obj" "$tree/lib/kxpng.lib"

wine_setup "$win/wineprefix"
run_wine() { (cd "$run" && timeout 300 "$WINE" "$@" | tr -d '\r'); }
cp "$sample" "$run/sample.png"

info=$(run_wine dll_version.exe kxpng.dll)
grep -qx "file-version $version.0" <<<"$info" && grep -qx "product-version $version.0" <<<"$info" &&
    grep -qx "FileVersion $version" <<<"$info" && grep -qx "ProductVersion $version" <<<"$info" ||
    fail "kxpng.dll's version information: $info"
run_wine msvc_link.exe || fail "the MSVC-linked host failed"
run_wine decode_mingw_implib.exe sample.png implib.bmp
run_wine decode_cmake.exe sample.png cmake.bmp
run_wine bands_msvc_implib.exe sample.png bands.bmp 9 >/dev/null
grep -q '^EXTENSION .*"PNG"' <<<"$(run_wine list_options.exe sample.png)" || fail "list_options.exe"
run_wine pngdib.exe decode --quiet sample.png pngdib.bmp
grep -qx "pngdib $version" <<<"$(run_wine pngdib.exe --version)" || fail "pngdib.exe --version"
for bmp in implib cmake bands pngdib; do
    cmp "$work/pngdib.bmp" "$run/$bmp.bmp"
done
echo "$(basename "$zip"): kxpng.dll $version with version information, no debug sections;" \
    "hosts linked with libkxpng.dll.a, kxpng.lib (mingw and lld-link) decode as the POSIX build does"
