#pragma once
// Enumerations: values given as one word out of a closed set.
//
// Declaring one (in the namespace of the enum):
//
//   const engine::Words<BackendKind>& words_of(engine::Tag<BackendKind>) {
//     static const engine::Words<BackendKind> words{
//         {BackendKind::ollama, "ollama"},
//         {BackendKind::openai, "openai", {"openai-compatible", "vllm"}},
//         {BackendKind::embedded, "embedded"},
//         {BackendKind::anthropic, "anthropic", {"claude"}},
//     };
//     return words;
//   }
//
// Variants are listed in their declared order, each with its canonical word
// (the only one written back) and its aliases. The list in "unknown variant
// `{}`, expected {}" holds every accepted word: variant by variant, each
// variant's words in byte order.
//
// Both paths accept a value in two forms: the word as a string, or a table of
// exactly one entry whose key is the word and whose value is an empty table
// or an empty array. The word is matched first, exactly and case-sensitively;
// then the forms fail with "wanted exactly 1 element, found 0 elements",
// "wanted exactly 1 element, more than 1 element", "expected empty table",
// "expected empty array" or "expected table, found {kind}". A value of any
// other kind, a date-time included, fails with "wanted string or table" on the
// document path and "invalid type: unit variant, expected string only" on the
// table path.
//
// A choice is an enumeration whose words may carry a value: a std::variant
// whose alternatives are declared in order, unit words and words with data:
//
//   struct Unlimited { ... };  struct AtMost { std::uint64_t count; ... };
//   using MaxCalls = std::variant<Unlimited, AtMost>;
//   const engine::Choice<MaxCalls>& choice_of(engine::Tag<MaxCalls>) {
//     static const engine::Choice<MaxCalls> choice{
//         engine::unit_word<Unlimited>("unlimited"),
//         engine::data_word<&AtMost::count>("at_most"),
//     };
//     return choice;
//   }
//
// A word with data is given as the one-entry table `{ at_most = 64 }`, whose
// value is read as the data; given bare, it fails with "invalid type: unit
// variant, expected newtype variant". It is written back the same way.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/toml/messages.hpp"
#include "vorn-core/src/config/engine/codec.hpp"
#include "vorn-core/src/config/engine/messages.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"

namespace vorn::core::config::engine {

// The word of an enumeration value, and the entry's value when it was given
// in the one-entry table form.
template <typename Node>
struct WordForm {
  std::size_t variant;
  std::optional<Node> value;
};

// A number refused for its kind is still decoded first (on the document
// path), so that a literal beyond range fails as such and not as a value of
// the wrong kind.
template <typename Node>
std::optional<TomlReadError> number_overflow(const Node& node) {
  if (node.shape() != Shape::integer && node.shape() != Shape::floating) return std::nullopt;
  auto found = node.found();
  if (!found) return std::move(found.error());
  return std::nullopt;
}

// Takes a value in either form and matches its word with `match`
// (std::string_view -> Read<std::size_t>).
template <typename Node, typename Match>
Read<WordForm<Node>> read_word_form(const Node& node, Match&& match) {
  // A date-time is a value of the wrong kind here on both paths: neither the
  // string that string readers of the table path take it for, nor the
  // one-entry table that other readers of the document path see.
  if (node.is_datetime()) return std::unexpected(Node::word_of_wrong_kind());
  if (node.shape() == Shape::string) {
    auto variant = match(node.text());
    if (!variant) return std::unexpected(std::move(variant.error()));
    return WordForm<Node>{*variant, std::nullopt};
  }
  if (node.shape() != Shape::table) {
    if (auto overflow = number_overflow(node)) return std::unexpected(std::move(*overflow));
    return std::unexpected(Node::word_of_wrong_kind());
  }
  auto entries = node.entries();
  if (entries.empty()) return std::unexpected(TomlReadError(std::string(messages::word_table_empty)));
  if (entries.size() > 1) return std::unexpected(TomlReadError(std::string(messages::word_table_crowded)));
  auto variant = match(entries.front().key);
  if (!variant) {
    entries.front().mark_key(variant.error());
    return std::unexpected(std::move(variant.error()));
  }
  return WordForm<Node>{*variant, std::move(entries.front().value)};
}

// The value of a unit word's one-entry table: an empty table or array.
template <typename Node>
Read<void> check_unit_value(const Node& value) {
  if (value.buffered()) {
    // A value buffered for an untagged choice holds no unit, which is what a
    // unit word in table form asks for: that form never fits there.
    auto found = value.found();
    if (!found) return std::unexpected(std::move(found.error()));
    return std::unexpected(toml::reader_invalid_type_error(*found, "unit"));
  }
  if (!value.is_datetime() && value.shape() == Shape::table) {
    if (value.entries().empty()) return {};
    return std::unexpected(TomlReadError(std::string(messages::word_value_not_empty_table)));
  }
  if (value.shape() == Shape::array) {
    if (value.elements().empty()) return {};
    return std::unexpected(TomlReadError(std::string(messages::word_value_not_empty_array)));
  }
  if (auto overflow = number_overflow(value)) return std::unexpected(std::move(*overflow));
  return std::unexpected(TomlReadError(fmt::format(fmt::runtime(messages::word_value_of_kind), value.kind_name())));
}

// The list of accepted words of a message, in order.
class WordList {
 public:
  void add(std::string_view word) { words_.push_back(word); }
  std::span<const std::string_view> words() const { return words_; }
  // The word matcher: the position of the word in `positions`, or "unknown
  // variant `{}`, expected {}".
  Read<std::size_t> match(std::string_view word, std::span<const std::size_t> positions) const {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (words_[i] == word) return positions[i];
    }
    return std::unexpected(toml::reader_unknown_variant_error(word, words_));
  }

