#!/usr/bin/env bash
# Download speed against curl, and cache re-hashing against sha256sum, side by
# side in one hyperfine run each. A 256 MiB file is served on 127.0.0.1 by a
# small server (Python's http.server, started and stopped here); the targets
# are at most 1.1 times `curl -o` for both back ends, and hashing at least 0.9
# times the speed of sha256sum.
#
#   bench/download.sh [build-dir] [runs]      (defaults: build, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
source bench/common.sh
drv=$PWD/$build/bench/morvel_bench_download
need_built "$drv"
need_commands hyperfine

make_scratch
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT
export HOME=$scratch MORVEL_HOME=$scratch/.morvel BROLLO_HOME=$scratch/.brollo
unset http_proxy https_proxy all_proxy HTTPS_PROXY ALL_PROXY
head -c $((256 * 1024 * 1024)) /dev/urandom >"$scratch/file.bin"
python3 -m http.server --bind 127.0.0.1 --directory "$scratch" 0 >"$scratch/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$scratch/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
url=http://127.0.0.1:$port/file.bin

hyperfine -w 1 -r "$runs" -N \
  -n curl "curl -s -o $scratch/out-curl $url" \
  -n http-client "$drv $url $scratch/out-client" \
  -n curl-backend "env MORVEL_USE_CURL=1 $drv $url $scratch/out-curl-backend"
hyperfine -w 1 -r "$runs" -N \
  -n sha256sum "sha256sum $scratch/file.bin" \
  -n rehash "$drv --hash $scratch/file.bin"
