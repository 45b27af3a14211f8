#!/usr/bin/env bash
# Builds the release packages from the source tree and writes them to dist/:
#   libkxpng1_VERSION_ARCH.deb       the library by its SONAME: libkxpng.so.1 and the file it
#                                    names
#   libkxpng-dev_VERSION_ARCH.deb    the header, the libkxpng.so link, the pkg-config and CMake
#                                    files, the host guide, the option catalogue and the
#                                    example hosts
#   pngdib_VERSION_ARCH.deb          the pngdib command-line host, its manual page and what its
#                                    JSON output holds
#   kxpng-VERSION-win64.zip          kxpng.dll, its import libraries (mingw and MSVC) and .def,
#                                    the header, pngdib.exe, the documents and the licence
#   kxpng-VERSION-win64-debug.zip    kxpng.dll.debug, the DLL's debug information
# The Debian packages are split as distributions split a library: each holds one install
# component (cmake/install.cmake), the licence as its copyright file and CHANGELOG.md, in
# Debian's own form, as its changelog.gz; their Depends are read off what the binaries need.
# The version is the project's (CMakeLists.txt); the maintainer is MAINTAINER below, or
# DEBFULLNAME and DEBEMAIL where both are set. Builds in build/package-deb (with Debian's
# build flags) and build/windows (the Windows test stage's tree, configured alike), so a run
# after the test stages, or a second run, rebuilds only what changed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base
need dpkg-dev zip g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools \
    libz-mingw-w64-dev llvm

MAINTAINER="The kxpng developers <developers@kxpng.example>"
if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
    MAINTAINER="$DEBFULLNAME <$DEBEMAIL>"
fi

dist=$ROOT/dist
deb_build=$ROOT/build/package-deb
win_build=$ROOT/build/windows
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"

