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
source bench/proxy_setup.sh  # run from the repository root (above)
need_commands hyperfine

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
