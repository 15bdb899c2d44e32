#!/usr/bin/env bash
# Every vesk-pkg command next to the plain tool that does the same job, on two payloads:
# about 1 GB in about 1,100 files of mixed sizes, and 30,000 files of 1-16 KiB.
#
#   pack               vs  tar -cf of the payload + sync
#   verify             vs  b3sum of the package file
#   inspect            vs  tar -tvf of the package file
#   unpack             vs  tar -xf of the package file (into a fresh directory)
#   sign               vs  cp of the package file + sync
#   entry              vs  b3sum of the package file
#   publish --dry-run  vs  b3sum of the package file
#   publish (local)    vs  cp of the package file + sync (into a fresh registry)
#
# Each pair runs once to warm the page cache for both tools alike (caches cannot be
# dropped reliably here), then three times in turn; every run starts after a sync and once
# the disk is still, so earlier writeback and freeing do not leak into it. A figure is the median wall time of the three
# runs; peak memory is the largest maximum RSS of the three, from /usr/bin/time -v.
#
# VESK_PKG=/path/to/vesk-pkg measures that binary instead of building one (Release, in
# BUILD_DIR, default build-bench). QUICK=1 (or the argument "quick") uses small payloads
# for a smoke run of the script itself. ONLY="verify sign" runs those commands alone (names
# as in the table, "dry-run" and "local" for the publishes); PAYLOADS="small" runs one
# payload.
# The sh -c programs below take their paths as arguments, so single quotes are meant.
# shellcheck disable=SC2016
set -euo pipefail
cd "$(dirname "$0")/.."

quick=${QUICK:-0}
case "${1:-}" in
quick | --quick) quick=1 ;;
"") ;;
*)
  echo "usage: $0 [quick]" >&2
  exit 2
  ;;
esac

for tool in /usr/bin/time b3sum tar python3; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: run scripts/setup.sh" >&2
    exit 1
  }
done

if [ -n "${VESK_PKG:-}" ]; then
  pkg=$(realpath "$VESK_PKG")
else
  build=${BUILD_DIR:-build-bench}
  mkdir -p "$build"
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF &&
    cmake --build "$build" -j4 --target vesk-pkg; } >"$build/commands-bench-build.log" 2>&1; then
    tail -n 40 "$build/commands-bench-build.log" >&2
    exit 1
  fi
  pkg="$PWD/$build/packaging/pkg-cli/vesk-pkg"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-commands-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Writes a payload directory and its manifest.toml beside it, the same bytes on every run.
generate() {  # generate DIR mixed|small QUICK
  python3 - "$@" <<'PY'
import os, random, sys
root, shape, quick = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
rng = random.Random(20261216)
KiB, MiB = 1 << 10, 1 << 20
if shape == "mixed":
    n_small, n_medium, n_large = (100, 9, 1) if quick else (1000, 90, 10)
    medium = (256 * KiB, 1 * MiB) if quick else (2 * MiB, 8 * MiB)
    large = (4 * MiB, 6 * MiB) if quick else (40 * MiB, 60 * MiB)
    sizes = [rng.randint(1, 128 * KiB) for _ in range(n_small)]
    sizes += [rng.randint(*medium) for _ in range(n_medium)]
    sizes += [rng.randint(*large) for _ in range(n_large)]
else:
    sizes = [rng.randint(1 * KiB, 16 * KiB) for _ in range(2000 if quick else 30000)]
rng.shuffle(sizes)
chunk = rng.randbytes(32 * MiB)
payload = os.path.join(root, "payload")
made = set()
for i, size in enumerate(sizes):
    d = os.path.join(payload, f"d{i % 30:02}", f"s{i // 30 % 10}")
    if d not in made:
        os.makedirs(d, exist_ok=True)
        made.add(d)
    with open(os.path.join(d, f"f{i}.bin"), "wb") as f:
        # The index in front keeps every file distinct, so none share a blob.
        head = f"{i}\n".encode()[:size]
        f.write(head)
        left = size - len(head)
        start = rng.randrange(0, len(chunk))
        while left:
            n = min(left, len(chunk) - start)
            f.write(chunk[start:start + n])
            left -= n
            start = 0
os.makedirs(os.path.join(payload, "bin"))
with open(os.path.join(payload, "bin", "app"), "w") as f:
    f.write("#!/bin/sh\necho bench\n")
os.chmod(os.path.join(payload, "bin", "app"), 0o755)
with open(os.path.join(root, "manifest.toml"), "w") as f:
    f.write(f"""[package]
id = "org.example.bench.{shape}"
name = "Bench"
category = "utility"
version = "1.0.0"
kind = "service"

[publisher]
identity = "ed25519:0000000000000000000000000000000000000000000000000000000000000000"

[sandbox]
namespaces = ["user", "pid"]
seccomp = "default"
landlock = "strict"

[sandbox.net]
mode = "off"
hosts = []

[entrypoint]
bin = "bin/app"
type = "cli"
""")
total = sum(sizes)
print(f"{shape} payload: {len(sizes) + 1} files, {total / 1e6:.0f} MB")
PY
}

# The block device under the work directory, as /proc/diskstats names it.
disk=$(basename "$(findmnt -no SOURCE --target "$work")")

