#!/usr/bin/env bash
# The cost of the proxy: one tool run directly and through the proxy, whole
# processes, side by side in one hyperfine run. The proxy run resolves the
# default toolchain the ordinary way (settings, toolchain-file walk from a
# nested working folder up to the root), builds the child environment and
# replaces itself with the tool.
# Prints both medians and their ratio; target at most 1.5x (stretch 1.3x).
#
#   bench/proxy_overhead.sh [build-dir] [runs]      (defaults: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-1000}
exe=$PWD/$build/src/morvel
tool=$PWD/$build/tests/mock_tool
for f in "$exe" "$tool"; do
  [ -x "$f" ] || { echo "missing $f: run scripts/build release first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/deps)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch MORVEL_HOME=$scratch/.morvel BROLLO_HOME=$scratch/.brollo
# A linked toolchain "bench" whose bin/zezid is the tool, made the default.
mkdir -p "$scratch/tc/bin" "$MORVEL_HOME/toolchains" "$BROLLO_HOME/bin" "$scratch/work/a/b/c"
cp "$tool" "$scratch/tc/bin/zezid"
ln -s "$scratch/tc" "$MORVEL_HOME/toolchains/bench"
printf 'version = "12"\ndefault_toolchain = "bench"\n\n[overrides]\n' > "$MORVEL_HOME/settings.toml"
ln -s "$exe" "$BROLLO_HOME/bin/zezid"
cd "$scratch/work/a/b/c"

# A check run first: the proxy must reach the tool (and say so).
out=$("$BROLLO_HOME/bin/zezid" a b)
grep -q '^source: default$' <<<"$out" || { echo "the proxy did not run the tool:"; echo "$out"; exit 1; } >&2

hyperfine -N --warmup 50 --runs "$runs" --export-json "$scratch/result.json" \
  -n direct "$scratch/tc/bin/zezid a b" \
  -n proxy "$BROLLO_HOME/bin/zezid a b"

python3 - "$scratch/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
direct = results["direct"]["median"]
proxy = results["proxy"]["median"]
ratio = proxy / direct
print()
print(f"median direct {direct * 1e6:8.1f}us   min {results['direct']['min'] * 1e6:8.1f}us")
print(f"median proxy  {proxy * 1e6:8.1f}us   min {results['proxy']['min'] * 1e6:8.1f}us")
verdict = "ok, within the stretch goal" if ratio <= 1.3 else "ok" if ratio <= 1.5 else "ABOVE TARGET"
print(f"ratio {ratio:.2f}x (target <= 1.50x, stretch <= 1.30x): {verdict}")
PY
