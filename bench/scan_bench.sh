#!/usr/bin/env bash
# Speed of the directory scan: reading a list of 100,000 entries and hashing
# an installed folder of 1 GiB, against md5sum over the same files, in the
# same page-cache state. Prints the best of several runs of each and their
# ratio; the goal is a ratio of at most 1.05.
#
#   bench/scan_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
bin=$build/bench/scan_bench
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 2; }

count=${SCAN_BENCH_FILES:-100000}
bytes=${SCAN_BENCH_BYTES:-1073741824}
runs=${SCAN_BENCH_RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/scan-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
dest=$work/Suite
mkdir "$dest"

echo "writing $count files, $bytes bytes, in $dest"
"$bin" make "$dest" "$count" "$bytes" > "$work/names0"

# The list: every file with its real signature, so the scan finds all of
# them up to date. This first pass of md5sum also warms the page cache.
( cd "$dest" && xargs -0 -a "$work/names0" md5sum ) |
  awk 'BEGIN { print "I"; print "840 version"; print "INSTALLER" }
       { print "FILE 0 0 0 10 11 " $1 " Top/" $2 }' > "$work/directory.txt"
echo "list: $(($(wc -l < "$work/directory.txt") - 3)) entries, $(du -sh "$dest" | cut -f1) on disk"

now() { date +%s.%N; }
best_md5=999999
best_scan=999999
for ((i = 1; i <= runs; i++)); do
  t0=$(now)
  ( cd "$dest" && xargs -0 -a "$work/names0" md5sum > /dev/null )
  t1=$(now)
  "$bin" scan "$work/directory.txt" "$dest/" 2> "$work/scan.out" || { cat "$work/scan.out"; exit 1; }
  t2=$(now)
  m=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  s=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')
  printf 'run %d: md5sum %.3f s, scan %.3f s\n' "$i" "$m" "$s"
  best_md5=$(awk -v a="$m" -v b="$best_md5" 'BEGIN { print (a < b) ? a : b }')
  best_scan=$(awk -v a="$s" -v b="$best_scan" 'BEGIN { print (a < b) ? a : b }')
done
cat "$work/scan.out"
ratio=$(awk -v a="$best_scan" -v b="$best_md5" 'BEGIN { print a / b }')
printf 'best md5sum %.3f s, best scan %.3f s, ratio %.3f (goal <= 1.05)\n' "$best_md5" "$best_scan" "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.05) }'
