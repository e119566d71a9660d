// The health report: the damage synthesised frames carry at known places (every STA value,
// one parity of DIF sequences, 16-bit and 12-bit audio error codes, a half without audio, a
// dropout, a frame played off speed, a time code repeat and jump) counted per recording and
// for the run in its three formats, on both systems and several inputs; the real capture;
// damaged and cut input; and the options around it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

constexpr std::size_t block_size = 80;
constexpr std::size_t sequence_size = 12000;

// The positions of a sequence's video block k (0..134) and audio block j (0..8).
std::size_t video_at(std::size_t sequence, std::size_t k) {
  return sequence * sequence_size + (7 + 16 * (k / 15) + k % 15) * block_size;
}
std::size_t audio_at(std::size_t sequence, std::size_t j) {
  return sequence * sequence_size + (6 + 16 * j) * block_size;
}

// A frame of the system `pal` whose time code is `position` frames from 00:00:00:00.
bytes frame_with_timecode(bool pal, int position) {
  dv_synth::frame_spec spec;
  spec.pal = pal;
  const int rate = pal ? 25 : 30;
  spec.timecode =
      dv_synth::time_code{0, position / rate / 60, position / rate % 60, position % rate};
  return dv_synth::make_frame(spec);
}

void set_sta(bytes& frame, std::size_t sequence, std::size_t k, unsigned sta) {
  std::uint8_t& byte = frame[video_at(sequence, k) + 3];
  byte = static_cast<std::uint8_t>(sta << 4 | (byte & 0x0fu));
}

void fill_audio(bytes& frame, std::size_t sequence, std::size_t j,
                const std::vector<std::uint8_t>& pattern) {
  for (std::size_t i = 0; i < 72; ++i) {
    frame[audio_at(sequence, j) + 8 + i] = pattern[i % pattern.size()];
  }
}

// Every AAUX pack `id` of the sequences [first, end) gets `value` in its data byte `byte`
// (1..4) where `mask` has bits.
void set_audio_pack(bytes& frame, std::uint8_t id, std::size_t byte, std::uint8_t mask,
                    std::uint8_t value, std::size_t first, std::size_t end) {
  for (std::size_t s = first; s < end; ++s) {
    for (std::size_t j = 0; j < 9; ++j) {
      std::uint8_t* block = frame.data() + audio_at(s, j);
      if (block[3] == id) {
        block[3 + byte] = static_cast<std::uint8_t>((block[3 + byte] & ~mask) | (value & mask));
      }
    }
  }
}

const std::vector<std::uint8_t> code_16bit = {0x80, 0x00};
const std::vector<std::uint8_t> code_12bit = {0x80, 0x80, 0x00};

