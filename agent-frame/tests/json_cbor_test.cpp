/*
 * Checks the conversion between JSON values and CBOR in both directions. Each JSON text is written
 * into bytes that must match an expected hex form exactly, decode as canonical DAG-CBOR, and read
 * back as an equal JSON value. Each CBOR input read as JSON yields either JSON text or the
 * displayed fault for what JSON cannot hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/json_cbor.hpp"
#include "agent-frame/tests/dag_value.hpp"
#include "platform/testing/hex.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace vorn::frame {
namespace {

using testing::from_hex;
using testing::to_hex;

json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  // When parsing fails, the EXPECT has already recorded the fault. Returning a default value lets
  // the case carry on instead of dereferencing an empty result.
  return value ? std::move(*value) : json::Value();
}

TEST(JsonToCbor, CanonicalFormsOfJsonValues) {
  std::string many_keys = "{";
  // Builds {"k0":0,...,"k24":24}. The comma is left out only when i is 0.
  for (int i = 0; i < 25; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many_keys += "}";
  // b8 19 is a map head with a one-byte count of 25, since counts above 23 need the extra byte.
  // Loop order already matches canonical order: two-byte keys come first, and keys of equal length
  // sort bytewise in numeric order.
  std::string many_keys_cbor = "b819";  // k0..k9 first (shorter keys), then k10..k24
  for (int i = 0; i < 25; ++i) {
    const std::string key = "k" + std::to_string(i);
    // 0x60 plus the length is the head of a text string shorter than 24 bytes, so "k7" gets 62 and
    // "k17" gets 63.
    many_keys_cbor += to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x60 + key.size())});
    many_keys_cbor += to_hex(std::vector<std::uint8_t>(key.begin(), key.end()));
    // Values below 24 fit in the head byte. 24 needs the head 0x18 followed by the value byte
    // 0x18, which the next line appends.
    many_keys_cbor += to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i < 24 ? i : 0x18)});
    if (i == 24) many_keys_cbor += "18";
  }
  struct Case {
    std::string json;
    std::string hex;
  };
  // The length-first key order puts b before aa. Integers take the shortest head. A fraction, an
  // exponent, negative zero, or 2^64 (just past the unsigned range) is written as an 8-byte float.
  const Case cases[] = {
      {R"({"b":1,"aa":2})", "a2 6162 01 626161 02"},
      {"1.0", "fb 3ff0000000000000"},
      {"1", "01"},
      {"-1", "20"},
      {"-0", "fb 8000000000000000"},
      {"1e16", "fb 4341c37937e08000"},
      {"18446744073709551615", "1b ffffffffffffffff"},
      {"18446744073709551616", "fb 43f0000000000000"},
      {"-9223372036854775808", "3b 7fffffffffffffff"},
      {"null", "f6"},
      {"true", "f5"},
      {"false", "f4"},
      {R"("\u00e9")", "62 c3a9"},
      {"[]", "80"},
      {"{}", "a0"},
      {R"([1,[2,{"k":null}]])", "82 01 82 02 a1 616b f6"},
      {R"({"":{"a":[true]}})", "a1 60 a1 6161 81 f5"},
      {many_keys, many_keys_cbor},
  };
  for (const Case& c : cases) {
    const json::Value value = parse(c.json);
    std::vector<std::uint8_t> out = {0xEE};  // appends after what is there
    ASSERT_TRUE(cbor_write_json_value(value, out).has_value()) << c.json;
    // The expected hex is passed through from_hex and to_hex to drop its spaces and take the same
    // form as the output.
    EXPECT_EQ(to_hex(out), "ee" + to_hex(from_hex(c.hex))) << c.json;

    // The form is canonical and reads back as the same JSON value.
    out.erase(out.begin());
    const auto decoded = decode_canonical_dag_cbor(out);
    ASSERT_TRUE(decoded.has_value()) << display(decoded.error());
    CborCursor cursor(out);
    const auto back = read_json_value(cursor);
    ASSERT_TRUE(back.has_value()) << c.json;
    EXPECT_TRUE(*back == value) << c.json;
  }
}

TEST(JsonFromCbor, WhatJsonCannotHoldIsRefused) {
  const std::string link = "d82a5825 00 01551e20 af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  struct Case {
    std::string hex;
    std::string result;  // JSON text, or the fault
  };
  // The JSON text lists aa before b, unlike the CBOR order. NaN becomes null. Anything below the
  // signed 64-bit range is refused with CastOverflow, even inside an array. A byte string and a
  // tag-42 link are refused as types JSON cannot hold.
  const Case cases[] = {
      {"a2 6162 01 626161 02", R"({"aa":2,"b":1})"},
      {"fa 3fc00000", "1.5"},  // a 4-byte float is widened
      {"fb 7ff8000000000000", "null"},
      {"fb 3ff0000000000000", "1.0"},
      {"3b 7fffffffffffffff", "-9223372036854775808"},
      {"3b 8000000000000000", "CastOverflow"},
      {"82 01 3b ffffffffffffffff", "CastOverflow"},
      {"42 0001", "Msg(\"invalid type: byte array, expected any valid JSON value\")"},
      {"a1 6161 " + link, "Msg(\"invalid type: newtype struct, expected any valid JSON value\")"},
  };
  for (const Case& c : cases) {
    const auto bytes = from_hex(c.hex);
    CborCursor cursor(bytes);
    const auto value = read_json_value(cursor);
    // Both outcomes become one string, so a single comparison covers values and faults.
    const std::string result = value ? json::json_value_to_text(*value) : display(value.error());
    EXPECT_EQ(result, c.result) << c.hex;
  }
}

}  // namespace
}  // namespace vorn::frame
