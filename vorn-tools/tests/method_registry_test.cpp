/*
 * Checks MethodRegistry, whose operations each return a wrapper that is false on failure and holds
 * the result otherwise. insert yields the value it replaced, find yields a stored value or
 * nothing, and methods and size list the entries. The second test throws from a handler's copy
 * during find and expects every later operation to fail, with PoisonedLock describing why.
 */
#include "vorn-tools/src/method_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vorn::tools {
namespace {

TEST(MethodRegistry, InsertsReplacesAndFinds) {
  MethodRegistry<std::string> registry;
  EXPECT_EQ(registry.size().value(), 0u);
  EXPECT_EQ(registry.insert("a", "first").value(), std::nullopt);
  EXPECT_EQ(registry.insert("b", "other").value(), std::nullopt);
  EXPECT_EQ(registry.insert("a", "second").value(), std::optional<std::string>("first"));
  EXPECT_EQ(registry.find("a").value(), std::optional<std::string>("second"));
  EXPECT_EQ(registry.find("missing").value(), std::nullopt);
  // The key carries an embedded NUL and is two bytes long, so it must not match "a": lookup
  // compares the full length.
  EXPECT_EQ(registry.find(std::string_view("a\0", 2)).value(), std::nullopt);
  auto names = registry.methods().value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(registry.size().value(), 2u);
}

// A handler whose copy can be made to fail, as an allocation might.
struct Fragile {
  // Shared by every Fragile, so the test must reset it before the next operation.
  static inline bool fail_copies = false;
  Fragile() = default;
  Fragile(const Fragile&) {
    if (fail_copies) throw std::runtime_error("copy failed");
  }
  // The moves cannot throw, so only a copy can fail.
  Fragile(Fragile&&) noexcept = default;
  Fragile& operator=(Fragile&&) noexcept = default;
};

TEST(MethodRegistry, AFailureWhileLockedPoisonsEveryLaterOperation) {
  MethodRegistry<Fragile> registry;
  ASSERT_TRUE(registry.insert("m", Fragile{}));
  Fragile::fail_copies = true;
  // The throw escapes find itself, and from then on the registry reports failure even though the
  // copy would succeed again.
  EXPECT_THROW((void)registry.find("m"), std::runtime_error);
  Fragile::fail_copies = false;
  EXPECT_FALSE(registry.find("m"));
  EXPECT_FALSE(registry.insert("n", Fragile{}));
  EXPECT_FALSE(registry.methods());
  EXPECT_FALSE(registry.size());
  EXPECT_EQ(PoisonedLock::display(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vorn::tools
