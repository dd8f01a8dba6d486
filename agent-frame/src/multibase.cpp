/*
 * Decodes multibase text, whose first character selects the encoding, into bytes, and encodes
 * bytes as lower-case base32 or base58btc. Symbol tables map each byte to its value, or -1 for a
 * byte that is no symbol. Bit-aligned bases share decode_bits, each with a BitBase built once as a
 * function static. Positional bases (base10, base36, base58) share decode_positional's big-number
 * arithmetic, and base45 and base256emoji have their own decoders. Every decoder returns nullopt
 * for a symbol outside its alphabet or for a length or trailing value the encoding cannot produce,
 * so a decode gives either the whole byte string or nothing.
 */
#include "agent-frame/src/multibase.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::frame {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A symbol table: the value of each byte, or -1 where the byte is no symbol.
using SymbolTable = std::array<std::int16_t, 256>;

// Each symbol's value is its position in `alphabet`. With fold_case, the upper-case form of each
// lower-case ASCII letter gets the same value, so text in either case decodes alike.
SymbolTable make_table(std::string_view alphabet, bool fold_case = false) {
  SymbolTable table;
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const char c = alphabet[i];
    table[static_cast<unsigned char>(c)] = static_cast<std::int16_t>(i);
    if (fold_case && text::is_ascii_lower(c)) {
      table[static_cast<unsigned char>(text::ascii_upper(c))] = static_cast<std::int16_t>(i);
    }
  }
  return table;
}

// An RFC 4648 style encoding: `bits` bits per symbol, most significant first,
// optionally padded with '=' to whole blocks.
struct BitBase {
  SymbolTable table;
  unsigned bits;
  bool padded;
};

// Symbols in one block: the least count whose bits are a whole number of bytes.
constexpr std::size_t block_symbols(unsigned bits) {
  // For 5 bits this gives 8 symbols (40 bits, 5 bytes), for 6 bits 4 symbols (24 bits, 3 bytes),
  // and for 4 bits 2 symbols.
  std::size_t n = 1;
  while ((n * bits) % 8 != 0) ++n;
  return n;
}

std::optional<Bytes> decode_bits(std::string_view text, const BitBase& base) {
  std::size_t symbols = text.size();
  // A padded text must be whole blocks, e.g. a multiple of 4 symbols for base64. After the
  // trailing '=' are stripped, their count must be exactly what the remaining symbols leave to the
  // block end. So base64 with 2 symbols and 2 pads passes, while 2 symbols and 1 pad fails the
  // block check.
  if (base.padded) {
    const std::size_t block = block_symbols(base.bits);
    if (text.size() % block != 0) return std::nullopt;
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
    const std::size_t rest = symbols % block;
    if ((rest == 0 ? 0 : block - rest) != text.size() - symbols) return std::nullopt;
  }
  // For base64, 3 symbols give 18 bits and 2 bytes, and 2 bytes need (16 + 5) / 6 = 3 symbols, so
  // the length passes. 5 symbols give 30 bits and 3 bytes, which need only 4 symbols, so a fifth
  // symbol is refused.
  const std::size_t total_bits = symbols * base.bits;
  const std::size_t out_len = total_bits / 8;
  // Only the shortest symbol count for a byte count is a valid length.
  if ((out_len * 8 + base.bits - 1) / base.bits != symbols) return std::nullopt;
  Bytes out;
  out.reserve(out_len);
  std::uint32_t acc = 0;
  unsigned held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const int value = base.table[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    // Each symbol shifts in `bits` bits. Once 8 or more are held, the top byte is emitted and
    // masked off, so acc never holds more than 7 + 6 bits.
    acc = (acc << base.bits) | static_cast<std::uint32_t>(value);
    held += base.bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> held));
      acc &= (1u << held) - 1;
    }
  }
  // Whatever is left in acc is the spare bits that make no whole byte. Two base64 symbols carry 12
  // bits, one byte plus 4 spare bits, and those must all be zero so each byte string has one text.
  if (acc != 0) return std::nullopt;  // trailing bits must be zero
  return out;
}

