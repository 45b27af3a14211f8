# The SDK as a host developer meets it: install into a fresh prefix, build the example host
# against the installed package (CMake's find_package, and pkg-config), and check that it and
# the installed pngdib turn the sample into the same BMP.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need gcc

build=$ROOT/build/sdk
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BUILD_TESTS=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in include/kxpng.h bin/pngdib lib/pkgconfig/kxpng.pc lib/cmake/kxpng/kxpngConfig.cmake; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# Nothing of the build tree may leak into the example's build: copy the sources away.
cp -r "$ROOT/examples" "$work/examples"

cmake -S "$work/examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$work/examples" >/dev/null

sample=$ROOT/samples/sample.png
"$prefix/bin/pngdib" decode --quiet "$sample" "$work/pngdib.bmp"
"$work/with-cmake/decode_to_bmp" "$sample" "$work/cmake.bmp"
"$work/examples/decode_to_bmp" "$sample" "$work/pkgconfig.bmp"
cmp "$work/pngdib.bmp" "$work/cmake.bmp"
cmp "$work/pngdib.bmp" "$work/pkgconfig.bmp"
"$prefix/bin/pngdib" info "$sample" >/dev/null
echo "installed SDK: example built with find_package and pkg-config; BMPs identical"
