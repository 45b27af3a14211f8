#!/usr/bin/env bash
# Builds the release packages from the source tree and writes them to dist/:
#   kxpng_VERSION_ARCH.deb           the library, header, pkg-config and CMake files, pngdib,
#                                    its manual page and the documents; installable with dpkg -i,
#                                    its Depends read off what the binaries need
#   kxpng-VERSION-win64.zip          kxpng.dll, its import libraries (mingw and MSVC) and .def,
#                                    the header, pngdib.exe, the documents and the licence
#   kxpng-VERSION-win64-debug.zip    kxpng.dll.debug, the DLL's debug information
# The version is the project's (CMakeLists.txt). Builds in build/package-deb and build/windows
# (the Windows test stage's tree, configured alike), so a run after the test stages, or a second
# run, rebuilds only what changed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base
need dpkg-dev zip g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools \
    libz-mingw-w64-dev

dist=$ROOT/dist
deb_build=$ROOT/build/package-deb
win_build=$ROOT/build/windows
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"

# ---- The builds ----------------------------------------------------------------------------
configure_build "$deb_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKXPNG_BUILD_TESTS=OFF -DKXPNG_BUILD_BENCH=OFF -DKXPNG_BUILD_HOSTS=OFF >/dev/null
configure_build "$win_build" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BUILD_TESTS=OFF \
    -DKXPNG_BUILD_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
version=$(sed -n 's/^#define KXPNG_VERSION_STRING "\(.*\)"$/\1/p' \
    "$deb_build/include/kxpng_version.h")
[ -n "$version" ] || { echo "no version in $deb_build/include/kxpng_version.h" >&2; exit 1; }

# ---- The Debian package --------------------------------------------------------------------
arch=$(dpkg --print-architecture)
root=$work/deb
DESTDIR=$root cmake --install "$deb_build" --strip >/dev/null
gzip -9n "$root/usr/share/man/man1/pngdib.1"
cp "$ROOT/LICENSE" "$root/usr/share/doc/kxpng/copyright"

# Depends: what the library and pngdib link, as the packages that hold those libraries say
# (dpkg-shlibdeps reads the ELF NEEDED entries and the shlibs of the installed packages).
mkdir -p "$work/shlibs/debian"
printf 'Source: kxpng\n\nPackage: kxpng\nArchitecture: any\n' >"$work/shlibs/debian/control"
mapfile -t elves < <(find "$root" -type f \( -name 'libkxpng.so.*' -o -name pngdib \))
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<EOF
Package: kxpng
Version: $version
Architecture: $arch
Section: libs
Priority: optional
Maintainer: The kxpng developers <kxpng@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Description: PNG reader plug-in and its SDK
 kxpng decodes PNG images into device-independent bitmaps and exposes their
 metadata as named options, for host programs that load it at run time through
 seventeen entry points and a table of file I/O callbacks.
 .
 This package holds the library (libkxpng.so.1), its header, pkg-config and
 CMake files, the pngdib command-line host with its manual page, the host
 guide, the option catalogue and example hosts in C.
EOF
# Other packages built against it depend on this major version.
echo "libkxpng 1 kxpng (>= $version)" >"$root/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/pngdib"
deb=$dist/kxpng_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz -b "$root" "$deb" >/dev/null
echo "$(basename "$deb"): Depends: $depends"

# ---- The Windows zip -----------------------------------------------------------------------
name=kxpng-$version-win64
tree=$work/$name
cmake --install "$win_build" --prefix "$tree" >/dev/null
x86_64-w64-mingw32-strip --strip-unneeded "$tree/bin/pngdib.exe"
cp "$ROOT/LICENSE" "$tree/LICENSE"
rm -f "$dist/$name.zip" "$dist/$name-debug.zip"
(cd "$work" && zip -qr -X "$dist/$name.zip" "$name")
cmake --install "$win_build" --prefix "$work/$name-debug" --component debug >/dev/null
(cd "$work" && zip -qr -X "$dist/$name-debug.zip" "$name-debug")
echo "$name.zip: $(cd "$tree" && find . -type f | wc -l) files"
ls -l "$dist"
