# Sourced by bench/proxy_overhead.sh and bench/proxy_counts.sh, with `build`
# set to the build folder: the three programs they compare, and a scratch
# home where a linked toolchain "bench" (its bin/zezid is the mock tool) is
# the default, entered three levels below a scratch root. Sets exe, tool,
# exec_only and scratch (removed on exit); checks that the proxy reaches the
# tool.
exe=$PWD/$build/src/morvel
tool=$PWD/$build/tests/mock_tool
exec_only=$PWD/$build/bench/morvel_bench_exec_only
source bench/common.sh
need_built "$exe" "$tool" "$exec_only"

make_scratch
export HOME=$scratch MORVEL_HOME=$scratch/.morvel BROLLO_HOME=$scratch/.brollo
unset MORVEL_LOG MORVEL_TOOLCHAIN
mkdir -p "$scratch/tc/bin" "$MORVEL_HOME/toolchains" "$BROLLO_HOME/bin" "$scratch/work/a/b/c"
cp "$tool" "$scratch/tc/bin/zezid"
ln -s "$scratch/tc" "$MORVEL_HOME/toolchains/bench"
printf 'version = "12"\ndefault_toolchain = "bench"\n\n[overrides]\n' > "$MORVEL_HOME/settings.toml"
ln -s "$exe" "$BROLLO_HOME/bin/zezid"
cd "$scratch/work/a/b/c"

out=$("$BROLLO_HOME/bin/zezid" a b)
grep -q '^source: default$' <<<"$out" || { echo "the proxy did not run the tool:"; echo "$out"; exit 1; } >&2
