#pragma once
// Failures that pass through several layers, kept as cause chains: the
// outermost link says what failed at the top ("Ollama request failed"), the
// link below it why, and so on down to the innermost cause. Each link has its
// own one-line message; the chain's display text is the outermost message
// alone. Code that must recognise a kind of failure looks for a link of its
// type (find<T>), never at texts, so context stacked on top changes nothing.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/error.hpp"

namespace vorn::core {

class ErrorLink {
 public:
  virtual ~ErrorLink() = default;
  // The link's own message, without the links below it.
  virtual std::string display() const = 0;
  // A debugging form that names the link's record; no message shows it.
  virtual std::string debug() const = 0;
};

// A link that is only a message.
class MessageLink final : public ErrorLink {
 public:
  explicit MessageLink(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

// A link that is a failed system call.
class OsErrorLink final : public ErrorLink {
 public:
  explicit OsErrorLink(fs::OsError error) : error_(error) {}
  const fs::OsError& error() const noexcept { return error_; }
  std::string display() const override { return error_.display(); }
  std::string debug() const override;

 private:
  fs::OsError error_;
};

class ErrorChain {
 public:
  // A chain of one link.
  explicit ErrorChain(std::unique_ptr<const ErrorLink> innermost);
  // A chain whose only link is a message.
  static ErrorChain message(std::string text);
  static ErrorChain os(fs::OsError error);

  // The chain with `message` on top: a new outermost link whose cause is the
  // old outermost one.
  ErrorChain context(std::string message) &&;
  ErrorChain wrap(std::unique_ptr<const ErrorLink> outer) &&;

  // The outermost link's message.
  std::string display() const;
  // Every link's message from the outermost inwards, joined by ": ".
  std::string chained_display() const;

  std::size_t depth() const noexcept { return links_.size(); }
  // The link at `level`, 0 being the outermost; level < depth().
  const ErrorLink& link(std::size_t level) const noexcept { return *links_[links_.size() - 1 - level]; }

  // The first link of type T, walking from the outermost link inwards.
  template <class T>
  const T* find() const noexcept {
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (const auto* found = dynamic_cast<const T*>(it->get())) return found;
    }
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<const ErrorLink>> links_;  // innermost first, so context appends
};

}  // namespace vorn::core
