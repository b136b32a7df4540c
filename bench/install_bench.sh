#!/usr/bin/env bash
# Whole installations by build/headless-install from nginx on loopback,
# against curl --parallel --parallel-max 4 plus one unzip over the same
# archives (200 x 1 MB and 5,000 x 4 KB; ratio limit 1.0), an update of
# 5,000 x 4 KB files that replaces half of them (reported against curl and
# unzip of the archives it needs), and the peak anonymous memory of
# installing one 1 GiB file (limit 64 MB).
# Usage: bench/install_bench.sh [--runs N] [--work DIR] [--only many-1mb|many-4kb|update-4kb|one-1gib]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
exec python3 "$root/bench/install_bench.py" "${BUILD_DIR:-$root/build}" "$@"
