#pragma once
// `Boxed<T>`: an optional `T` kept on the heap and copied deeply, for the
// parts of the editor's model that most objects lack (a decoration that was
// edited, the keys written before a dotted key) or that are large beside
// their neighbours (a table in an item, an array in a value). An empty box
// costs one pointer.

#include <memory>
#include <utility>

namespace vorn::toml::edit::detail {

template <class T>
class Boxed {
 public:
  Boxed() = default;
  explicit Boxed(T value) : held_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : held_(other.held_ ? std::make_unique<T>(*other.held_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) held_ = other.held_ ? std::make_unique<T>(*other.held_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  explicit operator bool() const { return held_ != nullptr; }
  T* get() const { return held_.get(); }
  T& operator*() const { return *held_; }
  T* operator->() const { return held_.get(); }

  // The held value, made from `T()` if there is none yet.
  T& ensure() {
    if (!held_) held_ = std::make_unique<T>();
    return *held_;
  }

 private:
  std::unique_ptr<T> held_;
};

}  // namespace vorn::toml::edit::detail
