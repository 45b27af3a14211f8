# The SDK as a host developer meets it: install into a fresh prefix, build the example hosts
# against the installed package (CMake's find_package, and pkg-config), and check that they and
# the installed pngdib agree on the sample: the same BMP whole and read in bands, the same
# options; the documents and the manual page are installed, pkg-config prints the prefix's
# paths as they stand, and every installed file belongs to a named component.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need gcc man-db

build=$ROOT/build/sdk
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BUILD_TESTS=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in include/kxpng.h include/kxpng_version.h bin/pngdib lib/pkgconfig/kxpng.pc \
    lib/cmake/kxpng/kxpngConfig.cmake share/man/man1/pngdib.1 share/doc/kxpng/host-guide.md \
    share/doc/kxpng/options.md share/doc/kxpng/damaged-files.md share/doc/kxpng/LICENSE \
    share/doc/kxpng/CHANGELOG.md share/doc/kxpng/examples/kxpng_host.h; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# pkg-config prints the installed paths as they stand.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --cflags --libs kxpng | xargs)" = "-I$prefix/include -L$prefix/lib -lkxpng" ] &&
    [ "$(pkg-config --variable=plugin kxpng)" = "$prefix/lib/libkxpng.so.1" ] ||
    { echo "pkg-config kxpng: $(pkg-config --cflags --libs --variable=plugin kxpng)"; exit 1; }
# Every installed file belongs to a named component (cmake/install.cmake), which a package takes.
DESTDIR=$work/unnamed cmake --install "$build" --component Unspecified >/dev/null
if [ -d "$work/unnamed" ] && [ -n "$(find "$work/unnamed" ! -type d)" ]; then
    echo "installed in no component:"
    find "$work/unnamed" ! -type d
    exit 1
fi

# Nothing of the build tree may leak into the examples' build: build them from the installed
# copy of their sources.
cp -r "$prefix/share/doc/kxpng/examples" "$work/examples"

cmake -S "$work/examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
make -s -C "$work/examples" >/dev/null

sample=$ROOT/samples/sample.png
"$prefix/bin/pngdib" decode --quiet "$sample" "$work/pngdib.bmp"
"$work/with-cmake/decode_to_bmp" "$sample" "$work/cmake.bmp"
"$work/examples/decode_to_bmp" "$sample" "$work/pkgconfig.bmp"
cmp "$work/pngdib.bmp" "$work/cmake.bmp"
cmp "$work/pngdib.bmp" "$work/pkgconfig.bmp"
"$work/with-cmake/read_in_bands" "$sample" "$work/bands.bmp" 7 >/dev/null
cmp "$work/pngdib.bmp" "$work/bands.bmp"
# list_options names every option pngdib info names.
"$work/with-cmake/list_options" "$sample" >"$work/options.txt"
# An option's line has its type code second; notes on the codes may follow the list.
"$prefix/bin/pngdib" info "$sample" | sed -n '/^options/,$p' | awk 'NR > 1 && $2 ~ /^0x/ {print $1}' >"$work/names.txt"
[ -s "$work/names.txt" ] || { echo "pngdib info listed no options"; exit 1; }
diff <(awk '{print $1}' "$work/options.txt") "$work/names.txt"
grep -q '^EXTENSION .*"PNG"' "$work/options.txt"
# grep reads from a process substitution: stopping at its first match must not fail the
# pipeline (man, cut short, would die of SIGPIPE).
grep -q 'PNGDIB(1)' <(MANPAGER=cat man -M "$prefix/share/man" pngdib 2>/dev/null) ||
    grep -q 'PNGDIB(1)' <(man -l "$prefix/share/man/man1/pngdib.1")
echo "installed SDK: 3 examples built with find_package and pkg-config; BMPs identical (whole and in bands); options listed alike"
