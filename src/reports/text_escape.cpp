/*
 * Appends escaped or encoded text to `out` for JSON, CSV, XML and markup, ffmetadata and base64
 * output; every function appends to the string's end and keeps no state between calls.
 */
#include "reports/text_escape.hpp"

#include <cstddef>
#include <cstdint>

namespace tapestamp {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u00(std::string& out, unsigned byte) {
  out += "\\u00";
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 0xf];
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  // Only the second byte has lead-specific bounds, since it alone tells overlong, surrogate and
  // too-high sequences apart; the later bytes need just 0x80..0xbf.
  std::uint8_t low = 0x80;  // bounds of the second byte
  std::uint8_t high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) {
      low = 0xa0;
    } else if (lead == 0xed) {
      high = 0x9f;
    }
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) {
      low = 0x90;
    } else if (lead == 0xf4) {
      high = 0x8f;
    }
  } else {
    // Continuation bytes 0x80..0xbf, leads 0xc0 and 0xc1, and leads 0xf5 and above start no
    // sequence.
    return 0;
  }
  // The size check comes first so no byte past the end is read; the caller keeps `at` below the
  // size. Lead 0xe9 followed by 'x' (0x78) fails here.
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) {
      return 0;
    }
  }
  return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(text, at);
      if (length == 0) {
        append_u00(out, byte);
        ++at;
      } else {
        out.append(text, at, length);
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          append_u00(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  out += '"';
}

void append_csv_field(std::string& out, std::string_view text) {
  // Only these four characters force quotes: leading spaces or an empty field are written bare.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

void append_markup_char(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
  }
}

void append_xml_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '"') {
      out += "&quot;";
    } else {
      append_markup_char(out, c);
    }
  }
}

void append_base64(std::string& out, const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes yields four characters: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    out += digits[group >> 18];
    out += digits[group >> 12 & 63];
    out += digits[group >> 6 & 63];
    out += digits[group & 63];
  }
  if (i < size) {
    // With two bytes left, three digits and one '=' are written; with one byte left, two digits
    // and '=='.
    const bool two = i + 2 == size;
    const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                (two ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0U);
    out += digits[group >> 18];
    out += digits[group >> 12 & 63];
    out += two ? digits[group >> 6 & 63] : '=';
    out += '=';
  }
}

void append_ffmetadata_value(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Exactly one backslash precedes each such character; carriage return and every other byte
    // pass as they are.
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') {
      out += '\\';
    }
    out += c;
  }
}

}  // namespace tapestamp
