#!/usr/bin/env bash
# Opens the contact sheet in a real browser (headless Chromium, network off) and checks what
# a person would see: the figures, their captions, the summary, and that every picture loaded
# at 320 pixels wide and its frame's display aspect. Then checks that each picture is its
# recording's own frame: ffmpeg decodes the same frame and scales it the same way (area),
# and the two must agree to a PSNR of at least 35 dB (the tool's pictures measure about 40 dB;
# the frame after the right one measures about 24 dB).
#
# Usage: contact_sheet_test.sh TAPESTAMP_BINARY MAKE_DV_BINARY
# (CONTACT_SHEET_SCREENSHOT=FILE.png keeps a screenshot of the page with damage.)
set -uo pipefail
source "$(dirname "$0")/tool_checks.sh"
need ffmpeg chromium python3
min_psnr=35

# A moving test picture, dated: dv FILE SYSTEM(pal|ntsc) ASPECT SECONDS DATE
dv() {
  local size=720x576 rate=25 target=pal-dv
  [[ $2 == ntsc ]] && size=720x480 rate=30000/1001 target=ntsc-dv
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=$size:r=$rate:d=$4" -aspect "$3" -target "$target" \
    -an -metadata creation_time="$5" "$1" || { echo "FAIL: ffmpeg makes no $1"; exit 1; }
}

# The first input has a name that needs escaping. It holds a short recording without a date
# (flat grey, shorter than a second: its first frame is the picture), a PAL 4:3 and a PAL
# 16:9 recording, and a last one whose frame one second in has lost its video blocks. The
# second input is NTSC.
first='tape <1> & "two" '\''b'\''.dv'
"$make_dv" --undated --frames 10 undated.dv 2>/dev/null || { echo "FAIL: make-dv"; exit 1; }
dv normal.dv pal 4:3 3 2008-05-17T10:00:00
dv wide.dv pal 16:9 2 2008-05-17T12:00:00
dv broken.dv pal 4:3 2 2008-05-17T13:00:00
# Frame 25 of the last recording: every video block's first byte no longer marks it as one.
python3 - broken.dv <<'PYTHON' || exit 1
import sys
data = bytearray(open(sys.argv[1], "rb").read())
frame = 25 * 144000
for sequence in range(12):
    for block in range(6, 150):
        if (block - 6) % 16:
            data[frame + sequence * 12000 + block * 80] = 0xFF
open(sys.argv[1], "wb").write(data)
PYTHON
cat undated.dv normal.dv wide.dv broken.dv >"$first"
dv second.dv ntsc 4:3 2 2008-05-18T09:00:00

"$tapestamp" --contact-sheet page.html --recordings-out list.txt --clock-offset +1h \
  "$first" second.dv 2>err.txt
status=$?
expect "status" 0 "$status"
expect "stderr" "" "$(cat err.txt)"

