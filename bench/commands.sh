#!/usr/bin/env bash
# Every vesk-pkg command next to the plain tool that does the same job, on two payloads:
# about 1 GB in about 1,100 files of mixed sizes in 300 folders, and 30,000 files of
# 1-16 KiB in the shape of a node_modules tree: about 2,800 folders 1 to 6 levels deep,
# a few dozen wide ones holding hundreds of files each and most holding one to eight,
# names of one to some fifty characters.
#
#   pack               vs  tar -cf of the payload + sync
#   verify             vs  b3sum of the package file
#   inspect            vs  b3sum of the package file, then tar -tvf of it (hash and list)
#   unpack             vs  tar -xf of the package file (into a fresh directory)
#   sign               vs  a plain replace of a copy of the package file: cp beside it + sync,
#                          mv over it + sync
#   entry              vs  b3sum of the package file
#   publish --dry-run  vs  b3sum of the package file
#   publish (local)    vs  cp of the package file + sync (into a fresh registry)
#
# Each pair runs once to warm the page cache for both tools alike (caches cannot be
# dropped reliably here), then three times in turn; every run starts after a sync and once
# the disk is still, so earlier writeback and freeing do not leak into it. A figure is the median wall time of the three
# runs; peak memory is the largest maximum RSS of the three, from /usr/bin/time -v.
#
# sign replaces the package file it signs, so the old file is freed in the run; the plain
# job replaces its own copy of the package, beside it in the same directory and of the
# same size, so freeing counts on both sides. Re-signing with the key that signed it
# writes the same bytes back, and the plain copy is replaced by the same bytes, so every
# run of either starts from the same two files; the row checks that they are unchanged.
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
SEED = 20261216
rng = random.Random(SEED)
KiB, MiB = 1 << 10, 1 << 20

LETTERS = "abcdefghijklmnopqrstuvwxyz"
COMMON_DIRS = ("lib", "dist", "src", "esm", "cjs", "es", "types", "utils", "internal",
               "helpers", "modules", "locale", "test", "node_modules", "build", "fp")
COMMON_FILES = ("index.js", "package.json", "README.md", "LICENSE", "index.d.ts",
                "index.mjs", "CHANGELOG.md", "index.js.map", ".npmignore")
EXTS = (".js", ".js", ".js", ".d.ts", ".json", ".js.map", ".mjs", ".cjs", ".md", ".ts", "")

def word(rng):
    return "".join(rng.choices(LETTERS, k=rng.choice((1, 2, 3, 4, 5, 5, 6, 6, 7, 8, 10, 12))))

# One to four words joined by hyphens: from one letter to some fifty.
def name(rng):
    parts = rng.choices((1, 2, 3, 4), weights=(5, 3, 2, 1))[0]
    return "-".join(word(rng) for _ in range(parts))

# `base` (before `ext`), made unique among the names in `taken`, which it joins.
def fresh(taken, base, ext=""):
    candidate, k = base + ext, 1
    while candidate in taken:
        candidate, k = f"{base}-{k}{ext}", k + 1
    taken.add(candidate)
    return candidate

# Paths of the mixed payload's files: 30 folders of 10 folders each.
def flat_layout(n_files):
    return [f"d{i % 30:02}/s{i // 30 % 10}/f{i}.bin" for i in range(n_files)]

