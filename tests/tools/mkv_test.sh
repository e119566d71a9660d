#!/usr/bin/env bash
# The Matroska file of --mkv read back with the real tools: ffprobe (streams, dispositions,
# tags, chapters, the hash of every packet), mkvmerge -J, mkvextract (the subtitle track is
# our SubRip file) and ffmpeg (the sound equals its own extraction from the input; seeking
# to each chapter start gives the recording's first frame, told by its recorded time).
#
# Usage: mkv_test.sh TAPESTAMP_BINARY MAKE_DV_BINARY CAMCORDER_SAMPLE
set -uo pipefail
sample=$(realpath "$3")
source "$(dirname "$0")/tool_checks.sh"
need ffmpeg ffprobe mkvmerge mkvextract python3

# chapters FILE: start, end and title of every chapter ffprobe finds, one a line.
chapters() {
  ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 "$1"
}

make_dv() {
  "$make_dv" "$@" 2>/dev/null || { echo "FAIL: make-dv $*"; exit 1; }
}

version=$("$tapestamp" -V | awk '{print $2}')

# frame_hashes FILE...: the SHA-256 of every DV frame of the raw inputs, in order.
frame_hashes() {
  python3 - "$@" <<'EOF'
import hashlib, sys
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    at = 0
    while len(data) - at >= 120000:
        # The system bit of the header block, as the reader sizes frames.
        size = 144000 if data[at + 3] & 0x80 else 120000
        if len(data) - at < size:
            break
        print(hashlib.sha256(data[at:at + size]).hexdigest())
        at += size
EOF
}

# packet_hashes FILE: the SHA-256 of every video packet of a Matroska file, as stored.
packet_hashes() {
  ffprobe -v error -select_streams v:0 -show_entries packet=data_hash -show_data_hash SHA256 \
    -of csv=p=0 "$1" | sed 's/^SHA256://'
}

# recorded_at FILE SECONDS: the recorded time of the frame ffmpeg shows when it seeks to
# SECONDS in FILE (the last frame stored at or before it).
recorded_at() {
  rm -f seek.dv
  ffmpeg -nostdin -v error -ss "$2" -i "$1" -map 0:v:0 -frames:v 1 -c copy -f rawvideo seek.dv &&
    "$tapestamp" -i seek.dv | sed -n 's/.*recording date & time: //p'
}

# seek_check NAME MKV: seeking to each chapter start gives a frame recorded at the chapter's
# title (the recording's first recorded time).
seek_check() {
  local start end title
  while IFS=, read -r start end title; do
    expect "$1: frame at chapter $start" "$title" "$(recorded_at "$2" "$start")"
  done < <(chapters "$2")
}

# audio FILE N: the samples of audio stream N as ffmpeg extracts them.
audio() {
  ffmpeg -v error -i "$1" -map "0:a:$2" -f s16le -
}

