#!/usr/bin/env bash
# Installing a toolchain from a distribution tree on disk ("file://"), against
# unpacking the same archives one after another with `xz -dc | tar -x`; and an
# update when nothing changed, against running the tool directly.
#   bench/install.sh [build dir] [runs]
# With BENCH_UPDATE_ONLY=1 the components hold 40 files each and only the
# update half is timed (the update reads no component's files).
# The toolchain: five components (zezid, zarn-std, brollo for the host;
# zarn-docs, zarn-src for any target), 20,000 files, about 300 MiB unpacked,
# one .tar.xz each. Needs hyperfine, xz, tar and python3. Everything happens in
# a scratch folder that is removed at the end; HOME and the morvel homes point
# into it.
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
update_only=${BENCH_UPDATE_ONLY:-0}
files=4000
[ "$update_only" = 1 ] && files=40
exe=$build/src/morvel
mock=$build/tests/mock_tool
update=$build/bench/morvel_bench_update
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home MORVEL_HOME=$work/home/.morvel BROLLO_HOME=$work/home/.brollo
mkdir -p "$MORVEL_HOME" "$BROLLO_HOME/bin"
ln -s "$exe" "$BROLLO_HOME/bin/zezid"
host=x86_64-unknown-linux-gnu
date=2024-05-02
dist=$work/tree/dist
mkdir -p "$dist/$date"
cd "$work"

echo "making the distribution tree..."
python3 - "$work/pkgs" "$mock" "$host" "$files" <<'PY'
import os, random, shutil, sys
out, mock, host, files = sys.argv[1:5]
random.seed(11)
names = [f"zezid-{host}", f"zarn-std-{host}", f"brollo-{host}", "zarn-docs", "zarn-src"]
for n, name in enumerate(names):
    top = os.path.join(out, name, name)  # archive folder / component folder
    os.makedirs(top)
    root = os.path.dirname(top)
    open(os.path.join(root, "zarn-installer-version"), "w").write("3\n")
    open(os.path.join(root, "components"), "w").write(name + "\n")
    lines = []
    if n == 0:
        os.makedirs(os.path.join(top, "bin"))
        shutil.copy(mock, os.path.join(top, "bin", "zezid"))
        lines.append("file:bin/zezid")
    sub = f"lib/zarnlib/c{n}"
    for i in range(int(files)):
        depth = 1 + i % 6
        rel = os.path.join(sub, *[f"d{(i >> (2 * k)) % 4}" for k in range(depth)], f"f{i}.txt")
        p = os.path.join(top, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        size = random.randint(0, 31400)
        with open(p, "wb") as f:
            f.write(os.urandom(size // 2 + 1).hex().encode()[:size])
    lines.append(f"dir:{sub}")
    open(os.path.join(top, "manifest.in"), "w").write("\n".join(lines) + "\n")
PY
du -sh --apparent-size "$work/pkgs" | sed 's/^/unpacked: /'
stems=()
for p in "$work"/pkgs/*; do
  name=$(basename "$p")
  case $name in
    *-$host) stem=${name%-$host}-1.80.0-$host ;;
    *) stem=$name-1.80.0 ;;
  esac
  mv "$p/$name" "$p/tmp" && mkdir -p "$p/$stem"
  mv "$p/zarn-installer-version" "$p/components" "$p/$stem/" && mv "$p/tmp" "$p/$stem/$name"
  tar -C "$p" -cf - "$stem" | xz -T0 -1 >"$dist/$date/$stem.tar.xz"
  stems+=("$stem")
done
rm -rf "$work/pkgs"
du -sh "$dist/$date" | sed 's/^/archives: /'

python3 - "$dist" "$date" "$host" <<'PY'
import hashlib, os, sys
dist, date, host = sys.argv[1:4]
server = "https://static.zarn-lang.org/dist"
def sha(p):
    h = hashlib.sha256()
    with open(p, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()
comps = [("zezid", host), ("zarn-std", host), ("brollo", host), ("zarn-docs", "*"), ("zarn-src", "*")]
t = f'manifest-version = "2"\ndate = "{date}"\n'
for pkg, target in comps:
    stem = f"{pkg}-1.80.0" + ("" if target == "*" else f"-{host}")
    a = os.path.join(dist, date, stem + ".tar.xz")
    t += f'\n[pkg."{pkg}"]\nversion = "1.80.0 (0000000 {date})"\n\n[pkg."{pkg}".target."{target}"]\n'
    t += f'available = true\nxz_url = "{server}/{date}/{stem}.tar.xz"\nxz_hash = "{sha(a)}"\ncomponents = []\nextensions = []\n'
t += f'\n[pkg.zarn]\nversion = "1.80.0 (0000000 {date})"\n\n[pkg.zarn.target."{host}"]\navailable = true\n'
t += f'url = "{server}/{date}/zarn-1.80.0-{host}.tar.gz"\nhash = "{"0" * 64}"\n'
for pkg, target in comps:
    t += f'\n[[pkg.zarn.target."{host}".components]]\npkg = "{pkg}"\ntarget = "{target}"\nis_extension = false\n'
t += '\n[profiles]\ndefault = [' + ", ".join(f'"{p}"' for p, _ in comps) + ']\n'
for p in (os.path.join(dist, "channel-zarn-stable.toml"), os.path.join(dist, date, "channel-zarn-stable.toml")):
    open(p, "w").write(t)
    open(p + ".sha256", "w").write(f"{sha(p)}  channel-zarn-stable.toml\n")
PY
export MORVEL_DIST_SERVER=file://$work/tree

sequential=""
for s in "${stems[@]}"; do sequential+="xz -dc $dist/$date/$s.tar.xz | tar -x -C $work/out; "; done
fresh="rm -rf $work/out $MORVEL_HOME/toolchains $MORVEL_HOME/update-hashes $MORVEL_HOME/downloads $MORVEL_HOME/tmp && mkdir $work/out"
if [ "$update_only" != 1 ]; then
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -w 1 -r "$runs" --prepare "$fresh" \
  -n "xz -dc | tar -x, one after another" "$sequential" \
  -n "morvel install (file://)" "env MORVEL_TOOLCHAIN=stable $BROLLO_HOME/bin/zezid --version" \
  --export-markdown "$work/install.md" >/dev/null
cat "$work/install.md"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

# Nothing changed: the stored update hash matches the channel's.
env MORVEL_TOOLCHAIN=stable "$BROLLO_HOME/bin/zezid" --version >/dev/null 2>&1
"$update" stable
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N -w 20 -r $((runs * 100)) \
  -n "direct tool (as bench/proxy_overhead.sh runs it)" "$mock a b" \
  -n "update, nothing changed" "$update stable" \
  --export-markdown "$work/update.md" >/dev/null
cat "$work/update.md"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