// A 625/50 recording of nine frames, each with its own damage:
//   0 clean; 1 STA v (1..15) on block v of sequence v % 12: 15 blocks, 7 of them in even
//   sequences (v = 2, 4, 6, 8, 10, 12, 14); 2 STA 10 on all 135 blocks of the six even
//   sequences: 810; 3 audio errors: 16-bit codes in CH1 blocks 0-2 of sequence 0 and a
//   constant 0x1234 in block 8 of sequence 1 (4), 12-bit codes in CH2 blocks 4-5 of sequence
//   7 (2), and 0xffff silence in sequence 2 (none); 4 the time code of frame 3 again; 5 a time
//   code 10 (a jump); 6 played forward at speed code 0x24; 7 a dropout: STA 15 everywhere and
//   every audio block an error code; 8 CH2 says "no audio" and is filled with error codes,
//   which are no errors then.
bytes pal_tape() {
  const int timecodes[] = {0, 1, 2, 3, 3, 10, 11, 12, 13};
  bytes out;
  for (int n = 0; n < 9; ++n) {
    bytes frame = frame_with_timecode(true, timecodes[n]);
    switch (n) {
      case 1:
        for (unsigned v = 1; v <= 15; ++v) {
          set_sta(frame, v % 12, v, v);
        }
        break;
      case 2:
        for (std::size_t s = 0; s < 12; s += 2) {
          for (std::size_t k = 0; k < 135; ++k) {
            set_sta(frame, s, k, 10);
          }
        }
        break;
      case 3:
        for (std::size_t j = 0; j < 3; ++j) {
          fill_audio(frame, 0, j, code_16bit);
        }
        fill_audio(frame, 1, 8, {0x12, 0x34});
        fill_audio(frame, 7, 4, code_12bit);
        fill_audio(frame, 7, 5, code_12bit);
        fill_audio(frame, 2, 0, {0xff});
        break;
      case 6:
        set_audio_pack(frame, 0x51, 3, 0xff, 0xa4, 0, 12);
        break;
      case 7:
        for (std::size_t s = 0; s < 12; ++s) {
          for (std::size_t k = 0; k < 135; ++k) {
            set_sta(frame, s, k, 15);
          }
          for (std::size_t j = 0; j < 9; ++j) {
            fill_audio(frame, s, j, code_16bit);
          }
        }
        break;
      case 8:
        set_audio_pack(frame, 0x50, 2, 0x0f, 0x0f, 6, 12);
        for (std::size_t s = 6; s < 12; ++s) {
          for (std::size_t j = 0; j < 9; ++j) {
            fill_audio(frame, s, j, code_12bit);
          }
        }
        break;
      default:
        break;
    }
    out = out + frame;
  }
  return out;
}

// A 525/60 recording of three frames: 0 clean; 1 STA 7 on blocks 0-9 of the odd sequences
// 1 and 3: 20; 2 12-bit codes in all nine audio blocks of sequence 9 (CH2), and 0xffff
// silence in sequence 0.
bytes ntsc_tape() {
  bytes out;
  for (int n = 0; n < 3; ++n) {
    bytes frame = frame_with_timecode(false, n);
    if (n == 1) {
      for (const std::size_t s : {1u, 3u}) {
        for (std::size_t k = 0; k < 10; ++k) {
          set_sta(frame, s, k, 7);
        }
      }
    } else if (n == 2) {
      for (std::size_t j = 0; j < 9; ++j) {
        fill_audio(frame, 9, j, code_12bit);
      }
      fill_audio(frame, 0, 0, {0xff, 0xff});
    }
    out = out + frame;
  }
  return out;
}

const std::string text_head =
    "  rec    first   frames  concealed  video %  audio err  audio %  dropouts  off speed  "
    "repeats  jumps  file\n";

