#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, window and
# end-to-end) under a private Xvfb. Arguments are passed on to ctest,
# e.g. ./test.sh -R Md5 or ./test.sh -L foundation.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh
. scripts/xvfb.sh
start_xvfb
cd "${BUILD_DIR:-$root/build}"
ctest --no-tests=error --output-on-failure -j "$(nproc)" "$@"
