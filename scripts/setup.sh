#!/usr/bin/env bash
# Installs every system package the build, the tests and the benchmarks need.
# Idempotent: apt-get skips what is already installed.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config git
  libsodium-dev librust-blake3-dev b3sum libfmt-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libasio-dev libcurl4-gnutls-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography tar libarchive-tools coreutils curl openssl time iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