// The frames' json lines of the 625/50 tape at `file`, frames 1 to `last`.
std::string pal_json_frames(const std::string& file, int last) {
  const std::string f = "  {\"file\": \"" + file + "\", \"frame\": ";
  const std::string lines[] = {
      f + "1, \"video_concealed\": 15, \"sta\": {\"1\": 1, \"2\": 1, \"3\": 1, \"4\": 1, \"5\": 1, "
          "\"6\": 1, \"7\": 1, \"8\": 1, \"9\": 1, \"10\": 1, \"11\": 1, \"12\": 1, \"13\": 1, "
          "\"14\": 1, \"15\": 1}, \"video_concealed_even\": 7, \"audio_errors\": [0, 0], "
          "\"audio\": [true, true], \"dropout\": false, \"speed\": \"normal\", \"timecode\": "
          "\"00:00:00:01\", \"timecode_finding\": \"none\", \"recording\": 1, \"speed_code\": 160}",
      f + "2, \"video_concealed\": 810, \"sta\": {\"10\": 810}, \"video_concealed_even\": 810, "
          "\"audio_errors\": [0, 0], \"audio\": [true, true], \"dropout\": false, \"speed\": "
          "\"normal\", \"timecode\": \"00:00:00:02\", \"timecode_finding\": \"none\", "
          "\"recording\": 1, \"speed_code\": 160}",
      f + "3, \"video_concealed\": 0, \"sta\": {}, \"video_concealed_even\": 0, \"audio_errors\": "
          "[4, 2], \"audio\": [true, true], \"dropout\": false, \"speed\": \"normal\", "
          "\"timecode\": \"00:00:00:03\", \"timecode_finding\": \"none\", \"recording\": 1, "
          "\"speed_code\": 160}",
      f + "4, \"video_concealed\": 0, \"sta\": {}, \"video_concealed_even\": 0, \"audio_errors\": "
          "[0, 0], \"audio\": [true, true], \"dropout\": false, \"speed\": \"normal\", "
          "\"timecode\": \"00:00:00:03\", \"timecode_finding\": \"repeat\", \"recording\": 1, "
          "\"speed_code\": 160}",
      f + "5, \"video_concealed\": 0, \"sta\": {}, \"video_concealed_even\": 0, \"audio_errors\": "
          "[0, 0], \"audio\": [true, true], \"dropout\": false, \"speed\": \"normal\", "
          "\"timecode\": \"00:00:00:10\", \"timecode_finding\": \"jump\", \"recording\": 1, "
          "\"speed_code\": 160}",
      f + "6, \"video_concealed\": 0, \"sta\": {}, \"video_concealed_even\": 0, \"audio_errors\": "
          "[0, 0], \"audio\": [true, true], \"dropout\": false, \"speed\": \"other\", "
          "\"timecode\": \"00:00:00:11\", \"timecode_finding\": \"none\", \"recording\": 1, "
          "\"speed_code\": 164}",
      f + "7, \"video_concealed\": 1620, \"sta\": {\"15\": 1620}, \"video_concealed_even\": 810, "
          "\"audio_errors\": [54, 54], \"audio\": [true, true], \"dropout\": true, \"speed\": "
          "\"normal\", \"timecode\": \"00:00:00:12\", \"timecode_finding\": \"none\", "
          "\"recording\": 1, \"speed_code\": 160}",
  };
  std::string out;
  for (int n = 1; n <= last; ++n) {
    out += (n == 1 ? "\n" : ",\n") + lines[n - 1];
  }
  return out;
}