// Positional bases without bit alignment (base10, base36, base58): a big
// number, with each leading zero symbol standing for one leading zero byte.
// Decoding takes time quadratic in the length, so longer texts are refused
// as undecodable (see kMaxPositionalSymbols).
std::optional<Bytes> decode_positional(std::string_view text, const SymbolTable& table, unsigned radix) {
  // Leading zero-value symbols are counted first and become zero bytes directly, since they add
  // nothing to the number. A non-symbol among them stops the count and is refused in the main
  // loop.
  if (text.size() > kMaxPositionalSymbols) return std::nullopt;
  std::size_t zeros = 0;
  while (zeros < text.size() && table[static_cast<unsigned char>(text[zeros])] == 0) ++zeros;
  Bytes number;  // little-endian base-256 digits
  number.reserve(text.size());
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const int value = table[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    // Multiplies the whole number by the radix and adds the symbol's value, digit by digit from
    // the least significant, pushing any remaining carry as new top bytes. Decoding base10 "256":
    // after "2" and "5" the number is [25], then 25 * 10 + 6 = 256 is stored as digits [0, 1] and
    // output as bytes 01 00.
    std::uint32_t carry = static_cast<std::uint32_t>(value);
    for (std::uint8_t& digit : number) {
      carry += static_cast<std::uint32_t>(digit) * radix;
      digit = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
    for (; carry > 0; carry >>= 8) number.push_back(static_cast<std::uint8_t>(carry));
  }
  // Reversing turns the little-endian digits into big-endian bytes placed after the zero bytes. A
  // text of only zero symbols yields just those zero bytes, and an empty text yields none.
  Bytes out(zeros, 0);
  out.insert(out.end(), number.rbegin(), number.rend());
  return out;
}

// RFC 9285: three symbols carry two bytes, a final pair one byte.
std::optional<Bytes> decode_base45(std::string_view text) {
  static const SymbolTable table = make_table("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:");
  // Whole triples carry two bytes and a final pair one byte, so a length leaving a single symbol
  // over is not an encoding.
  if (text.size() % 3 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 3 * 2 + 1);
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const std::size_t take = std::min<std::size_t>(3, text.size() - i);
    std::uint32_t value = 0;
    std::uint32_t weight = 1;
    for (std::size_t k = 0; k < take; ++k) {
      const int symbol = table[static_cast<unsigned char>(text[i + k])];
      if (symbol < 0) return std::nullopt;
      // The first symbol of a group is least significant: a pair c, d is worth c + 45d, and a
      // triple c, d, e is worth c + 45d + 2025e.
      value += static_cast<std::uint32_t>(symbol) * weight;
      weight *= 45;
    }
    if (take == 3) {
      // A triple can reach 45^3 - 1 = 91124 and a pair 2024, so values above 0xFFFF or 0xFF, which
      // fit no two or one bytes, are refused.
      if (value > 0xFFFF) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(value >> 8));
      out.push_back(static_cast<std::uint8_t>(value));
    } else {
      if (value > 0xFF) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(value));
    }
  }
  return out;
}

