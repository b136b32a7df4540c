#!/usr/bin/env bash
# CPU that build/headless-install spends over a run that waits to give up a
# file no mirror has, against curl retrying the same archive once a second
# for as long.
# Usage: bench/giveup_bench.sh [--servers N] [--work DIR]   (BUILD_DIR picks another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" headless-install >/dev/null
exec python3 "$root/bench/giveup_bench.py" "${BUILD_DIR:-$root/build}" "$@"