# Waits until the disk has been still for a tenth of a second: a file replaced or removed
# by the run before (sign, the scratch directory) may have its blocks freed, and on a file
# system mounted with discard that goes on after the process ends. Ten seconds at most.
settle() {
  local last="" now
  for _ in $(seq 100); do
    now=$(awk -v d="$disk" '$3 == d { print $4, $8, $12, $15 }' /proc/diskstats)
    [ -n "$now" ] && [ "$now" = "$last" ] && return
    last=$now
    sleep 0.1
  done
}

# One timed run, after a sync and with the disk still: prints "nanoseconds max-rss-kib".
# Output directories of the runs live in $work/scratch, emptied before each run outside
# the timing.
run_once() {
  rm -rf "$work/scratch"
  mkdir "$work/scratch"
  sync
  settle
  local t0 t1
  t0=$(date +%s%N)
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt"; then
    echo "failed: $*" >&2
    cat "$work/stderr.txt" "$work/time.txt" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  echo "$((t1 - t0)) $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")"
}

median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
largest() { printf '%s\n' "$@" | sort -n | tail -n 1; }

# bench COMMAND PAYLOAD TARGET OURS... -- PLAIN...: one table row.
bench() {
  local name=$1 label=$2 target=$3
  shift 3
  if [ -n "${ONLY:-}" ]; then
    local short=${name#publish }
    short=${short//[()-]/}
    [ "$short" = "dryrun" ] && short=dry-run
    case " $ONLY " in *" $short "*) ;; *) return 0 ;; esac
  fi
  local ours=() plain=()
  while [ "$1" != "--" ]; do
    ours+=("$1")
    shift
  done
  shift
  plain=("$@")

  run_once "${ours[@]}" >/dev/null
  run_once "${plain[@]}" >/dev/null
  local ot=() om=() pt=() pm=() r
  for _ in 1 2 3; do
    r=$(run_once "${ours[@]}")
    ot+=("${r% *}") om+=("${r#* }")
    r=$(run_once "${plain[@]}")
    pt+=("${r% *}") pm+=("${r#* }")
  done
  awk -v name="$name" -v label="$label" -v target="$target" \
    -v o="$(median "${ot[@]}")" -v p="$(median "${pt[@]}")" \
    -v om="$(largest "${om[@]}")" -v pm="$(largest "${pm[@]}")" 'BEGIN {
      ratio = o / p
      ok = (ratio <= target && om / 1024 <= 64) ? "yes" : "no"
      printf "| %s | %s | %.3f | %.3f | %.2f | %.0f | %.0f | <= %.1f | %s |\n",
        name, label, o / 1e9, p / 1e9, ratio, om / 1024, pm / 1024, target, ok
    }'
}

# All eight rows for one payload in $work/NAME.
bench_payload() {
  local name=$1 dir="$work/$1"
  local file="$dir/bench.zpak" s="$work/scratch"
  "$pkg" pack --manifest "$dir/manifest.toml" --payload "$dir/payload" \
    --identity "$work/id.json" -o "$file" 2>"$work/stderr.txt" || {
    cat "$work/stderr.txt" >&2
    exit 1
  }
  bench pack "$name" 1.2 \
    "$pkg" pack --manifest "$dir/manifest.toml" --payload "$dir/payload" \
    --identity "$work/id.json" -o "$s/out.zpak" -- \
    sh -c 'tar -cf "$1" -C "$2" . && sync' sh "$s/out.tar" "$dir/payload"
  bench verify "$name" 1.0 "$pkg" verify --trusted-key "$key" "$file" -- b3sum "$file"
  bench inspect "$name" 2.0 "$pkg" inspect "$file" -- tar -tvf "$file"
  bench unpack "$name" 1.0 "$pkg" unpack --dest "$s/dest" "$file" -- \
    sh -c 'mkdir "$1" && tar -xf "$2" -C "$1"' sh "$s/dest" "$file"
  # Re-signing with the key that signed it writes the same bytes back.
  bench sign "$name" 1.2 "$pkg" sign --identity "$work/id.json" "$file" -- \
    sh -c 'cp "$1" "$2" && sync' sh "$file" "$s/copy.zpak"
  bench entry "$name" 1.0 "$pkg" entry --url https://downloads.example/bench.zpak \
    --identity "$work/id.json" "$file" -- b3sum "$file"
  bench "publish --dry-run" "$name" 1.0 "$pkg" publish --registry "$s/registry" \
    --identity "$work/id.json" --dry-run "$file" -- b3sum "$file"
  bench "publish (local)" "$name" 1.5 "$pkg" publish --registry "$s/registry" \
    --identity "$work/id.json" "$file" -- \
    sh -c 'cp "$1" "$2" && sync' sh "$file" "$s/copy.zpak"
  rm -rf "$dir"
}

key=$("$pkg" keygen --out "$work/id.json" 2>/dev/null)
payloads=${PAYLOADS:-mixed small}
for shape in $payloads; do
  generate "$work/$shape" "$shape" "$quick"
done
echo "vesk-pkg: $pkg"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "times: median of three runs, warm page cache; peak memory: largest max RSS of three"
echo "targets: the ratio in the target column, and peak memory <= 64 MiB"
echo "b3sum maps the file it hashes: its peak counts the mapped pages of the file"
echo
echo "| command | payload | ours (s) | plain (s) | ratio | our peak (MiB) | plain peak (MiB) | target | met |"
echo "|---|---|---|---|---|---|---|---|---|"
for shape in $payloads; do
  bench_payload "$shape"
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
