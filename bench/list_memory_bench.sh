#!/usr/bin/env bash
# Peak resident memory of reading a directory list with the most FILE lines
# a list may have (1,000,000), compared with an empty installation folder
# as a first installation does. The figure must stay below 256 MB. Also
# prints the figure for the worst lists within the unpacked-size cap, for
# the record (paths close to their 499 characters, a folder for each file).
#
#   bench/list_memory_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
bin=$build/bench/list_memory_bench
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 2; }

count=${LIST_BENCH_LINES:-1000000}
limit_kb=$((256 * 1000 * 1000 / 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/list-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/dest"

status=0
for shape in realistic long-path long-folders; do
  "$bin" make "$work/directory.txt" "$count" "$shape"
  size=$(stat -c %s "$work/directory.txt")
  out=$("$bin" read "$work/directory.txt" "$work/dest/")
  echo "$shape: $count FILE lines, $((size / 1000000)) MB: $out"
  if [ "$shape" = realistic ]; then
    peak=$(sed -n 's/.*peak resident \([0-9]*\) KiB.*/\1/p' <<< "$out")
    if [ "$peak" -ge "$limit_kb" ]; then
      echo "realistic list: peak $peak KiB is not below 256 MB" >&2
      status=1
    fi
  fi
done
exit $status
