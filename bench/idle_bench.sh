#!/usr/bin/env bash
# CPU used by 10 s of idle frames under a private Xvfb (software GL), against
# the same loop at full speed. Run on demand: bench/idle_bench.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build.sh >/dev/null
. scripts/xvfb.sh
start_xvfb
"${BUILD_DIR:-$root/build}/bench/idle_bench"