TEST(Health, DamageOfBothSystemsOverSeveralInputs) {
  const temp_dir dir;
  const std::string pal = dir.file("pal.dv");
  const std::string ntsc = dir.file("ntsc.dv");
  write_file(pal, pal_tape());
  write_file(ntsc, ntsc_tape());

  // Recording 1 (pal.dv, 9 frames of 1620 video and 2 x 54 audio blocks):
  //   concealed 15 + 810 + 1620 = 2445 of 14580 in 3 frames: 16.77 %; in even sequences
  //   7 + 810 + 810 = 1627; by STA: 1 to 15 once each, 10 and 15 more by 810 and 1620;
  //   audio blocks 9 x 54 = 486 in CH1, 8 x 54 = 432 in CH2 (frame 8 has none there);
  //   errors 4 + 54 = 58 and 2 + 54 = 56 in frames 3 and 7: 114 of 918, 12.42 %.
  // Recording 2 (ntsc.dv, 3 frames of 1350 video and 2 x 45 audio blocks):
  //   concealed 20 of 4050 in 1 frame: 0.49 %, all in odd sequences; audio errors 9 of 270
  //   in frame 2: 3.33 %.
  // Total: 2465 of 18630 concealed in 4 frames: 13.23 %; 123 of 1188 audio blocks in 3
  //   frames: 10.35 %.
  const run_result text = run_tool({"--health", pal, ntsc});
  EXPECT_EQ(
      text.out,
      text_head +
          "    1        0        9          3    16.77          2    12.42         1          "
          "1        1      1  " +
          pal +
          "\n"
          "    2        0        3          1     0.49          1     3.33         0          "
          "0        0      0  " +
          ntsc +
          "\n"
          "total                12          4    13.23          3    10.35         1          "
          "1        1      1\n"
          "recording 2: video damage in odd DIF sequences only: one head of the deck\n");
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 0);

  const std::string sta1 =
      "\"sta\": {\"1\": 1, \"2\": 1, \"3\": 1, \"4\": 1, \"5\": 1, \"6\": 1, \"7\": 1, \"8\": 1, "
      "\"9\": 1, \"10\": 811, \"11\": 1, \"12\": 1, \"13\": 1, \"14\": 1, \"15\": 1621}";
  const std::string json = dir.file("health.json");
  const run_result json_run =
      run_tool({"--health-out", json, "--health-format", "json", pal, ntsc});
  EXPECT_EQ(json_run.out, "");
  EXPECT_EQ(json_run.err, "");
  EXPECT_EQ(json_run.status, 0);
  EXPECT_EQ(
      read_file(json),
      "{\"frames\": [" + pal_json_frames(pal, 7) + ",\n  {\"file\": \"" + ntsc +
          "\", \"frame\": 1, \"video_concealed\": 20, \"sta\": {\"7\": 20}, "
          "\"video_concealed_even\": 0, \"audio_errors\": [0, 0], \"audio\": [true, true], "
          "\"dropout\": false, \"speed\": \"normal\", \"timecode\": \"00:00:00:01\", "
          "\"timecode_finding\": \"none\", \"recording\": 2, \"speed_code\": 248},\n  {\"file\": "
          "\"" +
          ntsc +
          "\", \"frame\": 2, \"video_concealed\": 0, \"sta\": {}, \"video_concealed_even\": 0, "
          "\"audio_errors\": [0, 9], \"audio\": [true, true], \"dropout\": false, \"speed\": "
          "\"normal\", \"timecode\": \"00:00:00:02\", \"timecode_finding\": \"none\", "
          "\"recording\": 2, \"speed_code\": 248}\n ],\n \"recordings\": [\n  {\"recording\": 1, "
          "\"file\": \"" +
          pal +
          "\", \"first_frame\": 0, \"frames\": 9, \"video_blocks\": 14580, \"video_concealed\": "
          "2445, \"video_concealed_frames\": 3, " +
          sta1 +
          ", \"video_concealed_even\": 1627, \"audio_blocks\": [486, 432], \"audio_errors\": [58, "
          "56], \"audio_error_frames\": [2, 2], \"dropouts\": 1, \"off_speed\": 1, "
          "\"timecode_repeats\": 1, \"timecode_jumps\": 1, \"audio_error_frames_any\": 2},\n  "
          "{\"recording\": 2, \"file\": \"" +
          ntsc +
          "\", \"first_frame\": 0, \"frames\": 3, \"video_blocks\": 4050, \"video_concealed\": 20, "
          "\"video_concealed_frames\": 1, \"sta\": {\"7\": 20}, \"video_concealed_even\": 0, "
          "\"audio_blocks\": [135, 135], \"audio_errors\": [0, 9], \"audio_error_frames\": [0, 1], "
          "\"dropouts\": 0, \"off_speed\": 0, \"timecode_repeats\": 0, \"timecode_jumps\": 0, "
          "\"audio_error_frames_any\": 1}\n ],\n \"total\": {\"frames\": 12, \"video_blocks\": "
          "18630, \"video_concealed\": 2465, \"video_concealed_frames\": 4, " +
          "\"sta\": {\"1\": 1, \"2\": 1, \"3\": 1, \"4\": 1, \"5\": 1, \"6\": 1, \"7\": 21, \"8\": "
          "1, \"9\": 1, \"10\": 811, \"11\": 1, \"12\": 1, \"13\": 1, \"14\": 1, \"15\": 1621}"
          ", \"video_concealed_even\": 1627, \"audio_blocks\": [621, 567], \"audio_errors\": "
          "[58, 65], \"audio_error_frames\": [2, 3], \"dropouts\": 1, \"off_speed\": 1, "
          "\"timecode_repeats\": 1, \"timecode_jumps\": 1, \"audio_error_frames_any\": 3}}\n");
}

