# Shared helpers for the project's scripts. Source it; do not run it.

# need PACKAGE... : installs, with apt-get, the Debian packages that are not installed yet.
# Quiet and fast when everything is there.
need() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" = 'install ok installed' ] ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "==> installing ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    if ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
        "${sudo[@]}" apt-get update -qq >/dev/null
        "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The packages every build needs. libisal-dev is for the bench's igzip floor and the optional
# igzip backend (-DKXPNG_INFLATER=isal); the plug-in inflates with kxinflate.
need_base() {
    need cmake ninja-build g++ make pkg-config python3 zlib1g-dev libgtest-dev libpng-dev binutils \
        libisal-dev
}

# How many jobs a build or a test run starts: one per processor. (Not `jobs`, the shell builtin.)
build_jobs() { nproc 2>/dev/null || echo 2; }

# configure_build DIR [CMAKE ARGS...] : configures and builds the project in DIR.
configure_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(build_jobs)"
}

# wine_setup PREFIX : a private Wine prefix in PREFIX, no display, no add-on installers,
# booted once. Sets WINE (the program) and WINESERVER; the caller stops the prefix's server
# with "$WINESERVER" -k when it is done.
wine_setup() {
    WINE=$(command -v wine64 || true)
    [ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
    [ -x "$WINE" ] || WINE=$(command -v wine)
    WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        timeout 120 "$WINE" wineboot -i >/dev/null 2>&1 || {
            echo "wineboot did not finish within 120 s" >&2
            return 1
        }
    fi
}

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# ---- Tests that did not run ------------------------------------------------------------------
# A test that skips itself tests nothing. Every stage names the tests it ran that were skipped
# or left out; scripts/test.sh adds them up over all stages, ends with their number, and fails
# when there is one. The tally is the file KXPNG_SKIP_TALLY names, one line a test; a stage run
# alone only prints them.

# record_skips LABEL RESULTS.xml... : the tests of the JUnit result files (ctest's, Google
# Test's, pytest's) that did not run, named under LABEL and added to the tally. Fails when a
# file is missing or holds no test.
record_skips() {
    local label=$1 names
    shift
    names=$(python3 "$ROOT/scripts/skipped_tests.py" "$@") || return 1
    [ -n "$names" ] || return 0
    echo "==> $label: $(wc -l <<<"$names") tests skipped:"
    sed 's/^/      /' <<<"$names"
    if [ -n "${KXPNG_SKIP_TALLY:-}" ]; then
        sed "s|^|$label: |" <<<"$names" >>"$KXPNG_SKIP_TALLY"
    fi
}

# note_skip LABEL WHAT : a check a stage could not make here, counted as a skipped test.
note_skip() {
    echo "==> $1: skipped: $2"
    if [ -n "${KXPNG_SKIP_TALLY:-}" ]; then
        echo "$1: $2" >>"$KXPNG_SKIP_TALLY"
    fi
}

# run_ctest BUILD_DIR [CTEST ARGS...] : the build's tests through ctest, their skips recorded
# under the build folder's name.
run_ctest() {
    local dir=$1 results
    shift
    results=$dir/ctest-results.xml
    rm -f "$results"
    ctest --test-dir "$dir" --output-junit "$results" "$@"
    record_skips "$(basename "$dir")" "$results"
}

# The packages that cross-build the Windows DLL and run it under Wine; llvm writes the MSVC
# import library.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
    libz-mingw-w64-dev wine64 llvm)

# configure_windows DIR : configures the mingw cross build of the DLL and its host programs in
# DIR (the Windows stage's build), the bench's host program included.
configure_windows() {
    cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKXPNG_BUILD_TESTS=OFF \
        -DKXPNG_BUILD_BENCH=ON -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
}
