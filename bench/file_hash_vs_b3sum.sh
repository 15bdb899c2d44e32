#!/usr/bin/env bash
# A whole file's BLAKE3, as package files are hashed (every core, read by position in
# blocks), next to b3sum (which maps the file and hashes on every core), on a 1 GB and a
# 260 MB file; the one-thread reader the package file used before is shown beside them.
# Each tool runs once to warm the page cache, then three times in turn; a figure is the
# median wall time of three (and of CPU time, user + system), peak memory the largest
# max RSS of three (/usr/bin/time -v).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
for tool in /usr/bin/time b3sum; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: run scripts/setup.sh" >&2
    exit 1
  }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target bench_file_hash >/dev/null
ours="$PWD/$build/bench/bench_file_hash"

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-file-hash-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One timed run: prints "nanoseconds cpu-seconds max-rss-kib"; the digest goes to
# $work/out.txt.
run_once() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt"
  t1=$(date +%s%N)
  echo "$((t1 - t0)) $(awk -F': ' '/(User|System) time/ { cpu += $2 }
    /Maximum resident set size/ { rss = $2 } END { print cpu, rss }' "$work/time.txt")"
}
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
largest() { printf '%s\n' "$@" | sort -n | tail -n 1; }

printf '%-8s %-12s %10s %8s %10s %10s\n' file tool "median s" ratio "cpu s" "peak MiB"
for mb in 1000 260; do
  file="$work/$mb.bin"
  head -c "$((mb * 1000 * 1000))" /dev/urandom >"$file"
  expected=$(b3sum --no-names "$file")
  declare -A times=() cpus=() peaks=()
  tools=(parallel b3sum one-thread)
  declare -A cmd=(
    [parallel]="$ours $file"
    [b3sum]="b3sum --no-names $file"
    [one-thread]="$ours --one-thread $file"
  )
  for t in "${tools[@]}"; do
    # shellcheck disable=SC2086
    run_once ${cmd[$t]} >/dev/null
    [ "$(cat "$work/out.txt")" = "$expected" ] || {
      echo "$t: wrong digest for $file" >&2
      exit 1
    }
  done
  for _ in 1 2 3; do
    for t in "${tools[@]}"; do
      # shellcheck disable=SC2086
      r=$(run_once ${cmd[$t]})
      read -r ns cpu rss <<<"$r"
      times[$t]+="$ns " cpus[$t]+="$cpu " peaks[$t]+="$rss "
    done
  done
  # shellcheck disable=SC2086
  base=$(median ${times[b3sum]})
  for t in "${tools[@]}"; do
    # shellcheck disable=SC2086
    m=$(median ${times[$t]})
    # shellcheck disable=SC2086
    p=$(largest ${peaks[$t]})
    # shellcheck disable=SC2086
    c=$(median ${cpus[$t]})
    awk -v f="$mb MB" -v t="$t" -v m="$m" -v b="$base" -v c="$c" -v p="$p" \
      'BEGIN { printf "%-8s %-12s %10.3f %8.2f %10.2f %10.1f\n", f, t, m / 1e9, m / b, c, p / 1024 }'
  done
  rm -f "$file"
  unset times cpus peaks cmd
done
echo "b3sum maps the file it hashes: its peak counts the mapped pages of the file"
