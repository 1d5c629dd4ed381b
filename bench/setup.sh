#!/usr/bin/env bash
# The installer's own cost: `morvel-init -y --default-toolchain none` into a
# scratch home (the executable copied in, the thirteen proxies, the user
# settings store, the morvel home and its settings) beside its floor, a
# shell that copies the executable with `cp` and makes the thirteen links
# with `ln -s`, in one hyperfine run. The target: at most 3x the floor.
#
#   bench/setup.sh [build dir] [runs]      defaults: build, 100
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-100}
source bench/common.sh
exe=$PWD/$build/src/morvel
need_built "$exe"
need_commands hyperfine

make_scratch
ln -s "$exe" "$scratch/morvel-init"
tools="zezid revoved brollo zarn-lldb zarn-gdb zarn-gdbgui tolsk brollo-snarp snarp-driver brollo-ivrik"
tools="$tools zarn-analyzer vediviz brollo-fmt"

# Every run starts from an empty home, never the real one.
export HOME=$scratch/home MORVEL_HOME=$scratch/home/.morvel BROLLO_HOME=$scratch/home/.brollo
export MORVEL_INIT_SKIP_PATH_CHECK=yes
floor="mkdir -p $scratch/floor/bin && cp $exe $scratch/floor/bin/morvel"
for t in $tools; do floor="$floor && ln -s morvel $scratch/floor/bin/$t"; done

echo "executable: $(stat -c %s "$exe") bytes"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$scratch/setup.json" \
  --prepare "rm -rf $scratch/home" -n morvel-init "$scratch/morvel-init -y --default-toolchain none --quiet" \
  --prepare "rm -rf $scratch/floor" -n cp+ln "sh -c '$floor'"
python3 - "$scratch/setup.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
init, floor = r["morvel-init"], r["cp+ln"]
print(f"median: morvel-init {init['median']*1e3:.2f} ms, cp+ln {floor['median']*1e3:.2f} ms, "
      f"ratio {init['median']/floor['median']:.2f}x (target <= 3x)")
PY
