#!/usr/bin/env bash
# Download speed of the HTTP client against curl, both fetching from nginx
# on loopback: one slot on a 512 MB file against `curl -s -o`, and four
# slots at once on four 128 MB files against
# `curl --parallel --parallel-max 4`. Each run is repeated (best of
# $BENCH_RUNS, default 3) and the throughput ratio client/curl must be at
# least 0.8. Files go to $BENCH_DIR (default: a new folder under /var/tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${BENCH_RUNS:-3}
"$root/scripts/build.sh" >/dev/null
bin="$build/bench/http_bench"

work=${BENCH_DIR:-$(mktemp -d /var/tmp/velkaro-http-bench-XXXXXX)}
mkdir -p "$work/www" "$work/out"
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  [ -n "${BENCH_DIR:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

make_file() {  # name, megabytes
  [ -f "$work/www/$1" ] && [ "$(stat -c %s "$work/www/$1")" -eq $(($2 * 1048576)) ] && return
  head -c $(($2 * 1048576)) /dev/urandom >"$work/www/$1"
}
make_file big.bin 512
for i in 1 2 3 4; do make_file "part$i.bin" 128; done
cat "$work"/www/*.bin >/dev/null  # into the page cache

bash "$root/tests/e2e/nginx.sh" "$work/nginx" "$work/www" >"$work/port" 2>"$work/nginx.err" &
nginx_pid=$!
for _ in $(seq 100); do
  port=$(head -1 "$work/port" 2>/dev/null || true)
  [ -n "$port" ] && curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
[ -n "${port:-}" ] || { echo "nginx did not start" >&2; cat "$work/nginx.err" >&2; exit 1; }

now() { date +%s.%N; }
best() {  # command...: best wall time of $runs runs, output folder emptied first
  local b="" t0 t1 t
  for _ in $(seq "$runs"); do
    rm -f "$work"/out/*
    t0=$(now); "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }; t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}
check() {  # name...: the downloaded files equal the served ones
  for f in "$@"; do cmp -s "$work/www/$f" "$work/out/$f" || { echo "$f differs" >&2; exit 1; }; done
}

url="http://127.0.0.1:$port"
c1=$(best curl -s -o "$work/out/big.bin" "$url/big.bin"); check big.bin
h1=$(best "$bin" "$port" "$work/out" /big.bin); check big.bin
c4=$(best curl -s --parallel --parallel-max 4 \
  -o "$work/out/part1.bin" "$url/part1.bin" -o "$work/out/part2.bin" "$url/part2.bin" \
  -o "$work/out/part3.bin" "$url/part3.bin" -o "$work/out/part4.bin" "$url/part4.bin")
check part1.bin part2.bin part3.bin part4.bin
h4=$(best "$bin" "$port" "$work/out" /part1.bin /part2.bin /part3.bin /part4.bin)
check part1.bin part2.bin part3.bin part4.bin

status=0
report() {  # label, client seconds, curl seconds
  awk -v l="$1" -v h="$2" -v c="$3" 'BEGIN {
    printf "%-28s client %6.3f s (%7.1f MB/s)  curl %6.3f s (%7.1f MB/s)  ratio %.2f\n",
           l, h, 512 / h, c, 512 / c, c / h }'
  awk -v h="$2" -v c="$3" 'BEGIN { exit !(c / h >= 0.8) }' || status=1
}
report "one slot, 512 MB" "$h1" "$c1"
report "four slots, 4 x 128 MB" "$h4" "$c4"
[ $status -eq 0 ] && echo "PASS (ratio >= 0.8)" || echo "FAIL (ratio below 0.8)"
exit $status
