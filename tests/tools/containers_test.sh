#!/usr/bin/env bash
# DV inside containers, made by the real programs: dvgrab writes AVI type 1, type 2, type 2
# with the OpenDML index and QuickTime from a raw stream on its standard input; ffmpeg writes
# AVI, QuickTime and Matroska. Every output of tapestamp on each file, from the file and
# through a pipe, must be byte for byte what it gives on the raw DV of the same frames; -p
# copies the container's own bytes. Then the failures: a file without DV video, DV50, a cut
# file, a QuickTime file piped with its index at its end, the module missing, and a raw run
# that never loads the module.
#
# Usage: containers_test.sh TAPESTAMP_BINARY MAKE_DV_BINARY SAMPLE_DV
set -uo pipefail
export LC_ALL=C TZ=UTC

tapestamp=$(realpath "$1")
make_dv=$(realpath "$2")
sample=$(realpath "$3")
failures=0

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

for tool in ffmpeg ffprobe dvgrab; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps)"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir raw box

# run DIR ARGS...: tapestamp in DIR, where the input has the same name whether it is the raw
# DV or the container, so that every byte of the outputs (names included) can be compared.
# Prints stdout, then stderr and the status after marker lines.
run() {
  local dir=$1
  shift
  (cd "$dir" && "$tapestamp" "$@" 2>err.txt >out.txt; status=$?
    cat out.txt; printf '\n--stderr--\n'; cat err.txt; printf -- '--status %d--\n' "$status"
    rm -f out.txt err.txt)
}

# run_piped DIR FILE ARGS...: the same with FILE on standard input through a pipe.
run_piped() {
  local dir=$1 file=$2
  shift 2
  (cd "$dir" && cat "$file" | "$tapestamp" "$@" 2>err.txt >out.txt; status=$?
    cat out.txt; printf '\n--stderr--\n'; cat err.txt; printf -- '--status %d--\n' "$status"
    rm -f out.txt err.txt)
}

# Every output of the tool, in every format, and the options that change them.
argument_sets=(
  "-s"
  "--subtitles-format srt -s"
  "--subtitles-format vtt -s"
  "--subtitles-format ass -s"
  "-i"
  "-i --ssyb-dump --vaux-dump"
  "-d"
  "--recordings"
  "--recordings-format csv --recordings"
  "--recordings-format json --recordings"
  "--recordings-format ffmetadata --recordings"
  "--recordings-format matroska --recordings"
  "--recordings-format vtt --recordings"
  "--clock-offset -1d2h30m -s"
  "-f %Y.%m.%d_%H:%M:%S -s"
  "-b 00:00:02 -s"
  "-n 50 -s"
  "-v -s"
  "-v --recordings"
)

# same NAME FILE: every argument set on raw/tape.dv and on box/FILE (renamed alike) gives the
# same stdout, stderr and status, also with the input piped, and alongside a raw input.
same() {
  local label=$1 file=$2 piped=${3:-yes}
  cp "box/$file" box/input
  cp raw/tape.dv raw/input
  cp raw/tape.dv raw/other.dv
  cp raw/tape.dv box/other.dv
  local args want got
  for args in "${argument_sets[@]}"; do
    # shellcheck disable=SC2086  # the sets are words
    want=$(run raw $args input)
    # shellcheck disable=SC2086  # libavformat's own lines may add to -v's
    got=$(run box $args input | grep -v '^\[[a-z,0-9]* @ ')
    [[ $got == "$want" ]] || fail "$label: '$args' differs:"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -20)"
    if [[ $piped == yes ]]; then
      # shellcheck disable=SC2086
      want=$(run_piped raw input $args)
      # shellcheck disable=SC2086
      got=$(run_piped box input $args | grep -v '^\[[a-z,0-9]* @ ')
      [[ $got == "$want" ]] || fail "$label: '$args' piped differs:"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -20)"
    fi
  done
  # Several inputs in one run, raw and container mixed: the times run on.
  want=$(run raw --recordings other.dv input other.dv)
  got=$(run box --recordings other.dv input other.dv)
  [[ $got == "$want" ]] || fail "$label: mixed inputs differ:"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -20)"
  # -p: the container's own bytes, from the file and through a pipe.
  (cd box && "$tapestamp" -p --subtitles-out subs.txt input >copy.out) ||
    fail "$label: -p fails"
  cmp -s box/copy.out box/input || fail "$label: -p does not copy the file's bytes"
  (cd raw && "$tapestamp" --subtitles-out subs.txt input)
  cmp -s box/subs.txt raw/subs.txt || fail "$label: -p's subtitles differ"
  if [[ $piped == yes ]]; then
    (cd box && cat input | "$tapestamp" -p --subtitles-out subs.txt >copy.out) ||
      fail "$label: -p from a pipe fails"
    cmp -s box/copy.out box/input || fail "$label: -p does not copy the pipe's bytes"
    cmp -s box/subs.txt raw/subs.txt || fail "$label: -p's subtitles from a pipe differ"
  fi
  rm -f box/copy.out box/subs.txt raw/subs.txt
}

