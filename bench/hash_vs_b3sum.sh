#!/usr/bin/env bash
# Hashing 64 MiB: our BLAKE3 build (in memory, one thread) next to b3sum --num-threads 1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" --target bench_hash >/dev/null
"$build/bench/bench_hash" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c $((64 << 20)) /dev/urandom >"$file"
b3sum --num-threads 1 "$file" >/dev/null  # warm the page cache
start=$(date +%s.%N)
for _ in 1 2 3; do b3sum --num-threads 1 "$file" >/dev/null; done
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "b3sum --num-threads 1: %.2f GiB/s (3 runs of 64 MiB)\n", 3 * 64 / 1024 / (e - s) }' 