// The frames' csv lines of the 625/50 tape at `file`, frames 1 to `last`.
std::string pal_csv_frames(const std::string& file, int last) {
  const std::string lines[] = {
      ",1,1,15,1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:1 11:1 12:1 13:1 14:1 15:1,7,0,0,true,"
      "true,false,normal,160,00:00:00:01,none\r\n",
      ",2,1,810,10:810,810,0,0,true,true,false,normal,160,00:00:00:02,none\r\n",
      ",3,1,0,,0,4,2,true,true,false,normal,160,00:00:00:03,none\r\n",
      ",4,1,0,,0,0,0,true,true,false,normal,160,00:00:00:03,repeat\r\n",
      ",5,1,0,,0,0,0,true,true,false,normal,160,00:00:00:10,jump\r\n",
      ",6,1,0,,0,0,0,true,true,false,other,164,00:00:00:11,none\r\n",
      ",7,1,1620,15:1620,810,54,54,true,true,true,normal,160,00:00:00:12,none\r\n",
  };
  std::string out;
  for (int n = 1; n <= last; ++n) {
    out += file + lines[n - 1];
  }
  return out;
}

const std::string csv_head =
    "file,frame,recording,video_concealed,sta,video_concealed_even,audio_errors_ch1,"
    "audio_errors_ch2,audio_ch1,audio_ch2,dropout,speed,speed_code,timecode,timecode_finding"
    "\r\n";

TEST(Health, CsvFramesAndLimits) {
  const temp_dir dir;
  const std::string pal = dir.file("pal.dv");
  write_file(pal, pal_tape());
  const run_result all = run_tool({"--health", "--health-format", "csv", pal});
  EXPECT_EQ(all.out, csv_head + pal_csv_frames(pal, 7));
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.status, 0);

  // -n 4 hands out frames 0 to 3; from a pipe the frames are read, not mapped.
  run_input piped;
  piped.stdin_pipe = as_string(pal_tape());
  const run_result limited = run_tool({"--health", "--health-format", "csv", "-n", "4"}, piped);
  EXPECT_EQ(limited.out, csv_head + pal_csv_frames("-", 3));
  EXPECT_EQ(limited.status, 0);

  // The same four frames in the text table: 15 + 810 of 4 x 1620 = 6480 concealed (12.73 %),
  // 6 of 4 x 108 = 432 audio blocks (1.39 %).
  const run_result text = run_tool({"--health", "-n", "4"}, piped);
  EXPECT_EQ(text.out, text_head +
                          "    1        0        4          2    12.73          1     1.39         "
                          "0          0        0      0  -\n"
                          "total                 4          2    12.73          1     1.39         "
                          "0          0        0      0\n");
}

