#!/usr/bin/env bash
# MD5 signatures of a folder of files (at least 1 GiB, sizes from 1 KiB to
# 256 MiB): calc_file_md5 against md5sum over the same files, both with the
# files in the page cache. Prints both times and the ratio (limit 1.05).
# "--big" also signs a sparse file of 4 GiB + 5 bytes and compares it.
# Usage: bench/md5_bench.sh [build folder] [--big]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
big=0
for a in "$@"; do
  case $a in
    --big) big=1 ;;
    *) build=$a ;;
  esac
done
bench=$build/bench/md5_bench
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }

data=$(mktemp -d /tmp/velkaro-md5-bench.XXXXXX)
trap 'rm -rf "$data"' EXIT

make_files() {  # count size-in-KiB
  local i
  for ((i = 0; i < $1; i++)); do
    head -c $(($2 * 1024)) /dev/urandom > "$data/f$2k-$i"
  done
}
make_files 3 262144
make_files 1 131072
make_files 2 65536
make_files 4 16384
make_files 32 1024
make_files 64 64
make_files 100 4
make_files 256 1
total=$(du -cb "$data"/* | tail -1 | cut -f1)
count=$(ls "$data" | wc -l)
echo "data: $count files, $total bytes"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
run_md5sum() { local t0; t0=$(now); md5sum "$data"/* > "$data.md5sum"; calc "$(now) - $t0"; }
run_ours() { "$bench" -o "$data.ours" "$data"/*; }

# Warm the cache and check the signatures once.
run_md5sum > /dev/null
run_ours > /dev/null
if ! cmp -s "$data.md5sum" "$data.ours"; then
  echo "signatures differ from md5sum" >&2
  rm -f "$data.md5sum" "$data.ours"
  exit 1
fi

best_peer=999999; best_ours=999999
for round in 1 2 3; do
  p=$(run_md5sum); o=$(run_ours)
  best_peer=$(calc "($p < $best_peer) ? $p : $best_peer")
  best_ours=$(calc "($o < $best_ours) ? $o : $best_ours")
  printf 'round %d: md5sum %.3f s, calc_file_md5 %.3f s\n' "$round" "$p" "$o"
done
rm -f "$data.md5sum" "$data.ours"
printf 'best: md5sum %.3f s (%.0f MB/s), calc_file_md5 %.3f s (%.0f MB/s)\n' \
  "$best_peer" "$(calc "$total / $best_peer / 1000000")" \
  "$best_ours" "$(calc "$total / $best_ours / 1000000")"
printf 'ratio calc_file_md5 / md5sum: %.3f (limit 1.05)\n' "$(calc "$best_ours / $best_peer")"

if [ "$big" = 1 ]; then
  rm -f "$data"/*
  truncate -s $((4 * 1024 * 1024 * 1024 + 5)) "$data/big"
  printf 'xyz' | dd of="$data/big" bs=1 seek=$((4 * 1024 * 1024 * 1024 + 1)) conv=notrunc status=none
  "$bench" -o "$data.ours" "$data/big" > /dev/null
  md5sum "$data/big" > "$data.md5sum"
  if cmp -s "$data.md5sum" "$data.ours"; then echo "4 GiB + 5 bytes: same signature as md5sum"; else echo "4 GiB + 5 bytes: signatures DIFFER" >&2; exit 1; fi
  rm -f "$data.md5sum" "$data.ours"
fi
