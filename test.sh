#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, window and
# end-to-end) under a private Xvfb. Arguments are passed on to ctest,
# e.g. ./test.sh -R Md5 or ./test.sh -L foundation.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh
build=${BUILD_DIR:-$root/build}
# The tests, and every program they start, run with a home folder and a
# temporary folder of their own in the build folder, made afresh for each
# run: nothing they do reaches the user's home folder, preferences or /tmp.
# (Each test program also makes folders of its own below test-env/.)
rm -rf "$build/test-env"
mkdir -p "$build/test-env/home" "$build/test-env/tmp"
export HOME="$build/test-env/home" TMPDIR="$build/test-env/tmp"
. scripts/xvfb.sh
start_xvfb
cd "$build"
ctest --no-tests=error --output-on-failure -j "$(nproc)" "$@"
