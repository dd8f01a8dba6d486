#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/text/keyed_hash.hpp"

namespace vorn::text {
namespace {

TEST(KeyedHash, DependsOnItsKey) {
  const KeyedHash first(1, 2);
  const KeyedHash same(1, 2);
  const KeyedHash other(3, 4);
  for (std::string_view text : {"", "a", "registered_method", "exactly8", "sixteen bytes!!!"}) {
    EXPECT_EQ(first(text), same(text)) << text;
    EXPECT_NE(first(text), other(text)) << text;
  }
  EXPECT_NE(KeyedHash()("name"), KeyedHash()("name"));
  EXPECT_EQ(&KeyedHash::process(), &KeyedHash::process());
}

// The reference vectors of SipHash-1-3: key 00 01 … 0f, message the first i
// bytes of 00 01 02 …, each digest as its 8 bytes in little-endian order.
TEST(KeyedHash, MatchesTheReferenceVectors) {
  static constexpr const char* kDigests[64] = {
      "dcc40f055801acab", "93ca577df39bf4c9", "4dd4c74d029bcb82", "fbf7dde7b80af88b",
      "2883d388605775cf", "673b53492fd5f9de", "a7229fc5502b0dc5", "4011b19b987d92d3",
      "8e9a298d11959036", "e43d066cb38ea425", "7f09ff92ee85de79", "52c34df9c118c170",
      "a2d9b457b184a378", "a7ff29120c766f30", "345df9c011a15a60", "5699512a6dd820d3",
      "668b907d1add4fcc", "0cd8db639068f29c", "3ee673b49c38fc8f", "1c7d298de59d1ff2",
      "40e0cca6462fdcc0", "44f8452bfeab92b9", "2e8720a39b7bfe7f", "23c1e6da7f0e5a52",
      "8c9c3467b2ae64f4", "79095b702859cd45", "a51399cae3353e3a", "353bde4a4ec71da9",
      "0dd06cef02ed0bfb", "f4e1b14ab43cd988", "63e6c543d6110f54", "bcd1218c1fdd7023",
      "0db6a7166c7b1581", "bff98f7ae5b9544d", "3e752a1f78129f75", "916b18bfbea3a1ce",
      "0662a2add308f52c", "5730c3a32d1c10b6", "a1363aae9674f4b3", "9283107b54576b62",
      "3115e4993236d2c1", "44d91a3f92c17c66", "258813c8fe4f7065", "a64989c2d180f224",
      "6b87f8faed1ccac2", "9621049ffc4b16c2", "23d6b168939c6ea1", "fd14518b9c16fb49",
      "464c07dff843319f", "b386cc1224affdc6", "8f09520ad149af7e", "9a2f299d5513f31c",
      "121ff4a2dd304ac4", "d01ea74389e9fa36", "e6bcf0734cb38f31", "80e9a77036bf7aa2",
      "756d3c24dbc0bcb4", "1315b7fd52d8f823", "088a7da64d5f038f", "48f1e8b7e5d09cd8",
      "ee44a6f7bce6f4f6", "f237180fd89ac5ae", "e094664b15f6b2c3", "a8b3bbb76290199d",
  };
  const KeyedHash hash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  std::string message;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint64_t digest = hash.sip13(message);
    std::string bytes;
    for (int b = 0; b < 8; ++b) bytes += fmt::format("{:02x}", (digest >> (8 * b)) & 0xFF);
    EXPECT_EQ(bytes, kDigests[i]) << "message of " << i << " bytes";
    message.push_back(static_cast<char>(i));
  }
}

// Keys chosen so that the unkeyed standard hash puts them all in one slot of a
// 4096-slot table, as an input made to slow a table down would be, spread over
// the slots under the keyed hash.
TEST(KeyedHash, SpreadsKeysMadeToShareASlot) {
  constexpr std::size_t mask = 4095;
  std::vector<std::string> keys;
  for (std::size_t i = 0; keys.size() < 200; ++i) {
    std::string key = "k" + std::to_string(i);
    if ((std::hash<std::string_view>()(key) & mask) == 0) keys.push_back(std::move(key));
  }
  std::set<std::size_t> slots;
  for (const std::string& key : keys) slots.insert(KeyedHash::process()(key) & mask);
  EXPECT_GT(slots.size(), 180u);
}

}  // namespace
}  // namespace vorn::text