# The check the test adds around the page: once everything has loaded, it writes what the
# page shows into the document, one fact a line, which --dump-dom then prints.
cat >check.js <<'JS'
window.addEventListener("load", () => {
  const lines = [];
  const text = (root, selector) => {
    const found = root.querySelector(selector);
    return found ? found.textContent : "(none)";
  };
  const figures = document.querySelectorAll("figure");
  lines.push("figures " + figures.length);
  figures.forEach((figure, i) => {
    const caption = figure.querySelector("figcaption");
    lines.push(`figure ${i + 1}: ${text(caption, ".number")} | ${text(caption, ".recorded")}` +
               ` | ${text(caption, ".timecode")}` +
               ` | ${text(caption, ".duration")} | ${text(caption, ".place")}` +
               ` | ${text(caption, ".input")} | ${text(caption, ".health")}` +
               ` | plots ${figure.querySelectorAll("svg").length}`);
    const img = figure.querySelector("img");
    if (img) {
      const shown = img.getBoundingClientRect();
      lines.push(`picture ${i + 1}: ${img.complete} ${img.naturalWidth}x${img.naturalHeight}` +
                 ` shown ${Math.round(shown.width)}x${Math.round(shown.height)} alt ${img.alt}`);
    } else {
      const box = figure.querySelector(".no-picture");
      lines.push(`picture ${i + 1}: ${box ? box.textContent : "missing"}` +
                 ` alt ${box ? box.getAttribute("aria-label") : ""}`);
    }
  });
  const summary = document.querySelector(".summary");
  lines.push("inputs " + Array.from(summary.querySelectorAll(".input"), e => e.textContent).join(" + "));
  for (const field of ["count", "recorded", "duration", "system", "health"]) {
    lines.push(field + " " + text(summary, "." + field));
  }
  // The summary is shown above the strip and the strip above the figures.
  const top = e => e.getBoundingClientRect().top;
  const stretches = Array.from(document.querySelectorAll(".stretch"));
  lines.push("order " + (top(summary) < top(stretches[0]) && top(stretches[0]) < top(figures[0])));
  lines.push("stretches " + stretches.map(s => s.classList.contains("dated") ? "dated" : "undated").join(" "));
  // Widths along the tape in proportion to the recordings' lengths, all on one line.
  const widths = stretches.map(s => s.getBoundingClientRect().width);
  const total = widths.reduce((a, b) => a + b, 0);
  lines.push("shares " + widths.map(w => Math.round(100 * w / total)).join(" "));
  lines.push("one line " + stretches.every(s => top(s) === top(stretches[0])));
  // Where the strip marks damaged frames: each mark's start and width in whole per cent of
  // its recording's stretch.
  lines.push("marks " + stretches.map(s => Array.from(s.querySelectorAll(".damage"), m => {
    const box = s.getBoundingClientRect(), mark = m.getBoundingClientRect();
    const share = x => Math.round(100 * x / box.width);
    return share(mark.left - box.left) + "+" + share(mark.width);
  }).join(" ") || "-").join(" | "));
  // Each plot as shown: its size, its bars, and how far the highest video bar and the deepest
  // audio bar reach from the middle line, in parts of the half height.
  document.querySelectorAll("svg.plot").forEach((svg, i) => {
    const box = svg.getBoundingClientRect();
    const middle = box.top + box.height / 2;
    const reach = selector => {
      const path = svg.querySelector(selector);
      if (!path) return "none";
      const bars = (path.getAttribute("d").match(/M/g) || []).length;
      const bar = path.getBoundingClientRect();
      const far = Math.max(middle - bar.top, bar.bottom - middle);
      return bars + " bars to " + (far / (box.height / 2)).toFixed(2);
    };
    lines.push(`plot ${i + 1}: ${Math.round(box.width)}x${Math.round(box.height)}` +
               ` video ${reach(".video")} audio ${reach(".audio")}`);
  });
  // Nothing but the page itself and its data: URIs was fetched.
  const fetched = performance.getEntriesByType("resource").filter(r => !r.name.startsWith("data:"));
  lines.push("fetched " + fetched.length);
  lines.push("scripts " + (document.querySelectorAll("script").length - 1));
  const pre = document.createElement("pre");
  pre.id = "check";
  pre.textContent = lines.join("\n");
  document.body.appendChild(pre);
});
JS
{ cat page.html; printf '<script>\n'; cat check.js; printf '</script>\n'; } >checked.html

# browser FILE [OPTION...]: the DOM after load, from a fresh profile, with every host
# unreachable; the window is 1200x900 unless an option says otherwise.
browser() {
  local profile
  profile=$(mktemp -d)
  timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
    --user-data-dir="$profile" --no-first-run --disable-extensions --disable-sync \
    --proxy-server=127.0.0.1:9 --host-resolver-rules='MAP * ~NOTFOUND' \
    --window-size=1200,900 "${@:2}" --virtual-time-budget=10000 --dump-dom "file://$PWD/$1" \
    2>chromium-err.txt
  local result=$?
  rm -rf "$profile"
  return $result
}

