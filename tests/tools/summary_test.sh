#!/usr/bin/env bash
# The summary of a shelf of captures of every kind: raw DV of both systems, DV in AVI (written
# by ffmpeg), QuickTime and Matroska, a cut raw capture and a cut Matroska file, a file of
# another codec, a missing file, and standard input: exact rows in every format. dvgrab's AVI,
# which may lose frames of a pipe on a busy machine, gives the row of the raw DV of its frames.
#
# Usage: summary_test.sh TAPESTAMP_BINARY MAKE_DV_BINARY
set -uo pipefail
source "$(dirname "$0")/tool_checks.sh"
need ffmpeg dvgrab

"$make_dv" --frames 50 --start '2008-06-07 10:15:00' raw.dv || fail "make-dv"
"$make_dv" --ntsc --frames 60 --start '2009-12-24 19:00:00' ntsc.dv || fail "make-dv"
ffmpeg -v error -f dv -i raw.dv -map 0 -c copy ffmpeg.avi || fail "ffmpeg avi"
ffmpeg -v error -f dv -i raw.dv -map 0 -c copy tape.mov || fail "ffmpeg mov"
ffmpeg -v error -f dv -i ntsc.dv -map 0 -c copy tape.mkv || fail "ffmpeg mkv"
# dvgrab reads on until its input ends; the pause lets it take the last frames first.
{ cat raw.dv; sleep 0.5; } | timeout 120 dvgrab -stdin -format dv2 grab- >/dev/null 2>&1
[[ -f grab-001.avi ]] || fail "dvgrab wrote nothing"
ffmpeg -v error -f lavfi -i testsrc=d=1 -c:v libx264 h264.mp4 || fail "ffmpeg h264"
# 20 frames and 120000 bytes of the 21st; 23 whole frames of the Matroska file.
head -c 3000000 raw.dv >cut.dv
head -c 3000000 tape.mkv >cut.mkv

