#!/usr/bin/env bash
# CPU that build/headless-install spends while it waits: over a run that
# waits to give up a file no mirror has, against curl retrying the same
# archive once a second for as long; and over 25 s in which every stream
# holds a transfer that never gets an answer while a 404 file's back-off
# has ended (limit 1 s), against curl waiting as long.
# Usage: bench/giveup_bench.sh [--servers N] [--work DIR] [--only give-up|held]
#        (BUILD_DIR picks another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" headless-install >/dev/null
exec python3 "$root/bench/giveup_bench.py" "${BUILD_DIR:-$root/build}" "$@"
