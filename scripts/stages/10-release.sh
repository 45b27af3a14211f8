# The optimised build and the whole suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
# pngdib's tests: Pillow reads its BMPs back, its JSON is validated against the documented
# schemas, and pngcheck gives a second opinion on the conformance set.
need python3-pil python3-jsonschema pngcheck
# The folders of src/ include each other in one direction only.
python3 "$ROOT/scripts/check_layers.py" "$ROOT"
configure_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$ROOT/build/release" -j "$(build_jobs)" --output-on-failure --timeout 600
