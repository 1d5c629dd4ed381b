#!/usr/bin/env bash
# The proxy's cost in figures that do not depend on the machine's load, for
# the same three runs as bench/proxy_overhead.sh (direct, floor, proxy):
#   - system calls of the whole run, failed ones included (`strace -f -c`);
#   - minor page faults of the whole run (`/usr/bin/time -f %R`), the
#     minimum over several runs (the first touch of a page is what costs;
#     the minimum leaves out what other work on the machine adds);
#   - the system calls the tool's dynamic loader makes because the proxy puts
#     the toolchain's "lib" folder in LD_LIBRARY_PATH (the tool alone, run
#     with that variable): they are part of the environment the tool must
#     get, so no change to the proxy can remove them.
# The proxy's own share is its figure minus that of the tool alone (system
# calls) or of the floor (page faults). Targets: at most 60 system calls and
# 15 page faults of its own.
#
#   bench/proxy_counts.sh [build-dir] [runs]      (defaults: build, 25)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-25}
exe=$PWD/$build/src/morvel
tool=$PWD/$build/tests/mock_tool
exec_only=$PWD/$build/bench/morvel_bench_exec_only
for f in "$exe" "$tool" "$exec_only"; do
  [ -x "$f" ] || { echo "missing $f: run scripts/build release first" >&2; exit 1; }
done
for t in strace valgrind /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch MORVEL_HOME=$scratch/.morvel BROLLO_HOME=$scratch/.brollo
unset MORVEL_LOG MORVEL_TOOLCHAIN
# The same set-up as bench/proxy_overhead.sh: a linked toolchain "bench"
# whose bin/zezid is the tool, made the default, called from three levels
# below a scratch root.
mkdir -p "$scratch/tc/bin" "$MORVEL_HOME/toolchains" "$BROLLO_HOME/bin" "$scratch/work/a/b/c"
cp "$tool" "$scratch/tc/bin/zezid"
ln -s "$scratch/tc" "$MORVEL_HOME/toolchains/bench"
printf 'version = "12"\ndefault_toolchain = "bench"\n\n[overrides]\n' > "$MORVEL_HOME/settings.toml"
ln -s "$exe" "$BROLLO_HOME/bin/zezid"
cd "$scratch/work/a/b/c"

out=$("$BROLLO_HOME/bin/zezid" a b)
grep -q '^source: default$' <<<"$out" || { echo "the proxy did not run the tool:"; echo "$out"; exit 1; } >&2

declare -A cmd=(
  [direct]="$scratch/tc/bin/zezid a b"
  [floor]="$exec_only $scratch/tc/bin/zezid a b"
  [proxy]="$BROLLO_HOME/bin/zezid a b"
)

# The "total" row of strace's summary: its calls column.
syscalls() {
  # shellcheck disable=SC2086
  strace -f -c -o "$scratch/strace" "${@:2}" $1 >/dev/null
  awk '$NF == "total" { print $4 }' "$scratch/strace"
}

min_faults() {
  local best="" n
  for _ in $(seq 1 "$runs"); do
    # shellcheck disable=SC2086
    n=$(/usr/bin/time -f %R $1 2>&1 >/dev/null | tail -n 1)
    if [ -z "$best" ] || [ "$n" -lt "$best" ]; then best=$n; fi
  done
  echo "$best"
}

declare -A calls faults
for name in direct floor proxy; do
  calls[$name]=$(syscalls "${cmd[$name]}")
  faults[$name]=$(min_faults "${cmd[$name]}")
done

with_lib=$(syscalls "${cmd[direct]}" -E "LD_LIBRARY_PATH=$scratch/tc/lib")

printf '%-8s %10s %12s\n' run syscalls page-faults
for name in direct floor proxy; do
  printf '%-8s %10s %12s\n' "$name" "${calls[$name]}" "${faults[$name]}"
done
own_calls=$((calls[proxy] - calls[direct]))
own_faults=$((faults[proxy] - faults[floor]))
echo "proxy's own system calls (proxy - direct): $own_calls (target <= 60)"
echo "  of which the tool's loader searching LD_LIBRARY_PATH: $((with_lib - calls[direct]))," \
  "the floor's second image: $((calls[floor] - calls[direct]))"
echo "proxy's own page faults (proxy - floor, minimum of $runs runs): $own_faults (target <= 15)"
