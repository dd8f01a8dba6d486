/*
 * Keeps the budget in place for each thread as a stack: every ReadBudget links to the one before
 * it through outer_, and the static calls (charge, spent, failure, left, restore) all act on the
 * innermost one. The first ReadShare made on a thread installs itself, and each budget made under
 * it takes its limit from the share's counted text plus its own. keep() then adds that budget's
 * spending and text to the share. With no budget in place, reads are unbounded.
 */
#include "vorn-core/src/config/engine/budget.hpp"

#include <algorithm>

#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {
namespace {
thread_local ReadBudget* current = nullptr;
thread_local ReadShare* current_share = nullptr;

// Compares ownership, not contents: the two match only when they share one control block, which
// last_text_ keeps alive, so no other text can reuse it.
bool same_text(const std::weak_ptr<const std::string>& counted, const std::shared_ptr<const std::string>& text) {
  return !counted.owner_before(text) && !text.owner_before(counted);
}
}  // namespace

ReadShare::ReadShare() {
  // A nested share stays uninstalled, so its destructor leaves the outer share in place.
  if (current_share != nullptr) return;
  current_share = this;
  installed_ = true;
}

ReadShare::~ReadShare() {
  if (installed_) current_share = nullptr;
}

std::size_t ReadBudget::allowance_for(std::size_t text_size, std::size_t tree_bytes) {
  // Texts are below 2 GiB each, and a share holds a few thousand of them at
  // most, so the products do not overflow.
  const std::size_t total = std::max(kFloorBytes, kTotalPerTextByte * text_size);
  // Room is zero when the tree already fills the total. For a 1 MiB text and a 10 MiB tree: total
  // 60 MiB, room 50 MiB, value cap max(30, 5) = 30 MiB, so the result is 30 MiB.
  const std::size_t room = total > tree_bytes ? total - tree_bytes : 0;
  return std::max(kLeastBytes, std::min(room, std::max(kFloorBytes / 2, kValuesPerTextByte * text_size)));
}

ReadBudget::ReadBudget(std::size_t text_size, std::size_t tree_bytes, const std::shared_ptr<const std::string>& text)
    : share_(current_share), outer_(current) {
  if (share_ == nullptr) {
    limit_ = allowance_ = allowance_for(text_size, tree_bytes);
  } else {
    if (text) text_ = text;
    // A text counted last by the share is not counted again; a budget given no text always counts
    // its size.
    if (!text || !same_text(share_->last_text_, text)) new_text_bytes_ = text_size;
    limit_ = allowance_for(share_->text_bytes_ + new_text_bytes_, tree_bytes);
    // What earlier kept reads hold comes off the limit, so the allowance can be zero even though
    // allowance_for never returns less than kLeastBytes.
    allowance_ = limit_ > share_->kept_ ? limit_ - share_->kept_ : 0;
  }
  left_ = allowance_;
  // Budgets must end in reverse order of making, since each destructor reinstalls outer_.
  current = this;
}

ReadBudget::~ReadBudget() { current = outer_; }

void ReadBudget::keep() {
  if (share_ == nullptr || kept_) return;
  kept_ = true;
  // Only what was charged is counted: the allowance less what is left.
  share_->kept_ += allowance_ - left_;
  share_->text_bytes_ += new_text_bytes_;
  if (text_) share_->last_text_ = text_;
}

bool ReadBudget::charge(std::size_t bytes) {
  if (current == nullptr) return true;
  // A failed charge takes nothing, so a later, smaller charge can still pass, but spent_ stays
  // set.
  if (bytes > current->left_) {
    current->spent_ = true;
    return false;
  }
  current->left_ -= bytes;
  return true;
}

bool ReadBudget::spent() { return current != nullptr && current->spent_; }

toml::TomlReadError ReadBudget::failure() {
  return toml::TomlReadError(messages::values_too_large(current != nullptr ? current->limit_ : 0));
}

std::optional<std::size_t> ReadBudget::left() {
  return current != nullptr ? std::optional<std::size_t>(current->left_) : std::nullopt;
}

void ReadBudget::restore(std::optional<std::size_t> left) {
  if (current != nullptr && left) current->left_ = *left;
}

}  // namespace vorn::core::config::engine
