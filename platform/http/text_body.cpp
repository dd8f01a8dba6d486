/*
 * Turns an HTTP body into UTF-8 text. decode_text_body picks the encoding from a leading
 * byte-order mark, else from the Content-Type charset parameter (found by charset_parameter and
 * named through encoding_for_label's sorted table), else UTF-8. It then hands the bytes to one
 * decoder: lossy UTF-8, decode_utf16 for either byte order, a fixed byte mapping for
 * x-user-defined, a single replacement character for the replacement encoding, or iconv for every
 * other name, renamed by iconv_name where needed. Input that does not decode becomes U+FFFD rather
 * than an error.
 */
#include "platform/http/text_body.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::http {
namespace {

// One table row: a lowercase label as it may appear in a charset parameter, and the encoding name
// that later selects the decoder.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The labels of the WHATWG Encoding Standard, sorted by label.
constexpr auto kLabels = std::to_array<Label>({
    {"866", "IBM866"}, {"ansi_x3.4-1968", "windows-1252"}, {"arabic", "ISO-8859-6"}, {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"}, {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"chinese", "GBK"},
    {"cn-big5", "Big5"}, {"cp1250", "windows-1250"}, {"cp1251", "windows-1251"}, {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"cp1254", "windows-1254"}, {"cp1255", "windows-1255"}, {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"cp1258", "windows-1258"}, {"cp819", "windows-1252"}, {"cp866", "IBM866"},
    {"csbig5", "Big5"}, {"cseuckr", "EUC-KR"}, {"cseucpkdfmtjapanese", "EUC-JP"}, {"csgb2312", "GBK"},
    {"csibm866", "IBM866"}, {"csiso2022jp", "ISO-2022-JP"}, {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"}, {"csiso88596e", "ISO-8859-6"}, {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"}, {"csiso88598i", "ISO-8859-8-I"}, {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"}, {"csisolatin3", "ISO-8859-3"}, {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"}, {"csisolatin6", "ISO-8859-10"}, {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"}, {"csisolatincyrillic", "ISO-8859-5"}, {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"}, {"cskoi8r", "KOI8-R"}, {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"}, {"csshiftjis", "Shift_JIS"}, {"csunicode", "UTF-16LE"}, {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"}, {"ecma-114", "ISO-8859-6"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"}, {"euc-kr", "EUC-KR"}, {"gb18030", "gb18030"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"}, {"hz-gb-2312", "replacement"}, {"ibm819", "windows-1252"}, {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"}, {"iso-2022-cn", "replacement"}, {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"}, {"iso-2022-kr", "replacement"}, {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"}, {"iso-8859-11", "windows-874"}, {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-15", "ISO-8859-15"}, {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"}, {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"}, {"iso-ir-101", "ISO-8859-2"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"}, {"iso-ir-126", "ISO-8859-7"}, {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"}, {"iso-ir-144", "ISO-8859-5"}, {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"}, {"iso-ir-157", "ISO-8859-10"}, {"iso-ir-58", "GBK"}, {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"}, {"iso8859-11", "windows-874"}, {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"}, {"iso8859-15", "ISO-8859-15"}, {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"}, {"iso8859-4", "ISO-8859-4"}, {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"}, {"iso8859-7", "ISO-8859-7"}, {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"}, {"iso88591", "windows-1252"}, {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"}, {"iso885913", "ISO-8859-13"}, {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"}, {"iso88592", "ISO-8859-2"}, {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"}, {"iso88595", "ISO-8859-5"}, {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"}, {"iso88598", "ISO-8859-8"}, {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"}, {"iso_8859-15", "ISO-8859-15"}, {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"}, {"iso_8859-2:1987", "ISO-8859-2"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"iso_8859-4", "ISO-8859-4"}, {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"}, {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"}, {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"}, {"iso_8859-8:1988", "ISO-8859-8"}, {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"}, {"koi8_r", "KOI8-R"}, {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"}, {"l2", "ISO-8859-2"}, {"l3", "ISO-8859-3"}, {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"}, {"l6", "ISO-8859-10"}, {"l9", "ISO-8859-15"}, {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"}, {"latin3", "ISO-8859-3"}, {"latin4", "ISO-8859-4"}, {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"}, {"logical", "ISO-8859-8-I"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"replacement", "replacement"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"sun_eu_greek", "ISO-8859-7"}, {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"}, {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"}, {"unicodefeff", "UTF-16LE"}, {"unicodefffe", "UTF-16BE"}, {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"}, {"utf-16be", "UTF-16BE"}, {"utf-16le", "UTF-16LE"}, {"utf-8", "UTF-8"}, {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"}, {"windows-1250", "windows-1250"}, {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"}, {"windows-1253", "windows-1253"}, {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"}, {"windows-31j", "Shift_JIS"}, {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"}, {"x-cp1250", "windows-1250"}, {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"}, {"x-cp1253", "windows-1253"}, {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"}, {"x-cp1256", "windows-1256"}, {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"}, {"x-euc-jp", "EUC-JP"}, {"x-gbk", "GBK"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"}, {"x-mac-ukrainian", "x-mac-cyrillic"}, {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"}, {"x-user-defined", "x-user-defined"}, {"x-x-big5", "Big5"},
});

// lower_bound in encoding_for_label only finds labels if rows are in byte order, so a row added
// out of place fails the build; "iso_8859-1" must follow "iso88599" because '_' sorts after the
// digits.
static_assert(std::ranges::is_sorted(kLabels, {}, &Label::label), "the label table is searched by bisection");

// The iconv name of an encoding where it differs from the standard's name.
std::string_view iconv_name(std::string_view encoding) {
  // Names not listed go to iconv_open unchanged, so "KOI8-R" is passed as is.
  if (encoding == "windows-874") return "CP874";
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "macintosh") return "MACINTOSH";
  if (encoding == "x-mac-cyrillic") return "MAC-CYRILLIC";
  if (encoding == "Big5") return "BIG5-HKSCS";
  if (encoding == "Shift_JIS") return "CP932";
  if (encoding == "EUC-KR") return "CP949";
  return encoding;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-16 by hand in the given byte order; reserving the input's size covers characters up
// to U+07FF, which take at most two UTF-8 bytes per two input bytes, while wider ones may make the
// string grow.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // The caller must keep i + 1 in range; bytes 0x12 0x34 give 0x1234 big-endian and 0x3412
  // little-endian.
  auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  std::size_t i = 0;
  // Runs while a whole unit remains; a single trailing byte is left for the check after the loop.
  while (i + 1 < bytes.size()) {
    const char32_t unit = unit_at(i);
    i += 2;
    // A high surrogate needs a low one next: 0xD801 then 0xDC37 give 0x10000 + (0x1 << 10) + 0x37
    // = 0x10437. Without a low one, one U+FFFD is written and the next unit is not consumed, so it
    // is decoded on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        const char32_t low = unit_at(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      text::append_utf8(out, kReplacement);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      text::append_utf8(out, kReplacement);
    } else {
      text::append_utf8(out, unit);
    }
  }
  if (i < bytes.size()) text::append_utf8(out, kReplacement);  // an odd byte at the end
  return out;
}