# The page as the browser shows it: the text of the check's <pre>, entities resolved.
shown=$(browser checked.html | python3 -c '
import html, re, sys
found = re.search(r"<pre id=\"check\">(.*?)</pre>", sys.stdin.read(), re.S)
print(html.unescape(found.group(1)) if found else "no check result")')
name='tape <1> & "two" '\''b'\''.dv'
expect "what the browser shows" "figures 5
figure 1: 1 | no recording date | time code 00:00:00:00 to 00:00:00:09 | 0:00:00.400 | 0.000 to 0.400 s | $name | clean | plots 0
picture 1: true 320x240 shown 320x240 alt no recording date
figure 2: 2 | 2008-05-17 11:00:00 to 2008-05-17 11:00:02 | time code 00:00:00:00 to 00:00:02:24 | 0:00:03.000 | 0.400 to 3.400 s | $name | clean | plots 0
picture 2: true 320x240 shown 320x240 alt 2008-05-17 11:00:00
figure 3: 3 | 2008-05-17 13:00:00 to 2008-05-17 13:00:01 | time code 00:00:00:00 to 00:00:01:24 | 0:00:02.000 | 3.400 to 5.400 s | $name | clean | plots 0
picture 3: true 320x180 shown 320x180 alt 2008-05-17 13:00:00
figure 4: 4 | 2008-05-17 14:00:00 to 2008-05-17 14:00:01 | time code 00:00:00:00 to 00:00:01:24 | 0:00:02.000 | 5.400 to 7.400 s | $name | clean | plots 0
picture 4: no picture alt 2008-05-17 14:00:00
figure 5: 5 | 2008-05-18 10:00:00 to 2008-05-18 10:00:01 | time code 00:00:00:00 to 00:00:01:29 | 0:00:02.002 | 0.000 to 2.002 s | second.dv | clean | plots 0
picture 5: true 320x240 shown 320x240 alt 2008-05-18 10:00:00
inputs $name + second.dv
count 5
recorded 2008-05-17 11:00:00 to 2008-05-18 10:00:01
duration 0:00:09.402
system NTSC (525/60) and PAL (625/50), 4:3 and 16:9
health clean
order true
stretches undated dated dated dated dated
shares 4 32 21 21 21
one line true
marks - | - | - | - | -
fetched 0
scripts 0" "$shown"

# The recordings list of the same run gives the same numbers, start and end.
expect "recordings list" "1 0.000 0.400
2 0.400 3.400
3 3.400 5.400
4 5.400 7.400
5 0.000 2.002" "$(awk 'NR > 1 { print $1, $5, $6 }' list.txt)"

# Each picture against ffmpeg's decoding of the same frame: one second in (frame 25 of 625/50,
# frame 30 of 525/60), or the first frame of a recording shorter than that.
python3 - page.html <<'PYTHON' || fail "the pictures cannot be taken out of the page"
import base64, re, sys
page = open(sys.argv[1]).read()
for figure in re.findall(r'<figure id="recording-(\d+)">(<img[^>]*>)?', page):
    found = re.search(r'base64,([^"]*)"', figure[1])
    if found:
        open(f"picture{figure[0]}.jpg", "wb").write(base64.b64decode(found.group(1)))
PYTHON
# psnr PICTURE INPUT FRAME FRAME_SIZE WIDTH:HEIGHT -> the PSNR in dB, or nothing
psnr() {
  dd if="$2" of=frame.dv bs="$4" skip="$3" count=1 status=none &&
    ffmpeg -nostdin -v error -y -f dv -i frame.dv -vf "scale=$5:flags=area" -frames:v 1 reference.png &&
    ffmpeg -nostdin -nostats -i "$1" -i reference.png -lavfi psnr -f null - 2>&1 |
    sed -nE 's/.*PSNR .* average:([0-9.]+|inf).*/\1/p'
}
while IFS=$'\t' read -r picture input frame size scale; do
  db=$(psnr "$picture" "$input" "$frame" "$size" "$scale")
  echo "PSNR $picture: ${db:-none} dB"
  if [[ -z $db ]] || ! awk -v db="$db" -v least="$min_psnr" 'BEGIN { exit !(db == "inf" || db >= least) }'; then
    fail "$picture is not the frame $frame of $input: PSNR ${db:-none} dB, at least $min_psnr wanted"
  fi
done <<LIST
picture1.jpg	$first	0	144000	320:240
picture2.jpg	$first	$((10 + 25))	144000	320:240
picture3.jpg	$first	$((10 + 75 + 25))	144000	320:180
picture5.jpg	second.dv	30	120000	320:240
LIST
[[ -e picture4.jpg ]] && fail "the frame without video blocks has a picture"

# The page on standard output is the same page.
"$tapestamp" --contact-sheet - --clock-offset +1h "$first" second.dv >stdout.html 2>err.txt
expect "page on stdout" "$(cat page.html)" "$(cat stdout.html)"

# A narrow screen, as a phone's: every figure takes the page's width, each picture keeps its
# aspect, and nothing reaches past the screen's edge.
cat >phone.js <<'JS'
window.addEventListener("load", () => {
  const width = document.querySelector("main").clientWidth;
  const pre = document.createElement("pre");
  pre.id = "check";
  pre.textContent = Array.from(document.querySelectorAll("figure img"), img => {
    const box = img.getBoundingClientRect();
    return `${Math.round(box.width) === width ? "full" : Math.round(box.width)}` +
           ` ${(box.width / box.height).toFixed(2)}`;
  }).join(", ") + "; past the edge " + (document.documentElement.scrollWidth > window.innerWidth);
  document.body.appendChild(pre);
});
JS
{ cat page.html; printf '<script>\n'; cat phone.js; printf '</script>\n'; } >phone.html
phone=$(browser phone.html --window-size=480,800 |
  sed -nE 's/.*<pre id="check">(.*)<\/pre>.*/\1/p')
expect "on a phone's screen" "full 1.33, full 1.33, full 1.78, full 1.33; past the edge false" "$phone"

# The tape's health on the page: a recording with a head clog in frames 30-35 (half of each
# frame's video blocks concealed), audio errors in frames 100-101 (6 of 108 blocks) and a
# dropout at frame 180, and a clean one. Its figure says so in words, plots the damage in
# 63 columns of 4 frames (250 frames binned into at most 120 columns: 7-8, 25 and 45), and
# the strip marks frames 28-35, 100-103 and 180-183 of 250.
"$make_dv" --frames 250 --head-clog 30,6 --audio-errors 100,2 --dropout 180 damaged.dv &&
  "$make_dv" --frames 50 --start '2008-05-17 18:05:58' clean.dv || {
  echo "FAIL: make-dv"
  exit 1
}
cat damaged.dv clean.dv >health.dv
"$tapestamp" --contact-sheet health.html health.dv 2>err.txt
expect "health page: stderr" "" "$(cat err.txt)"
{ cat health.html; printf '<script>\n'; cat check.js; printf '</script>\n'; } >checked.html
shown=$(browser checked.html | python3 -c '
import html, re, sys
found = re.search(r"<pre id=\"check\">(.*?)</pre>", sys.stdin.read(), re.S)
print(html.unescape(found.group(1)) if found else "no check result")')
expect "the health page in the browser" "figures 2
figure 1: 1 | 2008-05-17 12:30:00 to 2008-05-17 12:30:09 | time code 00:00:00:00 to 00:00:09:24 | 0:00:10.000 | 0.000 to 10.000 s | health.dv | video 1.60 % concealed in 7 frames, audio errors in 3 frames, 1 dropout | plots 1
picture 1: true 320x240 shown 320x240 alt 2008-05-17 12:30:00
figure 2: 2 | 2008-05-17 18:05:58 to 2008-05-17 18:05:59 | time code 00:00:00:00 to 00:00:01:24 | 0:00:02.000 | 10.000 to 12.000 s | health.dv | clean | plots 0
picture 2: true 320x240 shown 320x240 alt 2008-05-17 18:05:58
inputs health.dv
count 2
recorded 2008-05-17 12:30:00 to 2008-05-17 18:05:59
duration 0:00:12.000
system PAL (625/50), 4:3
health video 1.33 % concealed in 7 frames, audio errors in 3 frames, 1 dropout
order true
stretches dated dated
shares 83 17
one line true
marks 11+3 40+2 72+2 | -
plot 1: 320x48 video 3 bars to 0.95 audio 2 bars to 0.95
fetched 0
scripts 0" "$shown"
# A look at it, for a person: with CONTACT_SHEET_SCREENSHOT=FILE.png the page as the browser
# draws it is kept there.
if [[ -n ${CONTACT_SHEET_SCREENSHOT:-} ]]; then
  browser health.html --screenshot="$CONTACT_SHEET_SCREENSHOT" >/dev/null 2>&1 ||
    fail "no screenshot"
fi

# Without the picture module next to it, the tool says so and reads nothing.
mkdir alone
cp "$tapestamp" alone/tapestamp
alone/tapestamp --contact-sheet alone.html -s second.dv >out.txt 2>err.txt
status=$?
expect "without the module: status" 1 "$status"
expect "without the module: message" \
  "Cannot make the contact sheet: tapestamp-picture.so not found beside $PWD/alone" \
  "$(cat err.txt)"
expect "without the module: stdout" "" "$(cat out.txt)"
[[ -e alone.html ]] && fail "without the module, the page is created"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all contact sheet checks passed"
