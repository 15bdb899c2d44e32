#!/usr/bin/env bash
# Packing and verification of a ~512 MiB payload in ~1,000 files of mixed sizes, next to
# GNU tar packing the same payload and b3sum (all threads) hashing the tar file.
# Each figure is the best wall time of three runs with a warm page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build "$build" --target vesk-pkg >/dev/null
pkg="$build/packaging/pkg-cli/vesk-pkg"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload="$work/payload"

python3 - "$payload" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(42)
# 900 small files, 90 medium, 10 large: about 512 MiB in all.
sizes = [rng.randint(1, 64 << 10) for _ in range(900)]
sizes += [rng.randint(1 << 20, 4 << 20) for _ in range(90)]
sizes += [rng.randint(24 << 20, 28 << 20) for _ in range(10)]
chunk = os.urandom(32 << 20)
for i, size in enumerate(sizes):
    path = os.path.join(root, f"d{i % 23}", f"s{i % 5}", f"f{i}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        start = rng.randrange(0, len(chunk) - (size % len(chunk)) + 1)
        left = size
        while left:
            n = min(left, len(chunk) - start)
            f.write(chunk[start:start + n])
            left -= n
            start = 0
total = sum(sizes)
print(f"payload: {len(sizes)} files, {total / (1 << 20):.0f} MiB")
PY

cat >"$work/manifest.toml" <<'TOML'
[package]
id = "org.example.bench"
version = "1.0.0"
kind = "service"

[publisher]
identity = "ed25519:0000000000000000000000000000000000000000000000000000000000000000"

[sandbox]
namespaces = ["user"]
seccomp = "default"
landlock = "strict"

[sandbox.net]
mode = "off"
hosts = []
TOML

"$pkg" keygen --out "$work/id.json" >"$work/key.hex"

best() {  # best wall time in seconds of three runs of a command
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

tar -cf "$work/warm.tar" -C "$work" payload && rm "$work/warm.tar"
t_pack=$(best "$pkg" pack --manifest "$work/manifest.toml" --payload "$payload" \
  --identity "$work/id.json" --output "$work/out.zpak")
t_tar=$(best tar -cf "$work/OUT.tar" -C "$work" payload)
t_verify=$(best "$pkg" verify "$work/out.zpak")
t_b3sum=$(best b3sum "$work/OUT.tar")

printf 'pack   %6ss   tar -cf   %6ss   ratio %s (target <= 1.2)\n' "$t_pack" "$t_tar" \
  "$(awk -v a="$t_pack" -v b="$t_tar" 'BEGIN { printf "%.2f", a / b }')"
printf 'verify %6ss   b3sum     %6ss   ratio %s (target <= 1.5)\n' "$t_verify" "$t_b3sum" \
  "$(awk -v a="$t_verify" -v b="$t_b3sum" 'BEGIN { printf "%.2f", a / b }')"
