// make-dv: writes a raw DV stream of synthesised frames whose recording time advances by one
// second every so many frames, as a camcorder's would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dv_synth.hpp"

namespace {

// Every caller returns status 2 right after this, so any argument main cannot take ends the run
// with this text on stderr and no frames written.
void usage() {
  std::fputs(
      "Usage: make-dv [--ntsc] [--frames N] [--per-second N] [--start 'YYYY-MM-DD HH:MM:SS']\n"
      "               [--undated] [--wide] [--noise] [--four-channel] [--head-clog F,N]\n"
      "               [--audio-errors F,N] [--dropout F] [--tracks]\n"
      "               [--time-code HH:MM:SS:FF | --no-time-code] FILE\n"
      "Writes N frames (default 125) of DV to FILE ('-' for standard output), dated from\n"
      "--start (default 2008-05-17 12:30:00), one second later every --per-second frames\n"
      "(default 25 for 625/50, 30 for 525/60). --noise: sound of noise instead of silence;\n"
      "--four-channel: 4-channel 32 kHz 12-bit sound instead of 2-channel 48 kHz.\n"
      "Damage, as a deck marks it, in N frames from frame F: --head-clog: every video block\n"
      "of the even DIF sequences concealed (STA 10); --audio-errors: the error code in the\n"
      "first audio block of each sequence of the first half (CH1); --dropout: frame F\n"
      "brought nothing from the tape (every video block STA 15, every audio block an error).\n"
      "--tracks: the subcode's absolute track numbers, as a deck gives them.\n"
      "The time code counts the frames of each recorded second; --time-code: from HH:MM:SS:FF\n"
      "on at 25 or 30 frames a second (HH:MM:SS;FF: 525/60 drop-frame); --no-time-code: none.\n",
      stderr);
}

// A time code as the frames counted from 00:00:00:00 at `rate` frames a second, drop-frame
// (two labels left out at each minute but every tenth) when `drop`.
long time_code_frames(const dv_synth::time_code& t, int rate, bool drop) {
  // Counts the labels as if none were skipped, then subtracts two for each minute that is not a
  // tenth one: 00:01:00;02 at 30 is 1802 - 2 = frame 1800, and 00:10:00;00 is 18000 - 18 = 17982.
  const long minutes = t.hours * 60L + t.minutes;
  const long labels = (minutes * 60 + t.seconds) * rate + t.frames;
  return drop ? labels - 2 * (minutes - minutes / 10) : labels;
}

// Accepts only a whole non-negative decimal: empty text, trailing characters as in "12x", and "-3"
// all fail, and `value` may be written even then.
bool parse_count(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= 0;
}

// "F,N": N frames from frame F.
bool parse_range(const char* text, long& first, long& count) {
  // The part before the comma is copied out so that parse_count sees it terminated; "10,5" gives
  // first 10 and count 5, and text with no comma fails.
  const char* comma = std::strchr(text, ',');
  return comma != nullptr && parse_count(std::string(text, comma).c_str(), first) &&
         parse_count(comma + 1, count);
}

// Covers frames first to first + count - 1, so 10,5 covers 10 to 14, and a count of 0, the
// default, covers none.
bool in_range(long n, long first, long count) { return n >= first && n - first < count; }

// Marks the damage of the options in a frame of `sequences` DIF sequences.
void damage(std::vector<std::uint8_t>& frame, std::size_t sequences, bool clog, bool audio,
            bool dropout) {
  constexpr std::size_t block = dv_synth::block_size;
  for (std::size_t s = 0; s < sequences; ++s) {
    std::uint8_t* sequence = frame.data() + s * dv_synth::sequence_size;
    for (std::size_t j = 0; j < 9; ++j) {
      // In each sequence, block 6 + 16 j carries audio, and the 15 blocks after it get their STA
      // set below; the 72 bytes from offset 8 are filled with the pair 0x80 0x00.
      std::uint8_t* samples = sequence + (6 + 16 * j) * block + 8;
      // A dropout marks all 9 audio blocks; audio errors mark only the first block (j 0) of
      // sequences 0 to 5 of 12, or 0 to 4 of 10.
      if (dropout || (audio && j == 0 && s < sequences / 2)) {
        for (std::size_t i = 0; i < 72; i += 2) {
          samples[i] = 0x80;
          samples[i + 1] = 0x00;
        }
      }
      for (std::size_t k = 1; k <= 15; ++k) {
        // The upper four bits of byte 3 take the STA value named in the usage text, 10 or 15; the
        // lower four bits are kept, and a dropout wins over a clog.
        std::uint8_t& sta = sequence[(6 + 16 * j + k) * block + 3];
        if (dropout) {
          sta = static_cast<std::uint8_t>(0xf0 | (sta & 0x0f));
        } else if (clog && s % 2 == 0) {
          sta = static_cast<std::uint8_t>(0xa0 | (sta & 0x0f));
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  dv_synth::frame_spec spec;
  long frames = 125;
  // Stays 0 until all the options are read, so the default of 25 or 30 follows --ntsc wherever it
  // appears.
  long per_second = 0;
  bool noise = false;
  bool own_time_code = false;  // --time-code: counted from `time_code_start` on
  bool no_time_code = false;
  dv_synth::time_code time_code_start;
  long clog_first = 0;
  long clog_count = 0;
  long audio_first = 0;
  long audio_count = 0;
  long dropout = -1;
  bool tracks = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last, or whose value fails to parse, falls through to
    // the path test, where its leading '-' sends it to usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--ntsc") {
      spec.pal = false;
    } else if (arg == "--undated") {
      spec.recorded.reset();
    } else if (arg == "--wide") {
      spec.display = dv_synth::aspect::wide_16_9;
    } else if (arg == "--noise") {
      noise = true;
    } else if (arg == "--tracks") {
      tracks = true;
    } else if (arg == "--four-channel") {
      spec.audio = dv_synth::sampling::khz32_4ch;
    } else if (arg == "--no-time-code") {
      no_time_code = true;
    } else if (arg == "--time-code" && has_value) {
      dv_synth::time_code& t = time_code_start;
      char separator = 0;
      // The character after the seconds sets the kind: "01:00:00;00" is drop-frame, "01:00:00:00"
      // is not, and any other character is rejected.
      if (std::sscanf(argv[++i], "%2d:%2d:%2d%c%2d", &t.hours, &t.minutes, &t.seconds, &separator,
                      &t.frames) != 5 ||
          (separator != ':' && separator != ';')) {
        usage();
        return 2;
      }
      t.drop_frame = separator == ';';
      own_time_code = true;
    } else if (arg == "--head-clog" && has_value &&
               parse_range(argv[i + 1], clog_first, clog_count)) {
      ++i;
    } else if (arg == "--audio-errors" && has_value &&
               parse_range(argv[i + 1], audio_first, audio_count)) {
      ++i;
    } else if (arg == "--dropout" && has_value && parse_count(argv[i + 1], dropout)) {
      ++i;
    } else if (arg == "--frames" && has_value && parse_count(argv[i + 1], frames)) {
      ++i;
    } else if (arg == "--per-second" && has_value && parse_count(argv[i + 1], per_second) &&
               per_second > 0) {
      ++i;
    } else if (arg == "--start" && has_value) {
      dv_synth::date_time t;
      if (std::sscanf(argv[++i], "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                      &t.second) != 6) {
        usage();
        return 2;
      }
      spec.recorded = t;
    } else if (path == nullptr && (arg == "-" || arg[0] != '-')) {
      path = argv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (path == nullptr) {
    usage();
    return 2;
  }
  if (per_second == 0) {
    per_second = spec.pal ? 25 : 30;
  }

  std::FILE* out = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make-dv: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  const dv_synth::date_time start = spec.recorded.value_or(dv_synth::date_time{});
  std::vector<std::uint8_t> frame;
  long built_second = -1;
  for (long n = 0; n < frames; ++n) {
    // Frames of the same second are identical but for the time code, which is rebuilt with
    // them; a new frame is built only when the second changes.
    const long second = n / per_second;
    if (second != built_second) {
      if (spec.recorded) {
        spec.recorded = dv_synth::add_seconds(start, static_cast<int>(second));
      }
      built_second = second;
    }
    if (no_time_code) {
      spec.timecode.reset();
    } else if (own_time_code) {
      const int rate = spec.pal ? 25 : 30;
      // Drop-frame is honoured only for 525/60; a ';' given with 625/50 counts plainly at 25.
      const bool drop = time_code_start.drop_frame && !spec.pal;
      // The start label becomes a frame count and n is added to it: from 00:00:59;28 drop-frame,
      // frame 2 is count 1800, which is labelled 00:01:00;02.
      spec.timecode =
          dv_synth::time_code_at(time_code_frames(time_code_start, rate, drop) + n, spec.pal, drop);
    } else {
      // Labels the recorded second and the frame within it: at 25 a second, frame 60 is
      // 00:00:02:10; hours wrap at 24 and the frame field at 100.
      spec.timecode = dv_synth::time_code{
          static_cast<int>(second / 3600 % 24), static_cast<int>(second / 60 % 60),
          static_cast<int>(second % 60), static_cast<int>(n % per_second % 100)};
    }
    if (noise) {
      spec.audio_noise = static_cast<std::uint32_t>(n + 1);
    }
    if (tracks) {
      // Frame n starts at track n × 12 for 625/50 and n × 10 for 525/60, as many as the DIF
      // sequences given to damage; frame 3 of 625/50 starts at 36.
      spec.abst = static_cast<std::uint32_t>(n * (spec.pal ? 12 : 10));
    }
    frame.clear();
    dv_synth::append_frame(frame, spec);
    const bool clog = in_range(n, clog_first, clog_count);
    const bool audio = in_range(n, audio_first, audio_count);
    if (clog || audio || n == dropout) {
      damage(frame, spec.pal ? 12 : 10, clog, audio, n == dropout);
    }
    // A short write stops the run with status 1 and leaves the frames written so far in the file.
    if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
      std::fprintf(stderr, "make-dv: %s: %s\n", path, std::strerror(errno));
      return 1;
    }
  }
  // For a file, fclose also reports a write error that only showed up when the buffer was flushed.
  if ((out == stdout ? std::fflush(out) : std::fclose(out)) != 0) {
    std::fprintf(stderr, "make-dv: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  return 0;
}
