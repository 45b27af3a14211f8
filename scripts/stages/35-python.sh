# The Python module as its users meet it: a virtual environment over Debian's Python packages,
# `pip install ./python` from the repository with nothing downloaded, then its tests (pixels
# against Pillow, damage, bands' memory, threads, the batch on a LocalCluster of two workers)
# run against the installed package, and a smoke run of its bench.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
need python3-dev python3-numpy python3-venv python3-pip python3-setuptools python3-pytest \
    python3-pil python3-opencv python3-dask python3-distributed

# Debian's Python, whatever else is on the PATH.
python=/usr/bin/python3
venv=$ROOT/build/python/venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
cd "$ROOT"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index ./python

# The installed package stands alone: nothing in it names the build folders or the tree.
site=$("$venv/bin/python" -c 'import kxpng, os; print(os.path.dirname(kxpng.__file__))')
case $site in "$venv"/*) ;; *) echo "kxpng imported from $site, not the environment"; exit 1 ;; esac
for lib in "$site"/*.so*; do
    if readelf -d "$lib" | grep -qE 'RPATH|RUNPATH'; then
        echo "$lib has a run-time search path"; exit 1
    fi
    if grep -qF "$ROOT" "$lib"; then
        echo "$lib names the source tree $ROOT"; exit 1
    fi
done

# The sample files: the conformance set the release build writes (built here when the release
# stage has not run), and the PNG suite and the corpus where they are at hand.
cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build/release" -j "$(build_jobs)" --target kxpng_conformance_files >/dev/null
export KXPNG_CONFORMANCE_DIR=$ROOT/build/release/conformance-set

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export KXPNG_PNGSUITE_DIR=${KXPNG_PNGSUITE_DIR:-$ROOT/../shared/pngsuite}
export KXPNG_CORPUS_DIR=${KXPNG_CORPUS_DIR:-$ROOT/../shared/corpus}
results=$ROOT/build/python/pytest-results.xml
rm -f "$results"
"$venv/bin/python" -m pytest -q -p no:cacheprovider --junitxml="$results" "$ROOT/python/tests"
record_skips python "$results"
# The smoke's pngdib: the release stage's where it is built, else the bench builds its own.
pngdib=()
[ -x "$ROOT/build/release/pngdib" ] && pngdib=(--pngdib "$ROOT/build/release/pngdib")
"$venv/bin/python" "$ROOT/python/bench/bench.py" --smoke "${pngdib[@]}"
