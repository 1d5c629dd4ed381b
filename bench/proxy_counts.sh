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
source bench/proxy_setup.sh  # run from the repository root (above)
need_commands strace valgrind /usr/bin/time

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
