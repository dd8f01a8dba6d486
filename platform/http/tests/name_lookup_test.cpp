#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/http/name_cache.hpp"

namespace vorn::http::detail {
namespace {

using namespace std::chrono_literals;

// A name is used for its lifetime; past it, it is gone from the cache as soon
// as another name is kept, so a client that reaches many hosts holds only the
// recent ones.
TEST(HttpNameCache, KeepsNamesForTheirLifetimeThenDropsThem) {
  NameCache cache;
  const rt::Instant start = rt::Clock::now();
  cache.insert("a.example", {"192.0.2.1"}, start);
  cache.insert("b.example", {"192.0.2.2", "[2001:db8::2]"}, start + 30s);
  const struct {
    const char* host;
    rt::Clock::duration at;
    bool known;
  } finds[] = {
      {"a.example", 0s, true},  {"a.example", 59s, true}, {"a.example", 60s, false},
      {"b.example", 89s, true}, {"b.example", 90s, false}, {"c.example", 0s, false},
  };
  for (const auto& f : finds) EXPECT_EQ(cache.find(f.host, start + f.at) != nullptr, f.known) << f.host << " " << f.at.count();
  ASSERT_NE(cache.find("b.example", start + 30s), nullptr);
  EXPECT_EQ(cache.find("b.example", start + 30s)->size(), 2u);

  cache.insert("c.example", {"192.0.2.3"}, start + 61s);  // a.example has expired, b.example has not
  EXPECT_EQ(cache.size(), 2u);
  cache.insert("d.example", {"192.0.2.4"}, start + 200s);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find("d.example", start + 200s), nullptr);
  // Kept again, a name starts a new lifetime.
  cache.insert("d.example", {"192.0.2.5"}, start + 250s);
  EXPECT_EQ(cache.find("d.example", start + 300s)->front(), "192.0.2.5");
}

}  // namespace
}  // namespace vorn::http::detail
