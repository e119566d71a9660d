# What the scripts that read tapestamp's outputs back with other programs share; sourced by
# them. They count their failures and go on, so that one run shows every difference.
#
# Sets up: `tapestamp` and `make_dv` from the first two arguments, failures=0, a scratch
# directory as the working directory (removed at exit), LC_ALL=C and TZ=UTC.

export LC_ALL=C TZ=UTC
tapestamp=$(realpath "$1")
make_dv=$(realpath "$2")
failures=0

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# need TOOL...: ends the script at once when a tool is missing.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --tests)"; exit 1; }
  done
}

# expect NAME EXPECTED ACTUAL
expect() {
  [[ $2 == "$3" ]] || fail "$1:"$'\n'"expected:"$'\n'"$2"$'\n'"got:"$'\n'"$3"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