// Bytes below 0x80 stay as they are; each higher byte maps upward from U+F780, so 0x80 gives
// U+F780 and 0xFF gives U+F7FF. Every byte yields exactly one character, so nothing is replaced.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    text::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + (b - 0x80));
  }
  return out;
}

// Decodes through iconv, one U+FFFD for each byte it cannot take.
std::string decode_with_iconv(std::string_view bytes, std::string_view encoding) {
  const std::string from(iconv_name(encoding));
  iconv_t converter = iconv_open("UTF-8", from.c_str());
  // When iconv has no converter for the name, the body is decoded as lossy UTF-8 instead.
  if (converter == reinterpret_cast<iconv_t>(-1)) return text::decode_lossy(bytes);
  std::string out;
  // Output passes through a fixed 4096-byte buffer and is appended after each call, so no size
  // estimate is needed.
  std::array<char, 4096> buffer;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* write = buffer.data();
    std::size_t out_left = buffer.size();
    // iconv advances in and lowers in_left as it consumes bytes, and returns (size_t)-1 with errno
    // set when it stops early; what it wrote before stopping is appended on the next line either
    // way.
    const std::size_t done = iconv(converter, &in, &in_left, &write, &out_left);
    out.append(buffer.data(), buffer.size() - out_left);
    if (done != static_cast<std::size_t>(-1)) break;
    // E2BIG only means the buffer filled; the next call starts again at the buffer's start.
    if (errno == E2BIG) continue;
    text::append_utf8(out, kReplacement);  // EILSEQ or a sequence cut off by the end
    // Skipping exactly one byte lets conversion resume at the next one, so a run of n bytes that
    // cannot be taken gives n replacement characters.
    ++in;
    --in_left;
  }
  iconv_close(converter);
  return out;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  // Trims before lowercasing, so " UTF8 " becomes "utf8" and finds UTF-8; the returned view points
  // into the static table and stays valid for the whole program.
  const std::string lower = text::ascii_lowercase(text::trim_ascii(label));
  // Only an exact match counts, so a prefix such as "utf" or a key past the last row gives
  // nothing.
  const auto found = std::ranges::lower_bound(kLabels, std::string_view(lower), {}, &Label::label);
  if (found == kLabels.end() || found->label != lower) return std::nullopt;
  return found->encoding;
}

std::optional<std::string_view> charset_parameter(std::string_view content_type) {
  // The media type before the first ';' is skipped; the first parameter named charset wins, and
  // the returned view points into content_type, which the caller must keep alive.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t end = rest.find(';');
    std::string_view parameter = text::trim_ascii(rest.substr(0, end));
    // Moves at to the absolute index of the next ';', or to npos after the last parameter; for
    // "text/html; q=1; charset=x", at goes 9, then 14, then npos.
    at = end == std::string_view::npos ? end : at + 1 + end;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text::trim_ascii(parameter.substr(0, equals));
    if (!text::equals_ignoring_ascii_case(name, "charset")) continue;
    std::string_view value = text::trim_ascii(parameter.substr(equals + 1));
    // Quotes are stripped only when both ends carry one; a lone leading quote is kept and nothing
    // inside is unescaped.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

std::string decode_text_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  // UTF-8 is kept when there is no mark and no usable charset, as with a missing header or an
  // unknown label.
  std::string_view encoding = "UTF-8";
  // Marks are tested before the header, so a mark overrides any charset, and each is removed from
  // the text; the UTF-8 mark keeps the default.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16LE";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16BE";
  } else if (content_type) {
    if (auto charset = charset_parameter(*content_type)) {
      if (auto named = encoding_for_label(*charset)) encoding = *named;
    }
  }
  if (encoding == "UTF-8") return text::decode_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  // A non-empty body becomes one U+FFFD and an empty body becomes empty text.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  return decode_with_iconv(bytes, encoding);
}

}  // namespace vorn::http