# frames FILE: the raw DV of the packets of FILE's first video stream.
frames() {
  ffmpeg -v error -i "$1" -map 0:v:0 -c copy -f rawvideo -
}

# A tape of three recordings (PAL and NTSC), as ffmpeg and dvgrab get it.
make_tape() {
  local system=$1
  local options=()
  [[ $system == ntsc ]] && options=(--ntsc)
  for start in '2008-05-17 12:30:00' '2008-05-18 09:00:00' '2009-12-31 23:59:58'; do
    "$make_dv" "${options[@]}" --frames 40 --start "$start" - || return 1
  done
}

for system in pal ntsc; do
  make_tape "$system" >"$system.dv" || { echo "FAIL: make-dv"; exit 1; }
  # ffmpeg: every frame of the tape, in each container.
  for kind in avi mov mkv; do
    ffmpeg -v error -f dv -i "$system.dv" -map 0 -c copy "box/ff-$system.$kind" ||
      fail "ffmpeg cannot write $kind"
    cp "$system.dv" raw/tape.dv
    # A QuickTime file keeps its index at its end, which a pipe cannot reach.
    piped=yes
    [[ $kind == mov ]] && piped=no
    same "ffmpeg $kind $system" "ff-$system.$kind" "$piped"
  done
  ffmpeg -v error -f dv -i "$system.dv" -map 0 -c copy -movflags faststart \
    "box/ff-$system-faststart.mov" || fail "ffmpeg cannot write a faststart mov"
  same "ffmpeg mov with its index first, $system" "ff-$system-faststart.mov"

  # dvgrab: what it wrote, compared with the frames ffmpeg reads out of it (dvgrab may leave
  # out a frame of the stream it reads).
  for kind in dv1 dv2 dv2-opendml qt; do
    options=(-format "${kind%-opendml}")
    [[ $kind == *opendml ]] && options+=(-opendml)
    (cd box && dvgrab -stdin "${options[@]}" -size 0 "dg-$kind-$system-" <"../$system.dv" \
      >/dev/null 2>&1)
    file=$(cd box && ls "dg-$kind-$system-"*)
    [[ -n $file ]] || { fail "dvgrab $kind wrote nothing"; continue; }
    frames "box/$file" >raw/tape.dv || fail "ffmpeg cannot read dvgrab's $kind"
    [[ $(stat -c %s raw/tape.dv) -gt 1000000 ]] || fail "dvgrab's $kind: too few frames"
    piped=yes
    [[ $kind == qt ]] && piped=no
    same "dvgrab $kind $system" "$file" "$piped"
  done
done

# The shared real capture, as dvgrab type 2 and as ffmpeg's Matroska.
(cd box && dvgrab -stdin -format dv2 -size 0 sample- <"$sample" >/dev/null 2>&1)
frames box/sample-*.avi >raw/tape.dv
same "sample, dvgrab dv2" "$(cd box && ls sample-*.avi)"
ffmpeg -v error -f dv -i "$sample" -map 0 -c copy box/sample.mkv
cp "$sample" raw/tape.dv
same "sample, ffmpeg mkv" sample.mkv

# expect NAME EXPECTED ACTUAL
expect() {
  [[ $2 == "$3" ]] || fail "$1:"$'\n'"expected:"$'\n'"$2"$'\n'"got:"$'\n'"$3"
}

cp pal.dv raw/tape.dv
subtitles=$(cd raw && "$tapestamp" -s tape.dv)

# No DV video: H.264 in MP4, DV50 in Matroska and in AVI. One message each, status 1, and the
# next input goes on.
ffmpeg -v error -f lavfi -i testsrc=d=1 -c:v libx264 box/h264.mp4
ffmpeg -v error -f lavfi -i testsrc=s=720x576:r=25 -t 0.2 -c:v dvvideo -pix_fmt yuv422p \
  box/dv50.mkv
