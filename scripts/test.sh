#!/usr/bin/env bash
# Builds everything and runs every test stage in scripts/stages/, in order. Installs what the
# stages need with apt-get when it is missing. Exits non-zero at the first failing stage.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base

start=$SECONDS
for stage in "$ROOT"/scripts/stages/*.sh; do
    name=$(basename "$stage" .sh)
    echo "==> stage $name"
    t=$SECONDS
    bash "$stage"
    echo "==> stage $name passed in $((SECONDS - t)) s"
done
echo "==> all stages passed in $((SECONDS - start)) s"
