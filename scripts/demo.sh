#!/usr/bin/env bash
# The main job: builds the plug-in and shows it at work on the project's own sample PNG.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base
configure_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BUILD_TESTS=OFF
echo "built $ROOT/build/release/libkxpng.so"
