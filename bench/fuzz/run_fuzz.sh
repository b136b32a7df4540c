#!/usr/bin/env bash
# Builds the PNG and BMP reader fuzz targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# bounded time (FUZZ_SECONDS, 60 by default). Not part of ./test.sh.
# Usage: bench/fuzz/run_fuzz.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
work=${FUZZ_DIR:-$root/build-fuzz}

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$work/lib" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $flags" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $flags" >/dev/null
cmake --build "$work/lib" --target velkaro -j "$(nproc)" >/dev/null

python3 "$root/bench/fuzz/make_seeds.py" "$work/seeds/png" "$work/seeds/bmp"
status=0
for target in png_reader bmp_reader; do
  bin="$work/${target}_fuzz"
  clang++ -std=c++17 -fsanitize=fuzzer $flags -I"$root/src" -I"$root" \
    "$root/bench/fuzz/${target}_fuzz.cpp" "$work/lib/libvelkaro.a" \
    $(pkg-config --libs libpng minizip zlib x11 gl glu) -lpthread -o "$bin"
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/crashes/$target"
  kind=${target%_reader}
  log="$work/${target}.log"
  set +e
  "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/$target/" "$corpus" "$work/seeds/$kind" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  crashes=$(find "$work/crashes/$target" -type f | wc -l)
  echo "$target: ${seconds}s, runs $runs, crashes $crashes, exit $rc (log $log)"
  [ "$rc" -eq 0 ] && [ "$crashes" -eq 0 ] || status=1
done
exit $status
