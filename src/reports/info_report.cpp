#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

#include "reports/reports.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/outputs/output_file.hpp"

namespace tapestamp {
namespace {

const char* aspect_text(dv_decoder_t* decoder) {
  if (dv_format_normal(decoder) > 0) {
    return "normal";
  }
  if (dv_format_wide(decoder) > 0) {
    return "wide";
  }
  if (dv_format_letterbox(decoder) > 0) {
    return "letterbox";
  }
  return "unknown";
}

const char* scan_text(dv_decoder_t* decoder) {
  const int progressive = dv_is_progressive(decoder);
  if (progressive > 0) {
    return " progressive";
  }
  return progressive == 0 ? " interlaced" : "";
}

}  // namespace

void format_recorded(const frame_facts& facts, bool with_offset, char (&text)[recorded_text_size]) {
  if (!facts.dated) {
    std::memcpy(text, "0000-00-00 00:00:00", 20);
    return;
  }
  const std::tm& time = with_offset ? facts.recorded : facts.frame_recorded;
  const int year = time.tm_year + 1900;
  if (year < 0 || year > 9999) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return;
  }
  // "%04d-%02d-%02d %02d:%02d:%02d" for the values a recorded time takes, without printf.
  const auto put = [&text](std::size_t at, int value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
      text[at + i - 1] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  std::memcpy(text, "0000-00-00 00:00:00", 20);
  put(0, year, 4);
  put(5, time.tm_mon + 1, 2);
  put(8, time.tm_mday, 2);
  put(11, time.tm_hour, 2);
  put(14, time.tm_min, 2);
  put(17, time.tm_sec, 2);
}

namespace {

enum class pack_kind { ssyb, vaux };

// Lists every pack of one kind the decoder holds, one line per id in ascending order, each
// line starting with prefix.
void dump_packs(output_file& output, const char* prefix, dv_decoder_t* decoder, pack_kind kind) {
  const bool ssyb = kind == pack_kind::ssyb;
  // The lines are put together here and written at once: printf's parsing of the format,
  // eight times per frame, would cost more than all the rest of the report.
  static constexpr char hex[] = "0123456789abcdef";
  static std::string lines;  // kept, so that its room is kept from frame to frame
  lines.clear();
  for (unsigned id = 0; id <= 0xff; ++id) {
    std::uint8_t data[4] = {};
    const auto pack_id = static_cast<std::uint8_t>(id);
    const int found =
        ssyb ? dv_get_ssyb_pack(decoder, pack_id, data) : dv_get_vaux_pack(decoder, pack_id, data);
    if (found != 0) {
      continue;
    }
    // "<prefix>ssyb id=0x62 data=[0xff, 0xd7, 0x05, 0x08]\n"
    char line[] = "ssyb id=0x.. data=[0x.., 0x.., 0x.., 0x..]\n";
    if (!ssyb) {
      std::memcpy(line, "vaux", 4);
    }
    const auto put = [&line](std::size_t at, unsigned value) {
      line[at] = hex[value >> 4 & 0xf];
      line[at + 1] = hex[value & 0xf];
    };
    put(10, id);
    for (std::size_t i = 0; i < 4; ++i) {
      put(21 + 6 * i, data[i]);
    }
    lines += prefix;
    lines.append(line, sizeof line - 1);
  }
  if (!lines.empty() && std::fwrite(lines.data(), 1, lines.size(), output.get()) != lines.size()) {
    output.note_failure();
  }
}

}  // namespace

int info_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* /*bytes*/,
                 const handler_context* context) {
  if (frame < 0) {
    return 1;
  }
  const char* system = dv_is_PAL(decoder) ? "pal" : "ntsc";
  const char* aspect = aspect_text(decoder);
  const char* scan = scan_text(decoder);
  const int samples = dv_get_num_samples(decoder);
  const int channels = dv_get_num_channels(decoder);
  const int frequency = dv_get_frequency(decoder);
  // Cleared first, so that the text printed is only ever what libdv wrote.
  char timecode[32] = {};
  dv_get_timestamp(decoder, timecode);
  timecode[sizeof timecode - 1] = '\0';
  // The report shows the time the frame holds, without the clock offset.
  char recorded[recorded_text_size];
  format_recorded(*context->facts, false, recorded);
  // "Frame # %d:\n\tvideo: %s %s%s\n\taudio: %d channels, %d Hz, %d samples\n"
  // "\ttimestamp: %s  recording date & time: %s\n", put together without printf, whose
  // parsing of the format would cost more than the rest of the frame's reading.
  static std::string block;  // kept, so that its room is kept from frame to frame
  block.clear();
  const auto number = [](int value) {
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    block.append(digits, end);
  };
  block += "Frame # ";
  number(frame);
  block += ":\n\tvideo: ";
  block += system;
  block += ' ';
  block += aspect;
  block += scan;
  block += "\n\taudio: ";
  number(channels);
  block += " channels, ";
  number(frequency);
  block += " Hz, ";
  number(samples);
  block += " samples\n\ttimestamp: ";
  block += timecode;
  block += "  recording date & time: ";
  block += recorded;
  block += '\n';
  if (std::fwrite(block.data(), 1, block.size(), context->stream) != block.size()) {
    context->output->note_failure();
  }
  if (context->dump_ssyb) {
    dump_packs(*context->output, "\t", decoder, pack_kind::ssyb);
  }
  if (context->dump_vaux) {
    dump_packs(*context->output, "\t", decoder, pack_kind::vaux);
  }
  return 1;
}

}  // namespace tapestamp