// The base256emoji alphabet: one code point per byte value.
constexpr char32_t kEmojiAlphabet[256] = {
    0x1F680, 0x1FA90, 0x2604, 0x1F6F0, 0x1F30C, 0x1F311, 0x1F312, 0x1F313,
    0x1F314, 0x1F315, 0x1F316, 0x1F317, 0x1F318, 0x1F30D, 0x1F30F, 0x1F30E,
    0x1F409, 0x2600, 0x1F4BB, 0x1F5A5, 0x1F4BE, 0x1F4BF, 0x1F602, 0x2764,
    0x1F60D, 0x1F923, 0x1F60A, 0x1F64F, 0x1F495, 0x1F62D, 0x1F618, 0x1F44D,
    0x1F605, 0x1F44F, 0x1F601, 0x1F525, 0x1F970, 0x1F494, 0x1F496, 0x1F499,
    0x1F622, 0x1F914, 0x1F606, 0x1F644, 0x1F4AA, 0x1F609, 0x263A, 0x1F44C,
    0x1F917, 0x1F49C, 0x1F614, 0x1F60E, 0x1F607, 0x1F339, 0x1F926, 0x1F389,
    0x1F49E, 0x270C, 0x2728, 0x1F937, 0x1F631, 0x1F60C, 0x1F338, 0x1F64C,
    0x1F60B, 0x1F497, 0x1F49A, 0x1F60F, 0x1F49B, 0x1F642, 0x1F493, 0x1F929,
    0x1F604, 0x1F600, 0x1F5A4, 0x1F603, 0x1F4AF, 0x1F648, 0x1F447, 0x1F3B6,
    0x1F612, 0x1F92D, 0x2763, 0x1F61C, 0x1F48B, 0x1F440, 0x1F62A, 0x1F611,
    0x1F4A5, 0x1F64B, 0x1F61E, 0x1F629, 0x1F621, 0x1F92A, 0x1F44A, 0x1F973,
    0x1F625, 0x1F924, 0x1F449, 0x1F483, 0x1F633, 0x270B, 0x1F61A, 0x1F61D,
    0x1F634, 0x1F31F, 0x1F62C, 0x1F643, 0x1F340, 0x1F337, 0x1F63B, 0x1F613,
    0x2B50, 0x2705, 0x1F97A, 0x1F308, 0x1F608, 0x1F918, 0x1F4A6, 0x2714,
    0x1F623, 0x1F3C3, 0x1F490, 0x2639, 0x1F38A, 0x1F498, 0x1F620, 0x261D,
    0x1F615, 0x1F33A, 0x1F382, 0x1F33B, 0x1F610, 0x1F595, 0x1F49D, 0x1F64A,
    0x1F639, 0x1F5E3, 0x1F4AB, 0x1F480, 0x1F451, 0x1F3B5, 0x1F91E, 0x1F61B,
    0x1F534, 0x1F624, 0x1F33C, 0x1F62B, 0x26BD, 0x1F919, 0x2615, 0x1F3C6,
    0x1F92B, 0x1F448, 0x1F62E, 0x1F646, 0x1F37B, 0x1F343, 0x1F436, 0x1F481,
    0x1F632, 0x1F33F, 0x1F9E1, 0x1F381, 0x26A1, 0x1F31E, 0x1F388, 0x274C,
    0x270A, 0x1F44B, 0x1F630, 0x1F928, 0x1F636, 0x1F91D, 0x1F6B6, 0x1F4B0,
    0x1F353, 0x1F4A2, 0x1F91F, 0x1F641, 0x1F6A8, 0x1F4A8, 0x1F92C, 0x2708,
    0x1F380, 0x1F37A, 0x1F913, 0x1F619, 0x1F49F, 0x1F331, 0x1F616, 0x1F476,
    0x1F974, 0x25B6, 0x27A1, 0x2753, 0x1F48E, 0x1F4B8, 0x2B07, 0x1F628,
    0x1F31A, 0x1F98B, 0x1F637, 0x1F57A, 0x26A0, 0x1F645, 0x1F61F, 0x1F635,
    0x1F44E, 0x1F932, 0x1F920, 0x1F927, 0x1F4CC, 0x1F535, 0x1F485, 0x1F9D0,
    0x1F43E, 0x1F352, 0x1F617, 0x1F911, 0x1F30A, 0x1F92F, 0x1F437, 0x260E,
    0x1F4A7, 0x1F62F, 0x1F486, 0x1F446, 0x1F3A4, 0x1F647, 0x1F351, 0x2744,
    0x1F334, 0x1F4A3, 0x1F438, 0x1F48C, 0x1F4CD, 0x1F940, 0x1F922, 0x1F445,
    0x1F4A1, 0x1F4A9, 0x1F450, 0x1F4F8, 0x1F47B, 0x1F910, 0x1F92E, 0x1F3BC,
    0x1F975, 0x1F6A9, 0x1F34E, 0x1F34A, 0x1F47C, 0x1F48D, 0x1F4E3, 0x1F942,
};