ffmpeg -v error -f lavfi -i testsrc=s=720x576:r=25 -t 0.2 -c:v dvvideo -pix_fmt yuv422p \
  box/dv50.avi
cp pal.dv box/tape.dv
for file in h264.mp4 dv50.mkv dv50.avi; do
  got=$(run box -s "$file" tape.dv)
  case $file in
    h264.mp4) reason='no DV video stream (found h264)' ;;
    *) reason='no DV video stream (found dvvideo with 288000-byte frames, not 25 Mb/s DV)' ;;
  esac
  expect "$file" "$subtitles"$'\n\n--stderr--\n'"$file: $reason"$'\n--status 1--' "$got"
done

# Cut in the middle (a capture stopped by a full disk): every whole frame is handled, then the
# stream ends as a raw stream cut inside a frame does.
for file in ff-pal.avi ff-pal.mkv dg-dv2-pal-001.avi dg-dv1-pal-001.avi; do
  head -c 9000000 "box/$file" >box/cut
  got=$(run box -s cut)
  frames_read=$(grep -c '' <<<"$(run box -i cut | grep '^Frame #')")
  [[ $got == *'remains only '*' bytes, premature EOF?'$'\n--status 1--' ]] ||
    fail "cut $file: $got"
  [[ $frames_read -ge 58 ]] || fail "cut $file: only $frames_read frames"
  # The frames read are the raw frames, and the message is the only line on stderr.
  head -c $((frames_read * 144000)) pal.dv >raw/cut
  [[ $(run raw -s cut | sed '/--stderr--/,$d') == "$(sed '/--stderr--/,$d' <<<"$got")" ]] ||
    [[ $file == dg-* ]] || fail "cut $file: the subtitles are not the raw frames'"
  [[ $(sed -n '/--stderr--/,$p' <<<"$got" | wc -l) -eq 3 ]] || fail "cut $file: stderr: $got"
done

# QuickTime through a pipe, with its index at its end: one message naming the input, status 1;
# -p still copies every byte.
got=$(cd box && cat ff-pal.mov | "$tapestamp" -s 2>&1; echo "status $?")
expect "piped mov" $'stdin: cannot be read from a pipe: its QuickTime index is at its end\nstatus 1' \
  "$got"
(cd box && cat ff-pal.mov | "$tapestamp" -p --subtitles-out subs.txt >copy.out 2>/dev/null)
cmp -s box/copy.out box/ff-pal.mov || fail "piped mov: -p does not copy every byte"

# libavformat's own lines only with -v.
got=$(cd box && head -c 9000000 ff-pal.mkv | "$tapestamp" -s 2>&1 >/dev/null)
[[ $got == 'remains only '*' bytes, premature EOF?' ]] || fail "libavformat speaks without -v: $got"
got=$(cd box && head -c 9000000 ff-pal.mkv | "$tapestamp" -v -s 2>&1 >/dev/null)
[[ $got == *'File ended prematurely'* ]] || fail "libavformat silent with -v: $got"

# Without the module: containers get one message naming the input and what is missing, raw DV
# runs as ever.
mkdir alone
cp "$tapestamp" alone/tapestamp
got=$(cd box && ../alone/tapestamp -s ff-pal.avi tape.dv 2>&1 >/dev/null; echo "status $?")
expect "no module" "ff-pal.avi: cannot read containers: tapestamp-media.so not found beside $scratch/alone"$'\nstatus 1' "$got"
expect "no module, raw" "$subtitles" "$(cd box && ../alone/tapestamp -s tape.dv)"

# A raw DV run loads none of FFmpeg: not linked, and the module stays closed.
ldd "$tapestamp" | grep -E 'libav|libsw' && fail "tapestamp links FFmpeg"
loaded=$(cd box && LD_DEBUG=files "$tapestamp" -s tape.dv 2>&1 >/dev/null)
[[ $loaded == *'file=libdv.so'* ]] || fail "LD_DEBUG shows no library loads: $loaded"
grep -E 'tapestamp-media|libavformat' <<<"$loaded" && fail "a raw run loads the module"
loaded=$(cd box && LD_DEBUG=files "$tapestamp" -s ff-pal.avi 2>&1 >/dev/null)
[[ $loaded == *'file=libavformat'* ]] || fail "a container run does not load libavformat"

if [[ $failures -ne 0 ]]; then
  echo "$failures container check(s) failed"
  exit 1
fi
echo "containers: every kind gives the raw frames' outputs"
