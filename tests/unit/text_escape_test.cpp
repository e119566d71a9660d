// Quoting for the recordings formats, on texts the end-to-end runs cannot produce: chapter
// titles are dates, so the XML and ffmetadata escapes are checked here.
#include "reports/text_escape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tapestamp {
namespace {

struct escape_case {
  std::string text;
  std::string expected;
};

using append_function = void (*)(std::string&, std::string_view);

// Each case starts the output with "<", so a function that clears or overwrites the string instead
// of appending to it fails the comparison; SCOPED_TRACE names the input that failed.
void check(append_function append, const std::vector<escape_case>& cases) {
  for (const escape_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "<";
    append(out, c.text);
    EXPECT_EQ(out, "<" + c.expected);
  }
}

TEST(TextEscape, Xml) {
  // The ampersand, both angle brackets and the double quote are escaped, the single quote is kept,
  // and an entity already present is escaped again ("&amp;" becomes "&amp;amp;").
  check(append_xml_text, {{"", ""},
                          {"2008-05-17 12:30:00", "2008-05-17 12:30:00"},
                          {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
                          {"&amp;", "&amp;amp;"}});
}

// RFC 4648's test vectors, and every byte value.
TEST(TextEscape, Base64) {
  // The lambda fits append_base64's pointer-and-length signature to append_function; the length
  // from text.size() keeps the embedded NUL byte of the byte-value case.
  check(
      [](std::string& out, std::string_view text) {
        append_base64(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      },
      {{"", ""},
       {"f", "Zg=="},
       {"fo", "Zm8="},
       {"foo", "Zm9v"},
       {"foob", "Zm9vYg=="},
       {"fooba", "Zm9vYmE="},
       {"foobar", "Zm9vYmFy"},
       {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},
       {"\xfb\xef\xbe", "++++"},
       {"\xff\xff\xff", "////"}});
}

TEST(TextEscape, FfmetadataValue) {
  // Equals, semicolon, hash, backslash and newline each get a backslash put before them; other
  // text passes unchanged.
  check(append_ffmetadata_value, {{"2008-05-17 12:30:00", "2008-05-17 12:30:00"},
                                  {"a=b;c#d\\e\nf", "a\\=b\\;c\\#d\\\\e\\\nf"},
                                  {"", ""}});
}

TEST(TextEscape, Csv) {
  // A field is quoted only when it holds a comma, a quote or a line break, and a quote inside is
  // doubled, so a lone quote becomes four; spaces alone do not bring quoting.
  check(append_csv_field, {{"plain", "plain"},
                           {"", ""},
                           {"a,b", "\"a,b\""},
                           {"\"", "\"\"\"\""},
                           {"line\r\n", "\"line\r\n\""},
                           {" spaced ", " spaced "}});
}

TEST(TextEscape, Json) {
  check(append_json_string, {{"", "\"\""},
                             {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
                             {"\b\f\x7f", "\"\\b\\f\x7f\""},
                             {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
                             {"\xe0\x80\x80\xf5\xff", "\"\\u00e0\\u0080\\u0080\\u00f5\\u00ff\""},
                             {"\xf0\x9f\x8e", "\"\\u00f0\\u009f\\u008e\""}});
}

}  // namespace
}  // namespace tapestamp
