#include "vorn-core/src/config/engine/budget.hpp"

#include <algorithm>

#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {
namespace {
thread_local ReadBudget* current = nullptr;
}  // namespace

std::size_t ReadBudget::allowance_for(std::size_t text_size, std::size_t tree_bytes, std::size_t floor) {
  // Texts are below 2 GiB, so the products do not overflow.
  const std::size_t total = kTotalPerTextByte * text_size;
  const std::size_t room = total > tree_bytes ? total - tree_bytes : 0;
  return std::max(floor, std::min(room, kValuesPerTextByte * text_size));
}

ReadBudget::ReadBudget(std::size_t allowance) : allowance_(allowance), left_(allowance), outer_(current) { current = this; }

ReadBudget::~ReadBudget() { current = outer_; }

bool ReadBudget::charge(std::size_t bytes) {
  if (current == nullptr) return true;
  if (bytes > current->left_) {
    current->spent_ = true;
    return false;
  }
  current->left_ -= bytes;
  return true;
}

bool ReadBudget::spent() { return current != nullptr && current->spent_; }

toml::TomlReadError ReadBudget::failure() {
  return toml::TomlReadError(messages::values_too_large(current != nullptr ? current->allowance_ : 0));
}

std::optional<std::size_t> ReadBudget::left() {
  return current != nullptr ? std::optional<std::size_t>(current->left_) : std::nullopt;
}

void ReadBudget::restore(std::optional<std::size_t> left) {
  if (current != nullptr && left) current->left_ = *left;
}

}  // namespace vorn::core::config::engine