 private:
  std::vector<std::string_view> words_;
};

template <typename E>
class Words {
 public:
  struct Variant {
    Variant(E variant, std::string_view word, std::initializer_list<std::string_view> aliases = {})
        : variant(variant), word(word), aliases(aliases) {}
    E variant;
    std::string_view word;
    std::vector<std::string_view> aliases;
  };

  Words(std::initializer_list<Variant> variants) : variants_(variants) {
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      std::vector<std::string_view> accepted = variants_[i].aliases;
      accepted.push_back(variants_[i].word);
      std::sort(accepted.begin(), accepted.end());
      for (std::string_view word : accepted) {
        list_.add(word);
        positions_.push_back(i);
      }
    }
  }

  // The word matcher of the enumeration: exact, aliases included.
  Read<E> match(std::string_view word) const {
    auto position = list_.match(word, positions_);
    if (!position) return std::unexpected(std::move(position.error()));
    return variants_[*position].variant;
  }

  // The canonical word of a variant, the only one written back.
  std::string_view word(E variant) const {
    for (const Variant& v : variants_) {
      if (v.variant == variant) return v.word;
    }
    return {};
  }

  // Every accepted word, in the order of the unknown-variant message.
  std::span<const std::string_view> accepted() const { return list_.words(); }

  template <typename Node>
  Read<E> read(const Node& node) const {
    auto form = read_word_form(node, [this](std::string_view w) { return list_.match(w, positions_); });
    if (!form) return std::unexpected(std::move(form.error()));
    if (form->value) {
      auto unit = check_unit_value(*form->value);
      if (!unit) return std::unexpected(std::move(unit.error()));
    }
    return variants_[form->variant].variant;
  }

 private:
  std::vector<Variant> variants_;
  WordList list_;
  std::vector<std::size_t> positions_;
};

template <typename E>
concept HasWords = requires { words_of(Tag<E>{}); };

// The canonical word of an enumeration value.
template <HasWords E>
std::string_view word_of(E value) {
  return words_of(Tag<E>{}).word(value);
}

template <HasWords E>
struct Word {
  using value_type = E;
  template <typename Node>
  static Read<E> read(const Node& node) {
    return words_of(Tag<E>{}).read(node);
  }
  static Written write(E value, toml::Value& out) {
    out = toml::Value(std::string(word_of(value)));
    return {};
  }
};

template <HasWords E>
struct CodecFor<E> {
  using type = Word<E>;
};

