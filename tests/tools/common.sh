# What the tool tests share, sourced by each: fail and expect, which count the failures, a
# scratch folder to work in, and the chapters ffprobe finds in a file.
#
# Usage: source common.sh TOOL...   (each TOOL must be installed)
export LC_ALL=C TZ=UTC
failures=0

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps)"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# expect NAME EXPECTED ACTUAL
expect() {
  [[ $2 == "$3" ]] || fail "$1:"$'\n'"expected:"$'\n'"$2"$'\n'"got:"$'\n'"$3"
}

# chapters FILE: start, end and title of every chapter ffprobe finds, one a line.
chapters() {
  ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 "$1"
}