# Paths of files in a node_modules tree: a folder for every 11 files or so, 1 to 6 levels
# deep, a few dozen wide ones holding most of the files and most holding one to eight.
def node_modules_layout(n_files, rng):
    n_dirs = round(n_files * 2800 / 30000)
    per_depth = [round(n_dirs * w) for w in (0.14, 0.26, 0.26, 0.18, 0.10, 0.06)]
    per_depth[2] += n_dirs - sum(per_depth)
    top = {"path": "", "names": {"bin"}, "kids": 0}
    levels, dirs = [[top]], []
    for count in per_depth:
        parents, level = levels[-1], []
        for _ in range(count):
            # Picking parents by how many folders they hold already makes a few of them wide.
            parent = rng.choices(parents, weights=[d["kids"] + 1 for d in parents])[0]
            parent["kids"] += 1
            if parent is top or parent["path"].endswith("/node_modules") or rng.random() < 0.7:
                base = ("@" if parent is top and rng.random() < 0.1 else "") + name(rng)
            else:
                base = rng.choice(COMMON_DIRS)
            path = parent["path"] + "/" + fresh(parent["names"], base)
            level.append({"path": path, "names": set(), "kids": 0})
        levels.append(level)
        dirs += level
    n_wide, n_medium = max(2, n_dirs // 70), n_dirs // 25
    counts = rng.choices((1, 2, 3, 4, 5, 6, 8), weights=(30, 22, 16, 11, 8, 6, 4), k=n_dirs)
    for i in range(n_wide, n_wide + n_medium):
        counts[i] = rng.randint(10, 60)
    weights = [rng.uniform(0.2, 1.0) ** 2 for _ in range(n_wide)]
    left = n_files - sum(counts[n_wide:])
    for i in range(n_wide):
        counts[i] = int(left * weights[i] / sum(weights))
    counts[0] += n_files - sum(counts)
    rng.shuffle(counts)
    # Files are written folder after folder in the order of a walk, as an install extracts them.
    paths = []
    for d, count in zip(sorted(dirs, key=lambda d: d["path"].split("/")), counts):
        for _ in range(count):
            if rng.random() < 0.15:
                leaf = fresh(d["names"], rng.choice(COMMON_FILES))
            else:
                leaf = fresh(d["names"], name(rng), rng.choice(EXTS))
            paths.append(d["path"][1:] + "/" + leaf)
    return paths

if shape == "mixed":
    n_small, n_medium, n_large = (100, 9, 1) if quick else (1000, 90, 10)
    medium = (256 * KiB, 1 * MiB) if quick else (2 * MiB, 8 * MiB)
    large = (4 * MiB, 6 * MiB) if quick else (40 * MiB, 60 * MiB)
    sizes = [rng.randint(1, 128 * KiB) for _ in range(n_small)]
    sizes += [rng.randint(*medium) for _ in range(n_medium)]
    sizes += [rng.randint(*large) for _ in range(n_large)]
    paths = flat_layout(len(sizes))
else:
    sizes = [rng.randint(1 * KiB, 16 * KiB) for _ in range(2000 if quick else 30000)]
    # A generator of its own leaves the sizes and the bytes of the files as they were.
    paths = node_modules_layout(len(sizes), random.Random(f"{SEED}/tree"))
rng.shuffle(sizes)
chunk = rng.randbytes(32 * MiB)
payload = os.path.join(root, "payload")
made = set()
for i, (size, path) in enumerate(zip(sizes, paths)):
    d = os.path.dirname(os.path.join(payload, path))
    if d not in made:
        os.makedirs(d, exist_ok=True)
        made.add(d)
    with open(os.path.join(payload, path), "wb") as f:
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

# wanted COMMAND: whether ONLY leaves the row of that command in.
wanted() {
  [ -z "${ONLY:-}" ] && return 0
  local short=${1#publish }
  short=${short//[()-]/}
  [ "$short" = "dryrun" ] && short=dry-run
  case " $ONLY " in *" $short "*) return 0 ;; *) return 1 ;; esac
}

# bench COMMAND PAYLOAD TARGET OURS... -- PLAIN...: one table row.
bench() {
  local name=$1 label=$2 target=$3
  shift 3
  wanted "$name" || return 0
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

# bench_sign PAYLOAD FILE: the sign row, with the plain copy of FILE beside it.
bench_sign() {
  local name=$1 file=$2
  local copy
  copy="$(dirname "$file")/plain.zpak"
  cp "$file" "$copy"
  local before
  before=$(b3sum --no-names "$file")
  bench sign "$name" 1.2 "$pkg" sign --identity "$work/id.json" "$file" -- \
    sh -c 'cp "$1" "$1.new" && sync && mv "$1.new" "$1" && sync' sh "$copy"
  local after
  for after in "$file" "$copy"; do
    [ "$(b3sum --no-names "$after")" = "$before" ] || {
      echo "sign: $after no longer holds the package it started from" >&2
      exit 1
    }
  done
  rm -f "$copy"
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
  bench inspect "$name" 1.0 "$pkg" inspect "$file" -- \
    sh -c 'b3sum "$1" && tar -tvf "$1"' sh "$file"
  bench unpack "$name" 1.0 "$pkg" unpack --dest "$s/dest" "$file" -- \
    sh -c 'mkdir "$1" && tar -xf "$2" -C "$1"' sh "$s/dest" "$file"
  if wanted sign; then bench_sign "$name" "$file"; fi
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
