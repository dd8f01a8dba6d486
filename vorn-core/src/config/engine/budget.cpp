#include "vorn-core/src/config/engine/budget.hpp"

#include <algorithm>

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
    current->left_ = 0;
    return false;
  }
  current->left_ -= bytes;
  return true;
}

std::optional<std::size_t> ReadBudget::allowance() {
  return current != nullptr ? std::optional<std::size_t>(current->allowance_) : std::nullopt;
}

}  // namespace vorn::core::config::engine