// One word of a choice, for a std::variant V.
template <typename V>
struct ChoiceWord {
  std::string_view word;
  // Unit words: the value. Words with data: null.
  std::function<V()> make;
  // Words with data: the data read from the entry's value.
  std::function<Read<V>(const TextNode&)> read_text;
  std::function<Read<V>(const ValueNode&)> read_value;
  std::function<bool(const V&)> holds;
  // Words with data: the data written back.
  std::function<Written(const V&, toml::Value&)> write_data;
};

template <typename A>
struct UnitWord {
  std::string_view word;
  template <typename V>
  operator ChoiceWord<V>() const {
    return ChoiceWord<V>{word, [] { return V(A{}); }, nullptr, nullptr,
                         [](const V& v) { return std::holds_alternative<A>(v); }, nullptr};
  }
};

// A unit word of a choice, whose alternative type A holds nothing.
template <typename A>
UnitWord<A> unit_word(std::string_view word) {
  return UnitWord<A>{word};
}

template <auto Member, typename C>
struct DataWord {
  using A = typename MemberTraits<decltype(Member)>::record;
  std::string_view word;
  template <typename V>
  operator ChoiceWord<V>() const {
    auto read = [](const auto& node) -> Read<V> {
      auto data = C::read(node);
      if (!data) return std::unexpected(std::move(data.error()));
      A alternative{};
      alternative.*Member = std::move(*data);
      return V(std::move(alternative));
    };
    return ChoiceWord<V>{word,
                         nullptr,
                         [read](const TextNode& node) { return read(node); },
                         [read](const ValueNode& node) { return read(node); },
                         [](const V& v) { return std::holds_alternative<A>(v); },
                         [](const V& v, toml::Value& out) { return C::write(std::get<A>(v).*Member, out); }};
  }
};

// A word with data: the alternative type's member that holds the data, and
// the data's codec when it is not the member type's own.
template <auto Member, typename C = codec_for_t<typename MemberTraits<decltype(Member)>::value>>
DataWord<Member, C> data_word(std::string_view word) {
  return DataWord<Member, C>{word};
}

template <typename V>
class Choice {
 public:
  Choice(std::initializer_list<ChoiceWord<V>> words) : words_(words) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      list_.add(words_[i].word);
      positions_.push_back(i);
    }
  }

  std::span<const std::string_view> accepted() const { return list_.words(); }

  template <typename Node>
  Read<V> read(const Node& node) const {
    auto form = read_word_form(node, [this](std::string_view w) { return list_.match(w, positions_); });
    if (!form) return std::unexpected(std::move(form.error()));
    const ChoiceWord<V>& word = words_[form->variant];
    if (!form->value) {
      if (word.make) return word.make();
      return std::unexpected(
          toml::reader_invalid_type_error(toml::messages::found_unit_variant, messages::expect_newtype_variant));
    }
    if (word.make) {
      auto unit = check_unit_value(*form->value);
      if (!unit) return std::unexpected(std::move(unit.error()));
      return word.make();
    }
    if constexpr (is_text_node<Node>) {
      return word.read_text(*form->value);
    } else {
      return word.read_value(*form->value);
    }
  }

  // A unit word as its string; a word with data as the one-entry table
  // holding the data.
  Written write(const V& value, toml::Value& out) const {
    for (const ChoiceWord<V>& word : words_) {
      if (!word.holds(value)) continue;
      if (word.make) {
        out = toml::Value(std::string(word.word));
        return {};
      }
      out = toml::Value(toml::Table());
      return word.write_data(value, out.as_table()[std::string(word.word)]);
    }
    return {};
  }

 private:
  std::vector<ChoiceWord<V>> words_;
  WordList list_;
  std::vector<std::size_t> positions_;
};

template <typename V>
concept HasChoice = requires { choice_of(Tag<V>{}); };

template <HasChoice V>
struct ChoiceCodec {
  using value_type = V;
  template <typename Node>
  static Read<V> read(const Node& node) {
    return choice_of(Tag<V>{}).read(node);
  }
  static Written write(const V& value, toml::Value& out) { return choice_of(Tag<V>{}).write(value, out); }
};

template <HasChoice V>
struct CodecFor<V> {
  using type = ChoiceCodec<V>;
};

}  // namespace vorn::core::config::engine
