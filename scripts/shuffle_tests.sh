#!/usr/bin/env bash
# Runs every test program (build/tests/*_tests, or those named with -p)
# shuffled and three times over, once per seed (default: 1 2 3), under a
# private Xvfb as ./test.sh does: a test that passes only after, or only
# without, some other test fails here. The programs run side by side; each
# run's output is kept in build/shuffle/; a run that takes longer than
# $SHUFFLE_TIMEOUT seconds (default 900) counts as failed.
#   scripts/shuffle_tests.sh [-p PROGRAM]... [SEED...]
# Builds nothing: run ./test.sh or scripts/build.sh first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    -p) programs+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
if [ ${#programs[@]} -eq 0 ]; then
  for p in "$build"/tests/*_tests; do programs+=("$(basename "$p")"); done
fi
. "$root/scripts/xvfb.sh"
start_xvfb
out="$build/shuffle"
rm -rf "$out"
mkdir -p "$out"
cd "$build/tests"
failed=0
for seed in "${seeds[@]}"; do
  pids=()
  for p in "${programs[@]}"; do
    timeout -k 10 "${SHUFFLE_TIMEOUT:-900}" \
      ./"$p" --gtest_shuffle --gtest_repeat=3 --gtest_random_seed="$seed" \
      >"$out/$p.$seed.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!programs[@]}"; do
    p=${programs[$i]}
    if wait "${pids[$i]}"; then
      echo "passed: $p, seed $seed"
    else
      failed=1
      echo "FAILED: $p, seed $seed ($out/$p.$seed.log):"
      grep '^\[  FAILED  \] [A-Za-z_0-9./]* ([0-9]* ms)' "$out/$p.$seed.log" | sed 's/ (.*//' | sort -u || true
    fi
  done
done
exit $failed