// Time codes: a frame without one leaves the count where it was; the first frame of a
// recording is never a finding; drop-frame counting on 525/60.
TEST(Health, TimeCodeRepeatsAndJumps) {
  const temp_dir dir;
  const std::string pal = dir.file("pal.dv");
  const std::string ntsc = dir.file("ntsc.dv");
  // 625/50: 5, 6, 7, none, 9 (two frames on from 7: no finding), 9 (repeat); a new recording
  // (the camcorder's start mark) at 0, then 1 and 3 (jump).
  bytes tape;
  const int pal_codes[] = {5, 6, 7, -1, 9, 9, 0, 1, 3};
  for (int n = 0; n < 9; ++n) {
    dv_synth::frame_spec spec;
    if (pal_codes[n] < 0) {
      spec.timecode.reset();
    } else {
      spec.timecode = dv_synth::time_code{0, 0, 0, pal_codes[n]};
    }
    spec.rec_start = n == 6;
    tape = tape + dv_synth::make_frame(spec);
  }
  write_file(pal, tape);
  // 525/60 counted with dropped frame numbers: 00:00:59;28, 59;29, then 01:00;02 (numbers 00
  // and 01 are skipped at the minute: no finding) twice (repeat).
  bytes drop;
  const dv_synth::time_code ntsc_codes[] = {
      {0, 0, 59, 28}, {0, 0, 59, 29}, {0, 1, 0, 2}, {0, 1, 0, 2}};
  for (const dv_synth::time_code& code : ntsc_codes) {
    dv_synth::frame_spec spec = test_support::ntsc();
    spec.timecode = code;
    bytes frame = dv_synth::make_frame(spec);
    // The drop-frame flag is bit 6 of the pack's first data byte.
    for (std::size_t at = 0; at + 4 < frame.size(); at += block_size) {
      if ((frame[at] & 0xe0) == 0x20) {
        for (std::size_t slot = 0; slot < 6; ++slot) {
          if (frame[at + 6 + 8 * slot] == 0x13) {
            frame[at + 7 + 8 * slot] |= 0x40;
          }
        }
      }
    }
    drop = drop + frame;
  }
  write_file(ntsc, drop);

  const run_result csv = run_tool({"--health", "--health-format=csv", pal, ntsc});
  EXPECT_EQ(csv.out, csv_head + pal +
                         ",5,1,0,,0,0,0,true,true,false,normal,160,00:00:00:09,repeat\r\n" + pal +
                         ",8,2,0,,0,0,0,true,true,false,normal,160,00:00:00:03,jump\r\n" + ntsc +
                         ",3,3,0,,0,0,0,true,true,false,normal,248,00:01:00;02,repeat\r\n");
  EXPECT_EQ(csv.status, 0);
  const run_result text = run_tool({"--health", pal, ntsc});
  EXPECT_EQ(text.out, text_head +
                          "    1        0        6          0     0.00          0     0.00         "
                          "0          0        1      0  " +
                          pal +
                          "\n"
                          "    2        6        3          0     0.00          0     0.00         "
                          "0          0        0      1  " +
                          pal +
                          "\n"
                          "    3        0        4          0     0.00          0     0.00         "
                          "0          0        1      0  " +
                          ntsc +
                          "\n"
                          "total                13          0     0.00          0     0.00         "
                          "0          0        2      1\n");
}

// The real capture: five clean 525/60 frames whose second channel pair carries no audio
// (mode 0xF), time code 00:00:02;17 on: no finding, and only CH1's 5 x 45 audio blocks.
TEST(Health, RealCapture) {
  const std::string sample = TAPESTAMP_SAMPLES_DIR "/sony_good_quality.dv";
  const run_result json = run_tool({"--health", "--health-format", "json", sample});
  const std::string counts =
      "\"frames\": 5, \"video_blocks\": 6750, \"video_concealed\": 0, "
      "\"video_concealed_frames\": 0, \"sta\": {}, \"video_concealed_even\": 0, "
      "\"audio_blocks\": [225, 0], \"audio_errors\": [0, 0], \"audio_error_frames\": [0, 0], "
      "\"dropouts\": 0, \"off_speed\": 0, \"timecode_repeats\": 0, \"timecode_jumps\": 0, "
      "\"audio_error_frames_any\": 0";
  EXPECT_EQ(json.out, "{\"frames\": [],\n \"recordings\": [\n  {\"recording\": 1, \"file\": \"" +
                          sample + "\", \"first_frame\": 0, " + counts + "}\n ],\n \"total\": {" +
                          counts + "}}\n");
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.status, 0);
  const run_result text = run_tool({"--health", sample});
  EXPECT_EQ(text.out, text_head +
                          "    1        0        5          0     0.00          0     0.00         "
                          "0          0        0      0  " +
                          sample +
                          "\n"
                          "total                 5          0     0.00          0     0.00         "
                          "0          0        0      0\n");
}

