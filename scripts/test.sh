#!/usr/bin/env bash
# Builds everything and runs every test stage in scripts/stages/, in order. Installs what the
# stages need with apt-get when it is missing. Exits non-zero at the first failing stage, and
# after the last one when any test skipped; its last line says how many did.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base

# Every test that skipped, in any stage, lands in the tally (lib.sh, record_skips); one fails
# the run, after the last stage.
KXPNG_SKIP_TALLY=$(mktemp)
export KXPNG_SKIP_TALLY
trap 'rm -f "$KXPNG_SKIP_TALLY"' EXIT

start=$SECONDS
for stage in "$ROOT"/scripts/stages/*.sh; do
    name=$(basename "$stage" .sh)
    echo "==> stage $name"
    t=$SECONDS
    bash "$stage"
    echo "==> stage $name passed in $((SECONDS - t)) s"
done
skipped=$(wc -l <"$KXPNG_SKIP_TALLY")
if [ "$skipped" -ne 0 ]; then
    echo "==> all stages passed in $((SECONDS - start)) s, but $skipped tests skipped:"
    sed 's/^/      /' "$KXPNG_SKIP_TALLY"
    echo "==> a skipped test tests nothing: $skipped skipped, the run fails" >&2
    exit 1
fi
echo "==> all stages passed in $((SECONDS - start)) s, 0 tests skipped"