# mkvmerge_check NAME MKV CHAPTERS: what mkvmerge -J finds: no errors, the tracks in order
# with the subtitle track's name and flags, and the number of chapters.
mkvmerge_check() {
  expect "$1: mkvmerge -J" "errors: []
tracks: video V_MS/VFW/FOURCC default=True, ${4:-audio A_PCM/INT/LIT default=True, }subtitles S_TEXT/UTF8 default=False forced=False language=und name=Recording time
chapters: $3
writing application: tapestamp $version" "$(mkvmerge -J "$2" | python3 -c '
import json, sys
j = json.load(sys.stdin)
print("errors:", j["errors"])
tracks = []
for t in j["tracks"]:
    p = t["properties"]
    text = "%s %s default=%s" % (t["type"], p["codec_id"], p["default_track"])
    if t["type"] == "subtitles":
        text += " forced=%s language=%s name=%s" % (p["forced_track"], p["language"], p.get("track_name"))
    tracks.append(text)
print("tracks:", ", ".join(tracks))
print("chapters:", sum(c["num_entries"] for c in j["chapters"]))
print("writing application:", j["container"]["properties"]["writing_application"])
')"
}

# srt_check NAME MKV SRT: the subtitle track extracted by mkvextract is the SubRip file of
# --subtitles-format srt, after the byte order mark mkvextract writes.
srt_check() {
  local track
  track=$(ffprobe -v error -show_entries stream=index,codec_type -of csv=p=0 "$2" |
    sed -n 's/,subtitle$//p')
  rm -f extracted.srt
  mkvextract -q tracks "$2" "$track:extracted.srt" || fail "$1: mkvextract"
  expect "$1: byte order mark" "efbbbf" "$(head -c 3 extracted.srt | od -An -tx1 | tr -d ' ')"
  cmp -s <(tail -c +4 extracted.srt) "$3" || fail "$1: the extracted subtitles differ from $3"
}

# ---------------------------------------------------------------------------------------
# 625/50, two recordings with sound, one input: every part of the file.
make_dv --noise --frames 75 --start '2008-05-17 12:30:00' part1.dv
make_dv --noise --frames 75 --start '2008-05-17 18:05:58' part2.dv
cat part1.dv part2.dv >tape.dv
out=$("$tapestamp" --mkv tape.mkv --subtitles-format srt --subtitles-out tape.srt \
  --recordings-out tape.xml --recordings-format matroska tape.dv 2>&1)
expect "pal: status and messages" "0:" "$?:$out"
expect "pal: streams" "0,dvvideo,video,720,576,16:15,1,0
1,pcm_s16le,audio,48000,2,1,0
2,subrip,subtitle,N/A,N/A,0,0,Recording time" \
  "$(ffprobe -v error -show_entries \
    stream=index,codec_name,codec_type,width,height,sample_aspect_ratio,sample_rate,channels:stream_tags=title:stream_disposition=default,forced \
    -of csv=p=0 tape.mkv)"
expect "pal: file tags" "2008-05-17 12:30:00|tapestamp $version" \
  "$(ffprobe -v error -show_entries format_tags=DATE_RECORDED,ENCODER -of csv=p=0:s='|' tape.mkv)"
expect "pal: chapters" "0.000000,3.000000,2008-05-17 12:30:00
3.000000,6.000000,2008-05-17 18:05:58" "$(chapters tape.mkv)"
# The same chapters as the chapter file of --recordings-format matroska gives another MKV.
ffmpeg -v error -i tape.dv -c copy plain.mkv && mkvmerge -q -o merged.mkv --chapters tape.xml plain.mkv ||
  fail "pal: mkvmerge with the chapter file"
expect "pal: chapters as the matroska chapter file has them" "$(chapters merged.mkv)" "$(chapters tape.mkv)"
expect "pal: video packets are the frames" "$(frame_hashes tape.dv)" "$(packet_hashes tape.mkv)"
cmp -s <(audio tape.mkv 0) <(audio tape.dv 0) || fail "pal: the sound differs from ffmpeg's"
[[ $(audio tape.mkv 0 | wc -c) -eq $((150 * 1920 * 4)) ]] || fail "pal: not 1920 samples a frame"
srt_check pal tape.mkv tape.srt
mkvmerge_check pal tape.mkv 2
seek_check pal tape.mkv

# The cues follow -f, -b and --clock-offset as the SubRip file does.
"$tapestamp" --mkv options.mkv --subtitles-format srt --subtitles-out options.srt -f '%H:%M' \
  -b '2008-05-17 19:05:59' --clock-offset +1h tape.dv || fail "options: status $?"
srt_check options options.mkv options.srt
expect "options: cues" "2" "$(grep -c -- '-->' options.srt)"
expect "options: tags and chapters after the clock offset" "2008-05-17 13:30:00
0.000000,3.000000,2008-05-17 13:30:00
3.000000,6.000000,2008-05-17 19:05:58" \
  "$(ffprobe -v error -show_entries format_tags=DATE_RECORDED -of csv=p=0 options.mkv; chapters options.mkv)"

# ---------------------------------------------------------------------------------------
# 525/60 whose second recording starts at frame 62: 2.0687 s, stored at 2.069 s. A chapter
# at 2.068 s would show the last frame of the first recording.
make_dv --ntsc --noise --frames 62 --start '2008-05-17 12:30:00' ntsc1.dv
make_dv --ntsc --noise --frames 40 --start '2008-05-17 18:05:58' ntsc2.dv
cat ntsc1.dv ntsc2.dv >ntsc.dv
"$tapestamp" --mkv ntsc.mkv --subtitles-format srt --subtitles-out ntsc.srt \
  --recordings-out ntsc.txt --recordings-format ffmetadata ntsc.dv || fail "ntsc: status $?"
expect "ntsc: chapters" "0.000000,2.069000,2008-05-17 12:30:00
2.069000,3.403000,2008-05-17 18:05:58" "$(chapters ntsc.mkv)"
expect "ntsc: ffmetadata chapters" "START=0 END=2069 START=2069 END=3403" \
  "$(grep -E '^(START|END)=' ntsc.txt | tr '\n' ' ' | sed 's/ $//')"
seek_check ntsc ntsc.mkv
expect "ntsc: the frame at 2.068 s is still the first recording's" "2008-05-17 12:30:02" \
  "$(recorded_at ntsc.mkv 2.068)"
expect "ntsc: video packets are the frames" "$(frame_hashes ntsc.dv)" "$(packet_hashes ntsc.mkv)"
cmp -s <(audio ntsc.mkv 0) <(audio ntsc.dv 0) || fail "ntsc: the sound differs from ffmpeg's"
srt_check ntsc ntsc.mkv ntsc.srt
mkvmerge_check ntsc ntsc.mkv 2

# 4-channel 32 kHz sound: two stereo tracks, each ffmpeg's own.
make_dv --four-channel --noise --frames 50 four.dv
"$tapestamp" --mkv four.mkv four.dv || fail "four channels: status $?"
expect "four channels: audio streams" "32000,2
32000,2" "$(ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels -of csv=p=0 four.mkv)"
for n in 0 1; do
  cmp -s <(audio four.mkv $n) <(audio four.dv $n) || fail "four channels: track $n differs"
done

# The camcorder sample: its 4-channel 12-bit sound as ffmpeg reads it, its one chapter.
"$tapestamp" --mkv sample.mkv "$sample" || fail "sample: status $?"
for n in 0 1; do
  cmp -s <(audio sample.mkv $n) <(audio "$sample" $n) || fail "sample: track $n differs"
done
expect "sample: video packets are the frames" "$(frame_hashes "$sample")" "$(packet_hashes sample.mkv)"
expect "sample: chapters" "0.000000,0.167000,2024-07-08 19:55:58" "$(chapters sample.mkv)"

# ---------------------------------------------------------------------------------------
# A change of system: one video track, a warning naming the first frame of the other system,
# every frame's own sound in order (ffmpeg's raw reader is no reference across the change,
# its extraction of each part is).
cat part1.dv ntsc2.dv >mixed.dv
out=$("$tapestamp" --mkv mixed.mkv mixed.dv 2>&1)
expect "mixed: status and warning" "0:mixed.dv: frame 75 is 525/60, kept in the 625/50 video track of \`mixed.mkv'" "$?:$out"
expect "mixed: one video track" "1" "$(ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 mixed.mkv | wc -l)"
expect "mixed: video packets are the frames" "$(frame_hashes mixed.dv)" "$(packet_hashes mixed.mkv)"
cmp -s <(audio mixed.mkv 0) <(audio part1.dv 0; audio ntsc2.dv 0) ||
  fail "mixed: the sound is not each frame's own"
seek_check mixed mixed.mkv
expect "mixed: chapters" "0.000000,3.000000,2008-05-17 12:30:00
3.000000,4.335000,2008-05-17 18:05:58" "$(chapters mixed.mkv)"

# ---------------------------------------------------------------------------------------
# Several inputs play one after the other, as the SubRip file runs on.
"$tapestamp" --mkv two.mkv --subtitles-format srt --subtitles-out two.srt part1.dv part2.dv ||
  fail "two inputs: status $?"
expect "two inputs: video packets" "$(frame_hashes part1.dv part2.dv)" "$(packet_hashes two.mkv)"
expect "two inputs: chapters" "$(chapters tape.mkv)" "$(chapters two.mkv)"
cmp -s <(audio two.mkv 0) <(audio tape.dv 0) || fail "two inputs: sound"
srt_check "two inputs" two.mkv two.srt

# A container input: the DV inside an AVI written by ffmpeg.
ffmpeg -v error -i tape.dv -c copy tape.avi || fail "ffmpeg does not write the AVI"
"$tapestamp" --mkv avi.mkv --subtitles-format srt --subtitles-out avi.srt tape.avi ||
  fail "avi: status $?"
expect "avi: video packets" "$(frame_hashes tape.dv)" "$(packet_hashes avi.mkv)"
cmp -s <(audio avi.mkv 0) <(audio tape.avi 0) || fail "avi: the sound differs from ffmpeg's"
cmp -s avi.srt tape.srt || fail "avi: subtitles differ from the raw tape's"
srt_check avi avi.mkv avi.srt
expect "avi: chapters" "$(chapters tape.mkv)" "$(chapters avi.mkv)"

# A tape without any date: no DATE_RECORDED, no cue, one undated chapter.
make_dv --undated --frames 30 blank.dv
"$tapestamp" --mkv blank.mkv --subtitles-format srt --subtitles-out blank.srt blank.dv ||
  fail "undated: status $?"
expect "undated: tags" "tapestamp $version" \
  "$(ffprobe -v error -show_entries format_tags -of default=nw=1:nk=1 blank.mkv)"
expect "undated: chapters" "0.000000,1.200000,no recording date" "$(chapters blank.mkv)"
srt_check undated blank.mkv blank.srt
mkvmerge_check undated blank.mkv 1

# -n: as many frames as each input hands out.
"$tapestamp" -n 30 --mkv limited.mkv tape.dv part2.dv || fail "-n: status $?"
expect "-n: frames" "60" "$(packet_hashes limited.mkv | wc -l)"
expect "-n: chapters" "0.000000,1.200000,2008-05-17 12:30:00
1.200000,2.400000,2008-05-17 18:05:58" "$(chapters limited.mkv)"

# A failing input in the middle: its whole frames are in the file, and the file stays valid.
head -c 300000 part2.dv >cut.dv
out=$("$tapestamp" --mkv failed.mkv --subtitles-format srt --subtitles-out failed.srt \
  part1.dv cut.dv missing.dv part2.dv 2>&1)
expect "failing input: status and messages" "1:remains only 12000 bytes, premature EOF?
open(\"missing.dv\"...) failed: No such file or directory" "$?:$out"
expect "failing input: video packets" "$(frame_hashes part1.dv cut.dv part2.dv)" "$(packet_hashes failed.mkv)"
srt_check "failing input" failed.mkv failed.srt
mkvmerge_check "failing input" failed.mkv 3
ffmpeg -v error -xerror -i failed.mkv -map 0 -c copy -f null - || fail "failing input: ffmpeg cannot read it all"

# With -p and --split: the copy and the parts as without --mkv.
"$tapestamp" -p --mkv piped.mkv --split part- <tape.dv >copy.dv || fail "-p: status $?"
cmp -s copy.dv tape.dv || fail "-p: the copy differs"
expect "-p: parts" "part-001_2008-05-17_12-30-00.dv part-002_2008-05-17_18-05-58.dv" "$(echo part-0*)"
expect "-p: video packets" "$(frame_hashes tape.dv)" "$(packet_hashes piped.mkv)"

# ---------------------------------------------------------------------------------------
# A full disk: one message naming the file, status 1, every other output complete.
ln -s /dev/full full.mkv
out=$("$tapestamp" --mkv full.mkv --subtitles-format srt --subtitles-out full.srt tape.dv 2>&1)
expect "full disk: status and message" "1:MKV file \`full.mkv': No space left on device" "$?:$out"
cmp -s full.srt tape.srt || fail "full disk: the subtitle file is not complete"

# Standard output, a pipe, and -d are refused before anything is opened or read.
mkfifo fifo.mkv
for name in - fifo.mkv /dev/stdout; do
  out=$(timeout 10 "$tapestamp" --mkv "$name" --subtitles-out refused.sub tape.dv 2>&1 | cat)
  expect "refused $name" "MKV file \`$name': cannot be standard output or a pipe" "$out"
  [[ ! -e refused.sub ]] || fail "refused $name: the subtitle file was created"
done
out=$("$tapestamp" --mkv x.mkv -d tape.dv 2>&1)
expect "-d refused" "1:Conflict options mkv & date1. You make a mistake probably." "$?:$out"
[[ ! -e x.mkv ]] || fail "-d: the MKV file was created"

if [[ $failures -ne 0 ]]; then
  echo "$failures MKV check(s) failed"
  exit 1
fi
echo "mkv: streams, tags, chapters, packets, sound, subtitles and seeks as the tools read them"
