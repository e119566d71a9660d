#!/usr/bin/env bash
# DV inside containers, made by the real programs: dvgrab writes AVI type 1, type 2, type 2
# with the OpenDML index and QuickTime from a raw stream on its standard input; ffmpeg writes
# AVI, QuickTime and Matroska. Every output of tapestamp on each file, from the file and
# through a pipe, must be byte for byte what it gives on the raw DV of the same frames; -p
# copies the container's own bytes; split parts keep the input's streams, and carry the time
# code of their first frame where the input carries a time code. Then the failures: a file
# without DV video, DV50, a cut file, a QuickTime file piped with its index at its end, the
# module missing, and a raw run that never loads the module.
#
# Usage: containers_test.sh TAPESTAMP_BINARY MAKE_DV_BINARY SAMPLE_DV
set -uo pipefail
sample=$(realpath "$3")
source "$(dirname "$0")/tool_checks.sh"
need ffmpeg ffprobe dvgrab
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
  "--no-mmap -i"
  "-v -s"
  "-v --recordings"
  "--health"
  "--health-format csv --health"
  "--health-format json --health"
)

piped_sets=("-s" "-i --ssyb-dump --vaux-dump" "-d" "--recordings-format json --recordings" "-v -s"
  "--health-format json --health")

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
    # Through a pipe the reading differs, the outputs do not: one of each kind.
    if [[ $piped == yes && " ${piped_sets[*]} " == *" $args "* ]]; then
      # shellcheck disable=SC2086
      want=$(run_piped raw input $args)
      # shellcheck disable=SC2086
      got=$(run_piped box input $args | grep -v '^\[[a-z,0-9]* @ ')
      [[ $got == "$want" ]] || fail "$label: '$args' piped differs:"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -20)"
    fi
  done
  # Several inputs in one run, raw and container mixed: the times run on.
  for args in --recordings "--health-format csv --health"; do
    # shellcheck disable=SC2086  # the sets are words
    want=$(run raw $args other.dv input other.dv)
    # shellcheck disable=SC2086
    got=$(run box $args other.dv input other.dv)
    [[ $got == "$want" ]] || fail "$label: mixed inputs differ ($args):"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -20)"
  done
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

# video_hashes FILE...: the hash of every packet of each FILE's video stream, in order.
video_hashes() {
  local file
  for file in "$@"; do
    ffprobe -v error -select_streams v:0 -show_entries packet=data_hash -show_data_hash SHA256 \
      -of csv=p=0 "$file"
  done
}

# streams FILE [TAGS]: each stream's type, and with TAGS its tag (QuickTime's 'dvcp', 'tmcd'...).
streams() {
  ffprobe -v error -show_entries "stream=codec_type${2:+,codec_tag_string}" -of csv=p=0 "$1"
}

