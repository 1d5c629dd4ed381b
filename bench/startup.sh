#!/usr/bin/env bash
# Whole-process start-up time of morvel against a C++ program that does
# nothing, side by side in one hyperfine run. Two morvel paths are timed:
#   unknown-name  started as "Morvel": logger set-up, role dispatch, error report
#   trivial       "morvel --version"
# The target is at most 1.3 times the do-nothing program as g++ links it by
# default (noop). The same program linked statically (noop-static) is shown
# beside it: the floor for any statically linked program, morvel included.
#
#   bench/startup.sh [build-dir] [runs]      (defaults: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-1000}
source bench/common.sh
exe=$PWD/$build/src/morvel
noop=$PWD/$build/bench/morvel_bench_noop
noop_static=$PWD/$build/bench/morvel_bench_noop_static
need_built "$exe" "$noop" "$noop_static"
need_commands hyperfine

make_scratch
# The role comes from the program name, so each path gets a link of its own
# name; hyperfine then runs them without a shell (-N) and with no variables.
ln -s "$exe" "$scratch/Morvel"
ln -s "$exe" "$scratch/morvel"
export HOME=$scratch MORVEL_HOME=$scratch/.morvel BROLLO_HOME=$scratch/.brollo

hyperfine -N --warmup 50 --runs "$runs" -i \
  --export-json "$scratch/result.json" \
  -n noop "$noop" \
  -n noop-static "$noop_static" \
  -n unknown-name "$scratch/Morvel" \
  -n trivial "$scratch/morvel --version"

python3 - "$scratch/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["noop"]
print()
print(f"{'path':<14}{'mean':>11}{'median':>11}{'min':>11}   ratio to noop (mean / median / min)")
worst = 0.0
for name in ("noop", "noop-static", "unknown-name", "trivial"):
    r = results[name]
    ratios = [r[k] / base[k] for k in ("mean", "median", "min")]
    if name not in ("noop", "noop-static"):
        worst = max(worst, ratios[1])
    print(f"{name:<14}{r['mean'] * 1e6:>9.0f}us{r['median'] * 1e6:>9.0f}us{r['min'] * 1e6:>9.0f}us   "
          + " / ".join(f"{x:.2f}x" for x in ratios))
print()
# The median resists the outliers a shared machine produces.
print(f"worst median ratio {worst:.2f}x (target <= 1.30x): {'ok' if worst <= 1.3 else 'ABOVE TARGET'}")
PY
