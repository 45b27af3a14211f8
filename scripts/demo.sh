#!/usr/bin/env bash
# The main job: builds the plug-in and pngdib, converts the project's own sample PNG to a BMP
# beside it, and describes the sample.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_base
# A build folder of its own, so that the test stages' builds keep their settings.
configure_build "$ROOT/build/demo" -DCMAKE_BUILD_TYPE=Release -DKXPNG_BUILD_TESTS=OFF \
    -DKXPNG_BUILD_BENCH=OFF -DKXPNG_BUILD_HOSTS=OFF
echo "built $ROOT/build/demo/libkxpng.so and $ROOT/build/demo/pngdib"

cd "$ROOT"
build/demo/pngdib decode samples/sample.png samples/sample.bmp
echo "wrote samples/sample.bmp"
echo
build/demo/pngdib info samples/sample.png
