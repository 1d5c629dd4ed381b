#!/usr/bin/env bash
# Unpacking speed and memory against xz/zstd piped into tar, on archives made
# here: (a) one 256 MiB file, (b) 20,000 small files in a deep tree.
#   bench/unpack.sh [build dir] [runs]
# Needs hyperfine, xz, zstd, tar and GNU time. Everything happens in a
# scratch folder that is removed at the end; HOME and the morvel homes point
# into it.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
tool=$(realpath "$build/bench/morvel_bench_unpack")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home MORVEL_HOME=$work/home/.morvel BROLLO_HOME=$work/home/.brollo
mkdir -p "$HOME"
cd "$work"

package_head() {
  mkdir -p "$1/pkg/zezid"
  printf '3\n' >"$1/pkg/zarn-installer-version"
  printf 'zezid\n' >"$1/pkg/components"
  printf 'dir:lib\n' >"$1/pkg/zezid/manifest.in"
}

echo "making the archives..."
package_head a
mkdir -p a/pkg/zezid/lib
# Compressible but not trivial: base64 of random bytes.
head -c 201326592 /dev/urandom | base64 -w 0 | head -c 268435456 >a/pkg/zezid/lib/big
package_head b
python3 - <<'PY'
import os, random
random.seed(7)
root = "b/pkg/zezid/lib"
for i in range(20000):
    depth = 1 + i % 8
    d = os.path.join(root, *[f"d{(i >> (2 * k)) % 4}" for k in range(depth)])
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.txt"), "wb") as f:
        f.write(os.urandom(random.randint(0, 3000)).hex().encode()[: random.randint(0, 6000)])
PY
for s in a b; do
  tar -C "$s" -cf "$s.tar" pkg
  xz -T0 -1 -k "$s.tar"
  zstd -T0 -q -3 "$s.tar"
  rm -rf "$s" "$s.tar"
done

for s in a b; do
  for z in xz zst; do
    if [ "$z" = xz ]; then dec="xz -dc"; else dec="zstd -dcq"; fi
    hyperfine -w 1 -r "$runs" --prepare "rm -rf $work/out && mkdir $work/out" \
      -n "tar $s.$z" "$dec $work/$s.tar.$z | tar -x -C $work/out" \
      -n "morvel $s.$z" "$tool $work/$s.tar.$z $z $work/out" \
      --export-markdown "$work/$s.$z.md" >/dev/null
    cat "$work/$s.$z.md"
  done
done

echo
echo "peak resident memory with MORVEL_UNPACK_RAM=64 MiB (limit 104 MiB):"
for s in a b; do
  rm -rf out && mkdir out
  MORVEL_UNPACK_RAM=67108864 /usr/bin/time -v "$tool" "$work/$s.tar.zst" zst "$work/out" 2>time.txt
  echo "$s: $(grep 'Maximum resident' time.txt | awk '{print $NF}') KiB"
done