# split_parts NAME FILE EXTENSION: --split on box/FILE gives the parts the raw frames give,
# named alike with the container's extension and dated alike; the parts' video packets joined
# are the input's; each part has streams of the input's types (an AVI type 1 input gives parts
# of type 2, and dvgrab tags 625/50 QuickTime video as 525/60); each part's audio lasts as long
# as its video; its times start at 0.
split_parts() {
  local label=$1 file=$2 extension=$3 how frame_seconds=0.04
  [[ $label == *ntsc* ]] && frame_seconds=0.0333667
  for how in file pipe; do
    [[ $how == pipe && $extension == .mov ]] && continue
    rm -rf parts raw-parts
    mkdir parts raw-parts
    (cd raw-parts && "$tapestamp" --split part ../raw/tape.dv) || fail "$label: raw --split fails"
    if [[ $how == file ]]; then
      (cd parts && "$tapestamp" --split part "../box/$file") || fail "$label: --split fails"
    else
      (cd parts && cat "../box/$file" | "$tapestamp" --split part) || fail "$label: piped --split fails"
    fi
    local want got
    want=$(cd raw-parts && for f in *; do echo "${f%.dv}$extension $(stat -c %Y "$f")"; done)
    got=$(cd parts && for f in *; do echo "$f $(stat -c %Y "$f")"; done)
    expect "$label: --split ($how) names and dates" "$want" "$got"
    # shellcheck disable=SC2046  # the names have no spaces
    [[ $(video_hashes $(ls -d parts/*)) == "$(video_hashes "box/$file")" ]] ||
      fail "$label: --split ($how): the parts' video is not the input's"
    local part wrong
    for part in parts/*; do
      expect "$label: --split ($how): the streams of $part" "$(streams "box/$file")" \
        "$(streams "$part")"
      wrong=$(ffprobe -v error -show_entries stream=codec_type:packet=stream_index,pts_time,duration_time \
        -of csv=p=0 "$part" | awk -F, -v label="$label: $part" -v frame="$frame_seconds" '
        NF == 1 { type[n++] = $1; next }
        { s = $1; if (!(s in first)) first[s] = $2; length_of[s] += $3; packets[s]++ }
        END {
          for (s in first) if (first[s] + 0 != 0) printf "%s: stream %s starts at %s\n", label, s, first[s]
          video = -1
          for (s = 0; s < n; s++) if (type[s] == "video") video = s
          # The video lasts its frames (a container may leave the last one without a
          # duration); the audio as long, give or take what one frame carries.
          video_length = packets[video] * frame
          for (s = 0; s < n; s++)
            if (type[s] == "audio" && (length_of[s] - video_length > frame || video_length - length_of[s] > frame))
              printf "%s: audio lasts %s, video %s\n", label, length_of[s], video_length
        }')
      [[ -z $wrong ]] || fail "$wrong"
    done
  done
}

# grab BASE DVFILE OPTIONS...: dvgrab's capture of DVFILE, in box/, named BASE-001.<ext>.
# dvgrab can miss the end of a short stream that ends before its capture has started, so
# the pipe stays open a moment after the stream, and a capture that left no file is tried
# again.
grab() {
  local base=$1 input=$2
  shift 2
  local attempt
  for attempt in 1 2 3; do
    rm -f "box/$base-"*
    (cd box && { cat "$input"; sleep 0.5; } | timeout 120 dvgrab -stdin "$@" -size 0 "$base-" \
      >/dev/null 2>&1)
    compgen -G "box/$base-*" >/dev/null && return 0
  done
  return 1
}

# frames FILE: the raw DV of the packets of FILE's first video stream.
frames() {
  ffmpeg -v error -i "$1" -map 0:v:0 -c copy -f rawvideo -
}

# A tape of three recordings (PAL and NTSC), as ffmpeg and dvgrab get it; the second has a
# head clog and audio errors in a few frames, for the health report.
make_tape() {
  local system=$1
  local options=()
  [[ $system == ntsc ]] && options=(--ntsc)
  for start in '2008-05-17 12:30:00' '2008-05-18 09:00:00' '2009-12-31 23:59:58'; do
    local damage=()
    [[ $start == 2008-05-18* ]] && damage=(--head-clog 5,3 --audio-errors 20,2)
    "$make_dv" "${options[@]}" "${damage[@]}" --frames 40 --start "$start" - || return 1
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
    split_parts "ffmpeg $kind $system" "ff-$system.$kind" ".$kind"
  done
  ffmpeg -v error -f dv -i "$system.dv" -map 0 -c copy -movflags faststart \
    "box/ff-$system-faststart.mov" || fail "ffmpeg cannot write a faststart mov"
  same "ffmpeg mov with its index first, $system" "ff-$system-faststart.mov"

  # dvgrab: what it wrote, compared with the frames ffmpeg reads out of it (dvgrab may leave
  # out a frame of the stream it reads).
  for kind in dv1 dv2 dv2-opendml qt; do
    options=(-format "${kind%-opendml}")
    [[ $kind == *opendml ]] && options+=(-opendml)
    grab "dg-$kind-$system" "$scratch/$system.dv" "${options[@]}" ||
      { fail "dvgrab $kind wrote nothing"; continue; }
    file=$(cd box && ls "dg-$kind-$system-"*)
    frames "box/$file" >raw/tape.dv || fail "ffmpeg cannot read dvgrab's $kind"
    [[ $(stat -c %s raw/tape.dv) -gt 1000000 ]] || fail "dvgrab's $kind: too few frames"
    piped=yes
    [[ $kind == qt ]] && piped=no
    same "dvgrab $kind $system" "$file" "$piped"
    extension=.avi
    [[ $kind == qt ]] && extension=.mov
    split_parts "dvgrab $kind $system" "$file" "$extension"
  done
done

# part_time_code FILE: the time code a part carries: the start of its time code track
# (QuickTime), its timecode tag (AVI, Matroska); "none" without one.
part_time_code() {
  local code
  if [[ $1 == *.mov ]]; then
    code=$(ffprobe -v error -select_streams d -show_entries stream=codec_tag_string:stream_tags=timecode \
      -of csv=p=0 "$1" | sed -n 's/^tmcd,//p')
  else
    code=$(ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 "$1")
  fi
  echo "${code:-none}"
}

# Time codes: a tape whose recordings start at time codes of their own (525/60 counting
# drop-frame), the last without any, in each container as ffmpeg writes it from the tape
# (QuickTime with a time code track, AVI and Matroska with a timecode tag). Every part keeps
# the input's streams and carries the time code of its first frame, as ffmpeg reads it from
# the part's frames; the last part, whose frames have none, the input's counted on to it.
declare -A coded=(
  [pal]="10:00:00:00 10:20:00:05 10:00:03:05"
  [ntsc]="00:00:59;28 01:09:59;29 00:01:02;20"
)
for system in pal ntsc; do
  options=()
  [[ $system == ntsc ]] && options=(--ntsc)
  read -r -a codes <<<"${coded[$system]}"
  { "$make_dv" "${options[@]}" --frames 40 --time-code "${codes[0]}" - &&
    "$make_dv" "${options[@]}" --frames 40 --start '2008-05-18 09:00:00' \
      --time-code "${codes[1]}" - &&
    "$make_dv" "${options[@]}" --frames 40 --start '2009-12-31 23:59:58' --no-time-code -; } \
    >coded.dv || fail "make-dv --time-code"
  for kind in mov avi mkv; do
    label="time codes, $system $kind"
    ffmpeg -v error -y -f dv -i coded.dv -map 0 -c copy "box/coded.$kind" || fail "$label: ffmpeg"
    expect "$label: the input's time code" "${codes[0]}" "$(part_time_code "box/coded.$kind")"
    rm -rf parts
    mkdir parts
    (cd parts && "$tapestamp" --split part "../box/coded.$kind") || fail "$label: --split fails"
    got=()
    read_back=()
    for part in parts/*; do
      expect "$label: the streams of $part" "$(streams "box/coded.$kind" tags)" \
        "$(streams "$part" tags)"
      got+=("$(part_time_code "$part")")
      frames "$part" >part.dv
      # (ffmpeg says the missing time code of the last part is invalid.)
      read_back+=("$(ffprobe -v error -f dv -show_entries format_tags=timecode -of csv=p=0 part.dv \
        2>/dev/null)")
    done
    expect "$label: the parts' time codes" "${coded[$system]}" "${got[*]}"
    expect "$label: the time codes ffmpeg reads from the parts' frames" \
      "${codes[0]} ${codes[1]} " "${read_back[*]}"
  done
done

# dvgrab splitting its capture into files of 5 MiB: the files as inputs of one run give what
# their frames give as raw inputs, the recordings and times running on from file to file.
rm -f box/dg-size-*
(cd box && { cat ../pal.dv; sleep 0.5; } | timeout 120 dvgrab -stdin -format dv2 -size 5 dg-size- \
  >/dev/null 2>&1)
pieces=()
for file in box/dg-size-*.avi; do
  pieces+=("$(basename "$file")")
  frames "$file" >"raw/$(basename "$file")"
done
[[ ${#pieces[@]} -ge 3 ]] || fail "dvgrab -size 5 wrote ${#pieces[@]} files"
for args in "--recordings" "-s" "--recordings-format json --recordings" "--health"; do
  # shellcheck disable=SC2086
  expect "dvgrab -size pieces: $args" "$(run raw $args "${pieces[@]}")" \
    "$(run box $args "${pieces[@]}")"
done

# The shared real capture, as dvgrab type 2 and as ffmpeg's Matroska.
grab sample "$sample" -format dv2 || fail "dvgrab wrote nothing of the sample"
frames box/sample-*.avi >raw/tape.dv
same "sample, dvgrab dv2" "$(cd box && ls sample-*.avi)"
ffmpeg -v error -f dv -i "$sample" -map 0 -c copy box/sample.mkv
cp "$sample" raw/tape.dv
same "sample, ffmpeg mkv" sample.mkv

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

# A part that cannot be made stops the parts of that stream only: the part before it is
# complete, the other outputs and the next input go on, and the run fails.
for kind in avi mkv; do
  rm -rf parts
  mkdir parts
  touch "parts/part002_2008-05-18_09-00-00.$kind"
  got=$(cd parts && "$tapestamp" --split part -s "../box/ff-pal.$kind" ../box/tape.dv 2>&1 >subs.txt
    echo "status $?")
  expect "a part that exists ($kind)" \
    "open(\"part002_2008-05-18_09-00-00.$kind\"...) failed: File exists"$'\nstatus 1' "$got"
  "$tapestamp" -s raw/tape.dv raw/tape.dv >subs-raw.txt
  cmp -s parts/subs.txt subs-raw.txt || fail "a part that exists ($kind): the subtitles differ"
  [[ -f parts/part004_2008-05-17_12-30-00.dv ]] ||
    fail "a part that exists ($kind): the next input is not split"
  [[ $(video_hashes "parts/part001_2008-05-17_12-30-00.$kind") == \
    "$(video_hashes "box/ff-pal.$kind" | head -40)" ]] ||
    fail "a part that exists ($kind): the part before it is not the first recording"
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
