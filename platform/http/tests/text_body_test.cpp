/*
 * Checks that a body is decoded by its byte-order mark first, then by the Content-Type charset,
 * then as UTF-8, and that labels and charset parameters parse as the decoder needs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http/text_body.hpp"

namespace vorn::http {
namespace {

TEST(TextBody, DecodesByByteOrderMarkThenCharsetThenUtf8) {
  // Each row holds the raw body, the Content-Type header if any, and the expected UTF-8 text; rows
  // with zero bytes pass an explicit length so the zeros are kept.
  const struct {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  } cases[] = {
      {"nope", std::nullopt, "nope"},
      {"caf\xC3\xA9", "text/plain; charset=utf-8", "caf\xC3\xA9"},
      {"a\xFF" "b", "text/plain", "a\xEF\xBF\xBD" "b"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},           // latin1 is windows-1252
      {"\x80", "text/plain;charset=\"latin1\"", "\xE2\x82\xAC"},                  // € in windows-1252
      {"caf\xE9", "text/plain; charset=no-such-charset", "caf\xEF\xBF\xBD"},     // unknown label: UTF-8
      {"\xEF\xBB\xBFhi", "text/plain; charset=latin1", "hi"},                    // the mark wins
      {std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=utf-8", "hi"},
      {std::string("h\0\x3D\xD8\x00\xDE", 6), "application/json; charset=utf-16le", "h\xF0\x9F\x98\x80"},
      {std::string("h\0\x3D\xD8", 4), "text/plain; charset=utf-16", "h\xEF\xBF\xBD"},  // a cut surrogate pair
  };
  for (const auto& c : cases) {
    // Streaming the raw bytes shows which row failed.
    EXPECT_EQ(decode_text_body(c.bytes, c.content_type), c.text) << c.bytes;
  }
}

TEST(TextBody, LabelsAndCharsetParameters) {
  EXPECT_EQ(encoding_for_label(" UTF8 "), "UTF-8");
  EXPECT_EQ(encoding_for_label("Shift_JIS"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  // The q=1 parameter is passed over, the name matches despite its case, and the quotes are
  // stripped.
  EXPECT_EQ(charset_parameter("text/html; q=1; CharSet=\"koi8-r\""), "koi8-r");
  EXPECT_EQ(charset_parameter("text/html"), std::nullopt);
}

}  // namespace
}  // namespace vorn::http