// The text is validated as UTF-8 first, so next_code_point walks whole sequences. Each code point
// is found by linear search, and its index in the table is the byte; an empty text gives no bytes.
std::optional<Bytes> decode_base256emoji(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  Bytes out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::next_code_point(text, pos);
    const auto* found = std::find(std::begin(kEmojiAlphabet), std::end(kEmojiAlphabet), cp);
    if (found == std::end(kEmojiAlphabet)) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(found - std::begin(kEmojiAlphabet)));
  }
  return out;
}

constexpr std::string_view kBase32Lower = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::string_view kBase32Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase32HexLower = "0123456789abcdefghijklmnopqrstuv";
constexpr std::string_view kBase32HexUpper = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kBase58Btc = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase58Flickr = "123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Only the prefixes listed in multibase_decode's bit-aligned case reach this switch, which is why
// the default can stand for the last of them.
const BitBase& bit_base(char prefix) {
  static const BitBase base2{make_table("01"), 1, false};
  static const BitBase base8{make_table("01234567"), 3, false};
  static const BitBase base16_lower{make_table("0123456789abcdef"), 4, false};
  static const BitBase base16_upper{make_table("0123456789ABCDEF"), 4, false};
  // Lower-case base32 is the form CIDs are printed in; it is also read in upper case.
  static const BitBase base32_lower{make_table(kBase32Lower, true), 5, false};
  static const BitBase base32_upper{make_table(kBase32Upper), 5, false};
  static const BitBase base32_pad_lower{make_table(kBase32Lower), 5, true};
  static const BitBase base32_pad_upper{make_table(kBase32Upper), 5, true};
  static const BitBase base32hex_lower{make_table(kBase32HexLower), 5, false};
  static const BitBase base32hex_upper{make_table(kBase32HexUpper), 5, false};
  static const BitBase base32hex_pad_lower{make_table(kBase32HexLower), 5, true};
  static const BitBase base32hex_pad_upper{make_table(kBase32HexUpper), 5, true};
  static const BitBase base32z{make_table("ybndrfg8ejkmcpqxot1uwisza345h769"), 5, false};
  static const BitBase base64{make_table(kBase64), 6, false};
  static const BitBase base64_pad{make_table(kBase64), 6, true};
  static const BitBase base64url{make_table(kBase64Url), 6, false};
  static const BitBase base64url_pad{make_table(kBase64Url), 6, true};
  switch (prefix) {
    case '0': return base2;
    case '7': return base8;
    case 'f': return base16_lower;
    case 'F': return base16_upper;
    case 'b': return base32_lower;
    case 'B': return base32_upper;
    case 'c': return base32_pad_lower;
    case 'C': return base32_pad_upper;
    case 'v': return base32hex_lower;
    case 'V': return base32hex_upper;
    case 't': return base32hex_pad_lower;
    case 'T': return base32hex_pad_upper;
    case 'h': return base32z;
    case 'm': return base64;
    case 'M': return base64_pad;
    case 'u': return base64url;
    default: return base64url_pad;  // 'U'
  }
}

}  // namespace

