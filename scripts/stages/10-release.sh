# The optimised build and the whole suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_base
# The folders of src/ include each other in one direction only.
python3 "$ROOT/scripts/check_layers.py" "$ROOT"
configure_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$ROOT/build/release" -j "$(jobs)" --output-on-failure --timeout 600