// Damaged and cut input: the report is exact for the frames handled, and the run ends as the
// stream's reading makes it end (the recordings list of the same input says how).
TEST(Health, DamagedAndCutInput) {
  // 0: no AAUX pack at all, a 16-bit error code in CH2 (sequence 6, block 0): both halves
  //    count as carrying audio, the speed is unknown (code 255);
  // 1: no VAUX pack, STA 2 on block 0 of sequence 11;
  // 2: no pack anywhere (subcode, VAUX, AAUX): a dropout.
  dv_synth::frame_spec no_aaux;
  no_aaux.audio = dv_synth::sampling::none;
  no_aaux.timecode = dv_synth::time_code{0, 0, 0, 0};
  bytes first = dv_synth::make_frame(no_aaux);
  fill_audio(first, 6, 0, code_16bit);
  const auto wipe_vaux = [](bytes& frame) {
    for (std::size_t s = 0; s < 12; ++s) {
      for (std::size_t b = 3; b <= 5; ++b) {
        for (std::size_t i = 3; i < 78; ++i) {
          frame[s * sequence_size + b * block_size + i] = 0xff;
        }
      }
    }
  };
  bytes second = frame_with_timecode(true, 1);
  wipe_vaux(second);
  set_sta(second, 11, 0, 2);
  dv_synth::frame_spec nothing;
  nothing.timecode.reset();
  nothing.recorded.reset();
  nothing.audio = dv_synth::sampling::none;
  nothing.display = dv_synth::aspect::none;
  bytes third = dv_synth::make_frame(nothing);
  wipe_vaux(third);
  const bytes handled = first + second + third;
  const auto rows = [](const std::string& file) {
    return file + ",0,1,0,,0,0,1,true,true,false,unknown,255,00:00:00:00,none\r\n" + file +
           ",1,1,1,2:1,0,0,0,true,true,false,normal,160,00:00:00:01,none\r\n" + file +
           ",2,1,0,,0,0,0,true,true,true,unknown,255,,none\r\n";
  };
  struct bad_case {
    const char* name;
    bytes tail;
    std::string err;  // as the recordings list of the same input has it, when not empty
  };
  const bytes next = frame_with_timecode(true, 3);
  const bytes cut(next.begin(), next.begin() + 50000);
  const bad_case cases[] = {
      {"whole frames", {}, ""},
      {"a cut frame at the end", cut, "remains only 50000 bytes, premature EOF?\n"},
      {"stray bytes at the end", filler(700), skipped(700, handled.size())},
      {"a frame's worth of stray bytes", filler(144000), skipped(144000, handled.size())},
  };
  const temp_dir dir;
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes input = handled + c.tail;
    const std::string file = dir.file("bad.dv");
    write_file(file, input);
    run_input piped;
    piped.stdin_pipe = as_string(input);
    for (const bool mapped : {true, false}) {  // as a named file, or through a pipe
      SCOPED_TRACE(mapped ? "regular file" : "pipe");
      const std::vector<std::string> csv = {"--health", "--health-format", "csv"};
      const std::vector<std::string> list = {"--recordings"};
      const run_result health =
          mapped ? run_tool({"--health", "--health-format", "csv", file}) : run_tool(csv, piped);
      const run_result recordings =
          mapped ? run_tool({"--recordings", file}) : run_tool(list, piped);
      EXPECT_EQ(health.out, csv_head + rows(mapped ? file : "-"));
      EXPECT_EQ(health.err, recordings.err);
      EXPECT_EQ(health.status, recordings.status);
      if (!c.err.empty()) {
        EXPECT_EQ(health.err, as_named(c.err, mapped ? file : "stdin"));
        EXPECT_EQ(health.status, 1);
      }
      if (c.tail.empty()) {
        EXPECT_EQ(health.err, "");
        EXPECT_EQ(health.status, 0);
      }
    }
  }
}

