#!/usr/bin/env bash
# Zip extraction: zip_to_file over 500 archives (at least 200 MB of deflated
# data) against one "unzip -o -q" process over the same archives into
# another folder. Prints both times and the ratio (limit 1.0), then the peak
# memory of extracting one archive that holds a 1 GiB file (limit 64 MB).
# Usage: bench/zip_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/zip_bench
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
command -v unzip > /dev/null || { echo "unzip is missing" >&2; exit 1; }

data=$(mktemp -d /tmp/velkaro-zip-bench.XXXXXX)
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/src" "$data/zips" "$data/ours" "$data/peer"

# 500 files: most small, some of a few megabytes, a few large; three in four
# are base64 text of random bytes (deflates to about 3/4), one in four is
# number text (deflates far better).
for ((i = 0; i < 500; i++)); do
  if ((i % 50 == 0)); then kb=12288
  elif ((i % 5 == 0)); then kb=2048
  else kb=96
  fi
  f=$data/src/file$i.txt
  if ((i % 4 == 3)); then
    { seq $((i * 1000)) 100000000 2> /dev/null || true; } | head -c $((kb * 1024)) > "$f"
  else
    head -c $((kb * 768)) /dev/urandom | base64 -w 76 > "$f"
  fi
done
"$bench" pack "$data/zips" "$data"/src/*
rm -rf "$data/src"
packed=$(du -cb "$data"/zips/*.zip | tail -1 | cut -f1)
echo "data: $(ls "$data/zips" | wc -l) archives, $packed bytes deflated"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
run_peer() {
  rm -rf "$data/peer"; mkdir "$data/peer"; sync
  local t0; t0=$(now)
  unzip -o -q "$data/zips/*.zip" -d "$data/peer" > /dev/null 2> "$data/unzip.err"
  calc "$(now) - $t0"
  grep -v "archives were successfully processed" "$data/unzip.err" | grep . >&2 || true
}
run_ours() {
  rm -rf "$data/ours"; mkdir "$data/ours"; sync
  "$bench" unpack "$data/ours" "$data"/zips/*.zip
}

run_peer > /dev/null
run_ours > /dev/null
diff -r "$data/peer" "$data/ours" > /dev/null || { echo "extracted trees differ" >&2; exit 1; }

best_peer=999999; best_ours=999999
for round in 1 2 3; do
  p=$(run_peer); o=$(run_ours)
  best_peer=$(calc "($p < $best_peer) ? $p : $best_peer")
  best_ours=$(calc "($o < $best_ours) ? $o : $best_ours")
  printf 'round %d: unzip %.3f s, zip_to_file %.3f s\n' "$round" "$p" "$o"
done
printf 'best: unzip %.3f s, zip_to_file %.3f s\n' "$best_peer" "$best_ours"
printf 'ratio zip_to_file / unzip: %.3f (limit 1.0)\n' "$(calc "$best_ours / $best_peer")"

# Peak memory while extracting one archive that holds a 1 GiB file.
rm -rf "$data/zips" "$data/ours" "$data/peer"
mkdir -p "$data/big" "$data/bigout"
head -c $((1024 * 1024 * 1024)) /dev/zero > "$data/big/one-gib.bin"
"$bench" pack "$data/big" "$data/big/one-gib.bin"
rm -f "$data/big/one-gib.bin"
"$bench" peak "$data/bigout" "$data/big/one-gib.bin.zip"
