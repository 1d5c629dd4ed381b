# Sourced by the benchmark scripts, from the repository root: what each one
# checks before it starts, and its scratch folder.

# Every file named must be a program the build made.
need_built() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "missing $f: run scripts/build release first" >&2; exit 1; }
  done
}

# Every command named must be installed.
need_commands() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "$c is not installed (scripts/deps)" >&2; exit 1; }
  done
}

# A scratch folder in $scratch, removed when the script ends.
make_scratch() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}
