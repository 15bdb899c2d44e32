#!/usr/bin/env bash
# A 256 MiB blob over loopback: our QUIC blob endpoint and fetch client (TLS 1.3,
# BLAKE3 checked) next to curl fetching the same file from python3 -m http.server.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
mib=${MIB:-256}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" --target bench_blob_fetch >/dev/null
dir=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
head -c $((mib << 20)) /dev/urandom >"$dir/blob"
"$build/bench/bench_blob_fetch" "$mib" 3 "$dir/blob" | tee "$dir/quic.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
for _ in 1 2 3; do
  curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "http://127.0.0.1:$port/blob" |
    awk '{ printf "curl from python3 -m http.server: %d MiB in %.3f s = %.1f MB/s (plain HTTP)\n", $1 / 1048576, $2, $1 / 1e6 / $2 }' |
    tee -a "$dir/curl.txt"
done
# The middle of three runs each, and their ratio.
median() { grep -o '= [0-9.]* MB/s' "$1" | awk '{ print $2 }' | sort -g | sed -n 2p; }
quic=$(median "$dir/quic.txt")
curl=$(median "$dir/curl.txt")
awk -v q="$quic" -v c="$curl" 'BEGIN { printf "median: QUIC %.1f MB/s, curl %.1f MB/s, ratio %.2f\n", q, c, q / c }'