// The options: conflicts, formats, abbreviations, the output guard, and the report beside the
// other outputs, which stay as they are without it.
TEST(Health, Options) {
  const temp_dir dir;
  const std::string tape = dir.file("tape.dv");
  write_file(tape, frames(3));
  const std::string report = dir.file("report.txt");
  const std::string clean =
      text_head +
      "    1        0        3          0     0.00          0     0.00         0          0      "
      "  2      0  " +
      tape +
      "\n"
      "total                 3          0     0.00          0     0.00         0          0      "
      "  2      0\n";
  const std::string stdout_conflict = "Conflict options for stdout. You make a mistake probably.\n";
  const std::string date1 = "Conflict options health & date1. You make a mistake probably.\n";
  const std::vector<tool_case> cases = {
      // frames() repeats one time code: two repeats in three frames.
      {"the report", {"--health", "{tape}"}, clean, "", 0},
      {"into a file named dash", {"--health-out", "-", "{tape}"}, clean, "", 0},
      {"abbreviated format", {"--health", "--health-f", "text", "{tape}"}, clean, "", 0},
      {"--h and --he still ask for help", {"--h"}, usage_text, "", 0},
      {"--he", {"--he", "{tape}"}, usage_text, "", 0},
      {"unknown format",
       {"--health-out", report, "--health-format", "xml", "{tape}"},
       "",
       "Invalid health-format option argument `xml'\n",
       1},
      {"beside subtitles on stdout", {"--health", "-s", "{tape}"}, "", stdout_conflict, 1},
      {"beside the recordings list on stdout",
       {"--recordings", "--health", "{tape}"},
       "",
       stdout_conflict,
       1},
      {"beside pass-through", {"-p", "--health", "{tape}"}, "", stdout_conflict, 1},
      {"-d refuses it", {"-d", "--health", "{tape}"}, "", date1, 1},
      {"-d refuses its file too", {"--health-out", report, "--date1", "{tape}"}, "", date1, 1},
      {"a report file that is the input",
       {"--health-out", "{tape}", "{tape}"},
       "",
       "Output file `{tape}' is the input `{tape}': refused, it would be overwritten.\n",
       1},
  };
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "{tape}" ? tape : arg);
    }
    const auto in_place = [&tape](std::string text) {
      for (std::size_t at; (at = text.find("{tape}")) != std::string::npos;) {
        text.replace(at, 6, tape);
      }
      return text;
    };
    const run_result r = run_tool(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, in_place(c.err));
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_EQ(read_file(tape), as_string(frames(3)));
  }

  // No frame at all: the shares are "-", nothing is divided by zero.
  const run_result none = run_tool({"--health", dir.file("missing.dv")});
  EXPECT_EQ(
      none.out,
      text_head +
          "total                 0          0        -          0        -         0          "
          "0        0      0\n");
  EXPECT_EQ(none.err,
            "open(\"" + dir.file("missing.dv") + "\"...) failed: No such file or directory\n");
  EXPECT_EQ(none.status, 1);
  // A report that cannot be written fails the run as every output file does.
  const run_result full = run_tool({"--health-out", "/dev/full", tape});
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "fclose() (file `/dev/full') failed: No space left on device\n");
  EXPECT_EQ(full.status, 1);

  // Beside every other output, each of them as it is without the report.
  struct beside_case {
    const char* name;
    std::vector<std::string> args;  // the tape follows
  };
  const std::vector<beside_case> beside = {
      {"info", {"-i"}},
      {"dumps", {"--ssyb-dump", "--vaux-dump"}},
      {"subtitles", {"-s", "--subtitles-format", "srt"}},
      {"recordings", {"--recordings", "--recordings-format", "json"}},
      {"pass-through", {"-p"}},
      {"first date", {"-d", "--info-out", "/dev/null"}},
  };
  for (const beside_case& c : beside) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> alone = c.args;
    alone.push_back(tape);
    const bool refused = c.args.front() == "-d";
    std::vector<std::string> with = {"--health-out", report};
    with.insert(with.end(), alone.begin(), alone.end());
    const run_result before = run_tool(alone);
    const run_result after = run_tool(with);
    if (refused) {
      EXPECT_EQ(after.err, date1);
      EXPECT_EQ(after.status, 1);
      continue;
    }
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.err, before.err);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(read_file(report), clean);
    std::filesystem::remove(report);
  }
}

}  // namespace
}  // namespace test_support
