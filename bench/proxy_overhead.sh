#!/usr/bin/env bash
# The cost of the proxy: one tool run directly and through the proxy, whole
# processes, side by side in one hyperfine run. The proxy run resolves the
# default toolchain the ordinary way (settings, toolchain-file walk from a
# nested working folder up to the root), builds the child environment and
# replaces itself with the tool.
# Prints both medians and their ratio; target at most 1.5x (stretch 1.3x).
# A third command shows the floor: a static program that does nothing but
# exec the tool (bench/exec_only.cpp). No proxy can cost less than that; the
# proxy's own work is what it costs above the floor.
#
#   bench/proxy_overhead.sh [build-dir] [runs]      (defaults: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-1000}
exe=$PWD/$build/src/morvel
tool=$PWD/$build/tests/mock_tool
exec_only=$PWD/$build/bench/morvel_bench_exec_only
for f in "$exe" "$tool" "$exec_only"; do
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

# The two commands alternate in short rounds, so a change in the machine's
# load while the benchmark runs falls on both alike.
rounds=10
per_round=$(( (runs + rounds - 1) / rounds ))
for r in $(seq 1 $rounds); do
  hyperfine -N --warmup 20 --runs "$per_round" --style none --export-json "$scratch/round$r.json" \
    -n direct "$scratch/tc/bin/zezid a b" \
    -n floor "$exec_only $scratch/tc/bin/zezid a b" \
    -n proxy "$BROLLO_HOME/bin/zezid a b" >/dev/null
done

python3 - "$scratch"/round*.json <<'PY'
import json, statistics, sys
times = {"direct": [], "floor": [], "proxy": []}
round_ratios = []
for path in sys.argv[1:]:
    results = {r["command"]: r for r in json.load(open(path))["results"]}
    for name in times:
        times[name] += results[name]["times"]
    round_ratios.append(results["proxy"]["median"] / results["direct"]["median"])
direct = statistics.median(times["direct"])
floor = statistics.median(times["floor"])
proxy = statistics.median(times["proxy"])
ratio = proxy / direct
print(f"runs: {len(times['direct'])} each, in {len(round_ratios)} alternating rounds")
print(f"median direct {direct * 1e6:8.1f}us   min {min(times['direct']) * 1e6:8.1f}us")
print(f"median floor  {floor * 1e6:8.1f}us   min {min(times['floor']) * 1e6:8.1f}us   "
      f"({floor / direct:.2f}x direct: a static program that only execs the tool)")
print(f"median proxy  {proxy * 1e6:8.1f}us   min {min(times['proxy']) * 1e6:8.1f}us   "
      f"(its own work above the floor: {(proxy - floor) * 1e6:.0f}us)")
print(f"per-round ratios: {' '.join(f'{r:.2f}' for r in round_ratios)}")
verdict = "ok, within the stretch goal" if ratio <= 1.3 else "ok" if ratio <= 1.5 else "ABOVE TARGET"
print(f"ratio of medians {ratio:.2f}x (target <= 1.50x, stretch <= 1.30x): {verdict}")
PY