std::optional<Bytes> multibase_decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string_view rest = text.substr(1);
  switch (text[0]) {
    // The NUL prefix passes the rest of the text through as bytes unchanged.
    case '\0': return Bytes(rest.begin(), rest.end());
    case '0': case '7': case 'f': case 'F': case 'b': case 'B': case 'c': case 'C': case 'v': case 'V':
    case 't': case 'T': case 'h': case 'm': case 'M': case 'u': case 'U':
      return decode_bits(rest, bit_base(text[0]));
    case '9': {
      static const SymbolTable table = make_table("0123456789");
      return decode_positional(rest, table, 10);
    }
    case 'k': {
      static const SymbolTable table = make_table("0123456789abcdefghijklmnopqrstuvwxyz");
      return decode_positional(rest, table, 36);
    }
    case 'K': {
      static const SymbolTable table = make_table("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
      return decode_positional(rest, table, 36);
    }
    case 'z': return base58btc_decode(rest);
    case 'Z': {
      static const SymbolTable table = make_table(kBase58Flickr);
      return decode_positional(rest, table, 58);
    }
    case 'R': return decode_base45(rest);
    default: break;
  }
  // The remaining prefix is the rocket, the first symbol of base256emoji.
  constexpr std::string_view kRocket = "\xF0\x9F\x9A\x80";
  // The rocket prefix is several bytes long, so the one-character switch cannot match it. It is
  // tested here as a prefix and stripped before the rest is decoded.
  if (text.starts_with(kRocket)) return decode_base256emoji(text.substr(kRocket.size()));
  return std::nullopt;
}

std::optional<Bytes> base58btc_decode(std::string_view text) {
  static const SymbolTable table = make_table(kBase58Btc);
  return decode_positional(text, table, 58);
}

void append_base32_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  // Whole groups of 5 bytes give 8 characters each; the tail is written the
  // same way from a zero-padded group and cut to its unpadded length.
  const std::size_t start = out.size();
  // length is the unpadded symbol count, ceil(8n / 5): 1 byte gives (8 + 4) / 5 = 2 characters,
  // and 5 bytes give 8.
  const std::size_t length = (bytes.size() * 8 + 4) / 5;
  // Eight spare characters give the tail group room for all 8 symbols it writes, before the final
  // resize cuts the string to `length`.
  out.resize(start + length + 8);
  char* at = out.data() + start;
  const auto write_group = [](char* to, const std::uint8_t* from) {
    const std::uint64_t group = (std::uint64_t{from[0]} << 32) | (std::uint64_t{from[1]} << 24) |
                                (std::uint64_t{from[2]} << 16) | (std::uint64_t{from[3]} << 8) | from[4];
    // The group holds 40 bits. Symbol i takes the 5 bits from 39 - 5i down to 35 - 5i, most
    // significant first.
    for (int i = 0; i < 8; ++i) to[i] = kBase32Lower[(group >> (35 - 5 * i)) & 31];
  };
  std::size_t read = 0;
  for (; read + 5 <= bytes.size(); read += 5, at += 8) write_group(at, bytes.data() + read);
  if (read < bytes.size()) {
    std::uint8_t tail[5] = {};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(read), bytes.end(), tail);
    write_group(at, tail);
  }
  out.resize(start + length);
}

void append_base58btc(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  std::vector<std::uint8_t> digits;  // little-endian base-58 digits
  // Each byte needs about log 256 / log 58 ≈ 1.37 base-58 digits, so 138 per 100 bytes plus one
  // covers the result without regrowing.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    std::uint32_t carry = bytes[i];
    for (std::uint8_t& digit : digits) {
      // Multiplies the number by 256 and adds the byte. Each base-58 digit is shifted up 8 bits
      // and reduced mod 58, and the quotient is carried into the next digit.
      carry += static_cast<std::uint32_t>(digit) << 8;
      digit = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    for (; carry > 0; carry /= 58) digits.push_back(static_cast<std::uint8_t>(carry % 58));
  }
  // Each leading zero byte becomes one zero symbol '1', matching how decode_positional turns each
  // leading zero symbol back into a zero byte. Empty input appends nothing.
  out.append(zeros, kBase58Btc[0]);
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kBase58Btc[*it]);
}

}  // namespace vorn::frame
