#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh TARGET [SECONDS]
# Targets: every packaging/*/fuzz/*.cpp, named after the file.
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
cmake --build "$build" --target "$target"
corpus="$build/corpus/$target"
mkdir -p "$corpus"
if [ "$target" = package_file_fuzz ] && [ -z "$(ls -A "$corpus")" ]; then
  # Seeds: the example packed with the key the target signs with (every secret byte 7).
  cmake --build "$build" --target vesk-pkg
  identity="$build/fuzzing-identity.json"
  printf '{\n  "secret_key_hex": "%s"\n}\n' "$(printf '07%.0s' $(seq 32))" >"$identity"
  "$build/packaging/pkg-cli/vesk-pkg" pack --manifest examples/hello/manifest.toml \
    --payload examples/hello/payload --identity "$identity" -o "$corpus/hello.zpak"
fi
bin=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
"$bin" -max_total_time="$seconds" -max_len=65536 "$corpus"
