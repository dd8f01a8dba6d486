#pragma once
// Untagged choices: a value that may take one of several forms, tried in
// declared order on a buffered copy of the value. The first form that reads
// is the result; the errors of the others are dropped, and when none reads
// the failure is "data did not match any variant of untagged enum {name}".
//
// Declaring one (in the namespace of the type): a std::variant whose
// alternatives are the forms, each read and written with its own codec.
//
//   using ScopeSpec = std::variant<ScopeKeyword, std::vector<std::string>>;
//   const engine::Untagged<ScopeSpec>& untagged_of(engine::Tag<ScopeSpec>) {
//     static const engine::Untagged<ScopeSpec> untagged{"ScopeSpec"};
//     return untagged;
//   }
//
// The buffered value behaves like the parsed value it copies, except that a
// record given as an array refuses surplus elements on both paths and a unit
// word never fits the one-entry table form. On the document path, buffering
// decodes every number literal, and one that overflows (beyond 128 bits, or a
// float beyond the f64 range) fails as such; an integer beyond 64 bits fits
// no form, so the choice fails with its own message.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/engine/codec.hpp"
#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {

// Decodes the number literals of a document value as buffering it does.
Read<void> check_bufferable(const toml::DocValue& value);

template <typename V>
class Untagged;

template <typename... Alternatives>
class Untagged<std::variant<Alternatives...>> {
 public:
  using V = std::variant<Alternatives...>;

  explicit Untagged(std::string_view name) : name_(name) {}

  template <typename Node>
  Read<void> read_into(const Node& node, V& out) const {
    if constexpr (is_text_node<Node>) {
      if (const toml::DocValue* value = node.document_value()) {
        auto buffered = check_bufferable(*value);
        if (!buffered) return buffered;
      }
    }
    const Node buffered = node.as_buffered();
    if ((try_form<Alternatives>(buffered, out) || ...)) return {};
    // A value too large for the read's budget is said to be so, whatever
    // its form.
    if (ReadBudget::spent()) return std::unexpected(ReadBudget::failure());
    return std::unexpected(TomlReadError(messages::untagged_no_match(name_)));
  }

  Written write(const V& value, toml::Value& out) const {
    return std::visit([&out](const auto& form) { return codec_for_t<std::decay_t<decltype(form)>>::write(form, out); },
                      value);
  }

 private:
  // Each form is read into a value of its own, so that a form that fails
  // half-way leaves nothing behind, nor anything charged to the budget; past
  // the budget no other form is tried.
  template <typename A, typename Node>
  static bool try_form(const Node& node, V& out) {
    if (ReadBudget::spent()) return false;
    const auto left = ReadBudget::left();
    A form{};
    if (!codec_for_t<A>::read_into(node, form)) {
      if (!ReadBudget::spent()) ReadBudget::restore(left);
      return false;
    }
    out.template emplace<A>(std::move(form));
    return true;
  }

  std::string_view name_;
};

template <typename V>
concept HasUntagged = requires { untagged_of(Tag<V>{}); };

template <HasUntagged V>
struct UntaggedCodec {
  using value_type = V;
  template <typename Node>
  static Read<void> read_into(const Node& node, V& out) {
    return untagged_of(Tag<V>{}).read_into(node, out);
  }
  static Written write(const V& value, toml::Value& out) { return untagged_of(Tag<V>{}).write(value, out); }
};

template <HasUntagged V>
struct CodecFor<V> {
  using type = UntaggedCodec<V>;
};

}  // namespace vorn::core::config::engine