shelf=(raw.dv ntsc.dv ffmpeg.avi tape.mov tape.mkv cut.dv cut.mkv h264.mp4 missing.dv)
errors="remains only 120000 bytes, premature EOF?
remains only 97607 bytes, premature EOF?
h264.mp4: no DV video stream (found h264)
open(\"missing.dv\"...) failed: No such file or directory"

expect "text" "file        kind   system       frames      duration   recs  recorded first       recorded last        video %  audio %  dropouts  status      reason
raw.dv      dv     pal              50   0:00:02.000      1  2008-06-07 10:15:00  2008-06-07 10:15:01     0.00     0.00         0  ok          -
ntsc.dv     dv     ntsc             60   0:00:02.002      1  2009-12-24 19:00:00  2009-12-24 19:00:01     0.00     0.00         0  ok          -
ffmpeg.avi  avi    pal              50   0:00:02.000      1  2008-06-07 10:15:00  2008-06-07 10:15:01     0.00     0.00         0  ok          -
tape.mov    mov    pal              50   0:00:02.000      1  2008-06-07 10:15:00  2008-06-07 10:15:01     0.00     0.00         0  ok          -
tape.mkv    mkv    ntsc             60   0:00:02.002      1  2009-12-24 19:00:00  2009-12-24 19:00:01     0.00     0.00         0  ok          -
cut.dv      dv     pal              20   0:00:00.800      1  2008-06-07 10:15:00  2008-06-07 10:15:00     0.00     0.00         0  cut         ends inside a frame
cut.mkv     mkv    ntsc             23   0:00:00.767      1  2009-12-24 19:00:00  2009-12-24 19:00:00     0.00     0.00         0  cut         ends inside a frame
h264.mp4    mov    -                 0   0:00:00.000      0  -                    -                          -        -         0  unreadable  another codec
missing.dv  -      -                 0   0:00:00.000      0  -                    -                          -        -         0  unreadable  missing
9 inputs                           313   0:00:11.571      7" \
  "$("$tapestamp" --summary "${shelf[@]}" 2>err.txt)"
expect "text: stderr" "$errors" "$(cat err.txt)"

expect "csv" "file,kind,systems,frames,duration,recordings,recorded_first,recorded_last,video_concealed,audio_errors,dropouts,skipped_bytes,status,reason
raw.dv,dv,pal,50,2.000,1,2008-06-07T10:15:00,2008-06-07T10:15:01,0.00,0.00,0,0,ok,
ntsc.dv,dv,ntsc,60,2.002,1,2009-12-24T19:00:00,2009-12-24T19:00:01,0.00,0.00,0,0,ok,
ffmpeg.avi,avi,pal,50,2.000,1,2008-06-07T10:15:00,2008-06-07T10:15:01,0.00,0.00,0,0,ok,
tape.mov,mov,pal,50,2.000,1,2008-06-07T10:15:00,2008-06-07T10:15:01,0.00,0.00,0,0,ok,
tape.mkv,mkv,ntsc,60,2.002,1,2009-12-24T19:00:00,2009-12-24T19:00:01,0.00,0.00,0,0,ok,
cut.dv,dv,pal,20,0.800,1,2008-06-07T10:15:00,2008-06-07T10:15:00,0.00,0.00,0,0,cut,ends inside a frame
cut.mkv,mkv,ntsc,23,0.767,1,2009-12-24T19:00:00,2009-12-24T19:00:00,0.00,0.00,0,0,cut,ends inside a frame
h264.mp4,mov,,0,0.000,0,,,,,0,0,unreadable,another codec
missing.dv,,,0,0.000,0,,,,,0,0,unreadable,missing" \
  "$("$tapestamp" --summary --summary-format csv "${shelf[@]}" 2>/dev/null | tr -d '\r')"

# json: every row as python reads it back, one line of key=value pairs per row.
json=$("$tapestamp" --summary-out - --summary-format json "${shelf[@]}" 2>/dev/null)
expect "json" "raw.dv dv ['pal'] 50 2.0 1 2008-06-07T10:15:00 2008-06-07T10:15:01 0.0 0.0 0 0 ok None
ntsc.dv dv ['ntsc'] 60 2.002 1 2009-12-24T19:00:00 2009-12-24T19:00:01 0.0 0.0 0 0 ok None
ffmpeg.avi avi ['pal'] 50 2.0 1 2008-06-07T10:15:00 2008-06-07T10:15:01 0.0 0.0 0 0 ok None
tape.mov mov ['pal'] 50 2.0 1 2008-06-07T10:15:00 2008-06-07T10:15:01 0.0 0.0 0 0 ok None
tape.mkv mkv ['ntsc'] 60 2.002 1 2009-12-24T19:00:00 2009-12-24T19:00:01 0.0 0.0 0 0 ok None
cut.dv dv ['pal'] 20 0.8 1 2008-06-07T10:15:00 2008-06-07T10:15:00 0.0 0.0 0 0 cut ends inside a frame
cut.mkv mkv ['ntsc'] 23 0.767 1 2009-12-24T19:00:00 2009-12-24T19:00:00 0.0 0.0 0 0 cut ends inside a frame
h264.mp4 mov [] 0 0.0 0 None None None None 0 0 unreadable another codec
missing.dv None [] 0 0.0 0 None None None None 0 0 unreadable missing" \
  "$(python3 -c '
import json, sys
keys = ["file", "kind", "systems", "frames", "duration", "recordings", "recorded_first",
        "recorded_last", "video_concealed", "audio_errors", "dropouts", "skipped_bytes",
        "status", "reason"]
for row in json.load(sys.stdin):
    assert list(row) == keys, list(row)
    print(" ".join(str(row[key]) for key in keys))' <<<"$json")"

# dvgrab's AVI: the row of the raw DV of its own frames, but for its name and kind.
ffmpeg -v error -i grab-001.avi -map 0:v:0 -c copy -f rawvideo grab.dv || fail "ffmpeg grab.dv"
expect "dvgrab's AVI" \
  "$("$tapestamp" --summary --summary-format csv grab.dv | tr -d '\r' | tail -n 1 |
    sed 's/^grab\.dv,dv,/grab-001.avi,avi,/')" \
  "$("$tapestamp" --summary --summary-format csv grab-001.avi | tr -d '\r' | tail -n 1)"
[[ $("$tapestamp" --summary --summary-format csv grab.dv | tr -d '\r' | tail -n 1) == grab.dv,dv,pal,* ]] ||
  fail "dvgrab's AVI holds no frames"

# Standard input, a container on it.
expect "stdin" "-,stdin,pal,50,2.000,1,2008-06-07T10:15:00,2008-06-07T10:15:01,0.00,0.00,0,0,ok," \
  "$("$tapestamp" --summary --summary-format csv <tape.mov | tr -d '\r' | tail -n 1)"

if [[ $failures -ne 0 ]]; then
  echo "$failures summary check(s) failed"
  exit 1
fi
echo "summary: every kind of input on the shelf, in every format"
