#!/usr/bin/env bash
# The main job of vesk-pkg on the example application in examples/hello: make a
# publisher identity, pack and sign the payload, verify it against that key, inspect it,
# unpack it and run the unpacked program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
build=${VESK_EXAMPLE_BUILD_DIR:-build-release}
echo "building vesk-pkg (Release) in $build; compiler output goes to $build/example-build.log"
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF &&
  cmake --build "$build" --target vesk-pkg; } >"$build/example-build.log" 2>&1; then
  tail -n 40 "$build/example-build.log" >&2
  exit 1
fi
pkg="$root/$build/packaging/pkg-cli/vesk-pkg"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }

step "keygen: a new publisher identity (the secret stays in the file, mode 0600)"
key=$("$pkg" keygen --out "$work/identity.json")
echo "public key: $key"
stat -c 'identity file mode: %a' "$work/identity.json"

step "pack: payload + manifest into a signed package"
"$pkg" pack --manifest examples/hello/manifest.toml --payload examples/hello/payload \
  --identity "$work/identity.json" -o "$work/hello.zpak"

step "verify: with the publisher key as the trusted key"
"$pkg" verify --trusted-key "$key" "$work/hello.zpak"

step "inspect: what the package holds"
"$pkg" inspect "$work/hello.zpak"

step "unpack: payload and manifest copy"
"$pkg" unpack --dest "$work/unpacked" "$work/hello.zpak"
if [ -x "$work/unpacked/bin/hello" ]; then
  echo "bin/hello is executable"
else
  echo "bin/hello lost its execute bits" >&2
  exit 1
fi

step "run the unpacked program"
"$work/unpacked/bin/hello"

step "publish --dry-run: the signed index entry, touching no registry"
"$pkg" publish --registry "$work/registry" --identity "$work/identity.json" --dry-run "$work/hello.zpak"

step "publish into a local registry: index.json and the blob store"
"$pkg" publish --registry "file://$work/registry" --identity "$work/identity.json" "$work/hello.zpak"
ls "$work/registry"

step "entry: the signed registry entry for a static registry"
"$pkg" entry --url "https://downloads.example/hello.zpak" --identity "$work/identity.json" "$work/hello.zpak"
