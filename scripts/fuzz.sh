#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh TARGET [SECONDS]
# Targets: every fuzz/*.cpp under packaging/, named after the file.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
bash scripts/setup.sh
if ! command -v clang++-16 >/dev/null || ! dpkg-query -W libclang-rt-16-dev >/dev/null 2>&1; then
  [ "$(id -u)" -eq 0 ] || { echo "run as root to install clang" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-16 libclang-rt-16-dev
fi
build=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF
cmake --build "$build" --target "$target" "${target}_seeds"
# New inputs go into the corpus; the seeds (the target's fuzz/seeds/TARGET/ and what the
# build makes for it, as the test command runs them) are read as well.
corpus="$build/corpus/$target"
mkdir -p "$corpus"
bin=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
"$bin" -max_total_time="$seconds" -max_len=65536 "$corpus" "$build/fuzz-seeds/$target"