# ---- The builds ----------------------------------------------------------------------------
# Debian's flags (hardening, and build paths mapped away), as its own packages are built with.
# They come before the project's: its optimisation level stands.
buildflag() { (cd "$ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
configure_build "$deb_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKXPNG_BUILD_TESTS=OFF -DKXPNG_BUILD_BENCH=OFF -DKXPNG_BUILD_HOSTS=OFF \
    -DCMAKE_C_FLAGS="$(buildflag CPPFLAGS) $(buildflag CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(buildflag LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(buildflag LDFLAGS)" >/dev/null
configure_windows "$win_build"
cmake --build "$win_build" -j "$(build_jobs)" >/dev/null
version=$(sed -n 's/^#define KXPNG_VERSION_STRING "\(.*\)"$/\1/p' \
    "$deb_build/include/kxpng_version.h")
[ -n "$version" ] || { echo "no version in $deb_build/include/kxpng_version.h" >&2; exit 1; }
major=${version%%.*}

# ---- The Debian packages -------------------------------------------------------------------
arch=$(dpkg --print-architecture)
# The change log in Debian's form, dated by the commit packaged (or now, off a checkout).
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}
python3 "$ROOT/scripts/debian_changelog.py" "$ROOT/CHANGELOG.md" kxpng "$MAINTAINER" "$epoch" \
    >"$work/changelog"
gzip -9n "$work/changelog"

# stage PACKAGE COMPONENT : the component's files under $work/PACKAGE, its documents in the
# package's own folder, with the copyright and changelog every package carries; binaries
# stripped as Debian strips them.
stage() {
    local package=$1 component=$2 root=$work/$1
    DESTDIR=$root cmake --install "$deb_build" --component "$component" >/dev/null
    local doc=$root/usr/share/doc
    mkdir -p "$doc"
    [ ! -d "$doc/kxpng" ] || mv "$doc/kxpng" "$doc/$package"
    mkdir -p "$doc/$package"
    cp "$ROOT/LICENSE" "$doc/$package/copyright"
    cp "$work/changelog.gz" "$doc/$package/changelog.gz"
    [ ! -d "$root/usr/share/man" ] || find "$root/usr/share/man" -type f -exec gzip -9n {} +
    [ ! -d "$root/usr/lib" ] || find "$root/usr/lib" -type f -name 'libkxpng.so.*' -exec \
        strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +
    [ ! -d "$root/usr/bin" ] ||
        find "$root/usr/bin" -type f -exec strip --remove-section=.comment --remove-section=.note {} +
    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f -exec chmod 0644 {} +
    [ ! -d "$root/usr/bin" ] || chmod 0755 "$root"/usr/bin/*
    mkdir -p "$root/DEBIAN"
}

# shlibdeps PACKAGE FILE... : the Depends of what FILE... link, as the shlibs and symbols of
# the installed packages (and of libkxpng1, staged) say.
shlibdeps() {
    local package=$1 found
    shift
    found=$(cd "$work/control" && dpkg-shlibdeps -O -p"$package" -S"$work/libkxpng1" "$@" \
        2>"$work/shlibdeps.log" | sed -n "s/^$package:Depends=//p")
    [ -n "$found" ] || { cat "$work/shlibdeps.log" >&2; echo "no Depends for $*" >&2; return 1; }
    echo "$found"
}

# control PACKAGE SECTION DEPENDS [FIELD...] : DEBIAN/control, with the description that
# follows on standard input; then the md5sums, and the package built into dist/.
control() {
    local package=$1 section=$2 depends=$3 root=$work/$1
    shift 3
    {
        echo "Package: $package"
        echo "Source: kxpng"
        echo "Version: $version"
        echo "Architecture: $arch"
        [ $# -eq 0 ] || printf '%s\n' "$@"
        echo "Section: $section"
        echo "Priority: optional"
        echo "Maintainer: $MAINTAINER"
        echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
        echo "Depends: $depends"
        cat
    } >"$root/DEBIAN/control"
    (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
    chmod 0644 "$root"/DEBIAN/*
    local deb=$dist/${package}_${version}_${arch}.deb
    dpkg-deb --root-owner-group -Zxz -b "$root" "$deb" >/dev/null
    echo "$(basename "$deb"): Depends: $depends"
}

# A source tree's worth of debian/ for dpkg-shlibdeps, which reads the package names there.
mkdir -p "$work/control/debian"
printf 'Source: kxpng\n\nPackage: libkxpng1\nArchitecture: any\n\nPackage: pngdib\nArchitecture: any\n' \
    >"$work/control/debian/control"

rm -f "$dist"/*.deb
stage libkxpng1 runtime
stage libkxpng-dev dev
stage pngdib pngdib
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
library=usr/lib/$multiarch/libkxpng.so.$version
[ -f "$work/libkxpng1/$library" ] || { echo "libkxpng1 has no /$library" >&2; exit 1; }

# What packages built against the library come to depend on. shlibs: this major version, from
# this release on. symbols: each entry point from the major version's first release on, the
# seventeen being its interface; checked against what the library exports.
echo "libkxpng $major libkxpng1 (>= $version)" >"$work/libkxpng1/DEBIAN/shlibs"
{
    echo "libkxpng.so.$major libkxpng1 #MINVER#"
    echo "* Build-Depends-Package: libkxpng-dev"
    sed -n 's/^[0-9][0-9]* \(.*\)$/ \1@Base '"$major"'.0.0/p' "$ROOT/resources/exports.txt" |
        LC_ALL=C sort
} >"$work/libkxpng1/DEBIAN/symbols"
(cd "$work/control" && dpkg-gensymbols -q -plibkxpng1 -v"$version" -P"$work/libkxpng1" \
    -I"$work/libkxpng1/DEBIAN/symbols" -O"$work/symbols.found" -c4 -e"$work/libkxpng1/$library") ||
    { echo "libkxpng.so.$major exports other symbols than resources/exports.txt names" >&2; exit 1; }
echo "activate-noawait ldconfig" >"$work/libkxpng1/DEBIAN/triggers"

library_depends=$(shlibdeps libkxpng1 "$work/libkxpng1/$library")
pngdib_depends=$(shlibdeps pngdib "$work/pngdib/usr/bin/pngdib")

control libkxpng1 libs "$library_depends" "Multi-Arch: same" <<EOF
Description: PNG reader plug-in for imaging hosts
 kxpng decodes PNG images into device-independent bitmaps (DIBs) and exposes
 their metadata as named, typed options, for host programs that load it at
 run time and drive it through seventeen entry points and a table of file I/O
 callbacks.
 .
 This package holds the shared library.
EOF
control libkxpng-dev libdevel "libkxpng1 (= $version)" "Multi-Arch: same" <<EOF
Description: PNG reader plug-in for imaging hosts - development files
 kxpng decodes PNG images into device-independent bitmaps (DIBs) and exposes
 their metadata as named, typed options, for host programs that load it at
 run time and drive it through seventeen entry points and a table of file I/O
 callbacks.
 .
 This package holds the header, the pkg-config and CMake files, the host
 guide, the option catalogue and example hosts in C.
EOF
# pngdib loads libkxpng.so.1 at run time, which no ELF entry names: it depends on it by hand.
control pngdib graphics "$pngdib_depends, libkxpng1 (= $version)" <<EOF
Description: decode and inspect PNG files through the kxpng plug-in
 pngdib is a command-line host of kxpng, a PNG reader plug-in: it decodes PNG
 files to BMP, describes a file and its metadata (as text or JSON), checks
 files for damage, and works through batches of files.
EOF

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
