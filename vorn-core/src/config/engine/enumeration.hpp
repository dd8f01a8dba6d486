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
//
// The reading of a word in either form is compiled once per path in
// enumeration.cpp; an enumeration or a choice only maps the variant's index
// to its value.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn-core/src/config/engine/codec.hpp"

namespace vorn::core::config::engine {

// The word of an enumeration value, and the entry's value when it was given
// in the one-entry table form.
template <typename Node>
struct WordForm {
  std::size_t variant;
  std::optional<Node> value;
};

// The value of a unit word's one-entry table: an empty table or array.
Read<void> check_unit_value(const TextNode& value);
Read<void> check_unit_value(const ValueNode& value);

// A word that carries a value, given bare: "invalid type: unit variant,
// expected newtype variant".
TomlReadError data_word_given_bare();

// The accepted words of an enumeration or a choice, variant by variant, and
// the reading of a word in either form.
class WordTable {
 public:
  WordTable();
  ~WordTable();
  WordTable(const WordTable&);
  WordTable& operator=(const WordTable&);

  // Adds the next variant: the value it stands for, its canonical word (the
  // one written back) and its aliases. In messages a variant's words are
  // listed in byte order.
  void add(std::int64_t value, std::string_view word, std::initializer_list<std::string_view> aliases = {});

  // Every accepted word, in the order of the unknown-variant message.
  std::span<const std::string_view> accepted() const { return words_; }
  // The canonical word of a variant.
  std::string_view word(std::size_t variant) const { return canonical_[variant]; }
  // The value a variant stands for.
  std::int64_t value(std::size_t variant) const { return values_[variant]; }
  // The canonical word of the variant that stands for a value (empty for
  // none).
  std::string_view word_of_value(std::int64_t value) const;

  // The word matcher: exact, aliases included; the variant's index, or
  // "unknown variant `{}`, expected {}".
  Read<std::size_t> match(std::string_view word) const;

  // Takes a value in either form and matches its word.
  Read<WordForm<TextNode>> read_form(const TextNode& node) const;
  Read<WordForm<ValueNode>> read_form(const ValueNode& node) const;

  // A word of a variant without data, in either form: its variant's index.
  Read<void> read_unit(const TextNode& node, std::size_t& variant) const;
  Read<void> read_unit(const ValueNode& node, std::size_t& variant) const;

 private:
  std::vector<std::string_view> words_;
  std::vector<std::size_t> variants_;  // the variant of each accepted word
  std::vector<std::string_view> canonical_;
  std::vector<std::int64_t> values_;
};

template <typename E>
class Words {
 public:
  // One variant of the declaration. The aliases are taken while the words
  // are built, within the declaration's own expression.
  struct Variant {
    Variant(E variant, std::string_view word, std::initializer_list<std::string_view> aliases = {})
        : variant(variant), word(word), aliases(aliases) {}
    E variant;
    std::string_view word;
    std::initializer_list<std::string_view> aliases;
  };

  Words(std::initializer_list<Variant> variants) {
    for (const Variant& variant : variants) table_.add(value_of(variant.variant), variant.word, variant.aliases);
  }

  // The word matcher of the enumeration: exact, aliases included.
  Read<E> match(std::string_view word) const {
    auto variant = table_.match(word);
    if (!variant) return std::unexpected(std::move(variant.error()));
    return static_cast<E>(table_.value(*variant));
  }

  // The canonical word of a variant, the only one written back.
  std::string_view word(E variant) const { return table_.word_of_value(value_of(variant)); }

  // Every accepted word, in the order of the unknown-variant message.
  std::span<const std::string_view> accepted() const { return table_.accepted(); }

  template <typename Node>
  Read<void> read_into(const Node& node, E& out) const {
    std::size_t variant = 0;
    auto read = table_.read_unit(node, variant);
    if (read) out = static_cast<E>(table_.value(variant));
    return read;
  }

 private:
  static std::int64_t value_of(E variant) { return static_cast<std::int64_t>(variant); }

  WordTable table_;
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
  static Read<void> read_into(const Node& node, E& out) {
    return words_of(Tag<E>{}).read_into(node, out);
  }
  static Written write(E value, toml::Value& out) {
    return write_string(word_of(value), out);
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
  V (*make)() = nullptr;
  // Words with data: the data read from the entry's value.
  Read<void> (*read_text)(const TextNode&, V&) = nullptr;
  Read<void> (*read_value)(const ValueNode&, V&) = nullptr;
  bool (*holds)(const V&) = nullptr;
  // Words with data: the data written back.
  Written (*write_data)(const V&, toml::Value&) = nullptr;
};

namespace detail {

template <typename V, typename A>
bool holds(const V& value) {
  return std::holds_alternative<A>(value);
}

template <typename V, typename A>
V make_unit() {
  return V(A{});
}

template <typename V, auto Member, typename C, typename Node>
Read<void> read_data(const Node& node, V& out) {
  typename MemberTraits<decltype(Member)>::record alternative{};
  auto read = C::read_into(node, alternative.*Member);
  if (read) out = std::move(alternative);
  return read;
}

template <typename V, auto Member, typename C>
Written write_data(const V& value, toml::Value& out) {
  return C::write(std::get<typename MemberTraits<decltype(Member)>::record>(value).*Member, out);
}

}  // namespace detail

template <typename A>
struct UnitWord {
  std::string_view word;
  template <typename V>
  operator ChoiceWord<V>() const {
    return ChoiceWord<V>{word, &detail::make_unit<V, A>, nullptr, nullptr, &detail::holds<V, A>, nullptr};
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
    return ChoiceWord<V>{word,
                         nullptr,
                         &detail::read_data<V, Member, C, TextNode>,
                         &detail::read_data<V, Member, C, ValueNode>,
                         &detail::holds<V, A>,
                         &detail::write_data<V, Member, C>};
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
    for (std::size_t i = 0; i < words_.size(); ++i) table_.add(static_cast<std::int64_t>(i), words_[i].word);
  }

  std::span<const std::string_view> accepted() const { return table_.accepted(); }

  template <typename Node>
  Read<void> read_into(const Node& node, V& out) const {
    auto form = table_.read_form(node);
    if (!form) return std::unexpected(std::move(form.error()));
    const ChoiceWord<V>& word = words_[form->variant];
    if (word.make == nullptr) {
      if (!form->value) return std::unexpected(data_word_given_bare());
      if constexpr (is_text_node<Node>) {
        return word.read_text(*form->value, out);
      } else {
        return word.read_value(*form->value, out);
      }
    }
    if (form->value) {
      auto unit = check_unit_value(*form->value);
      if (!unit) return unit;
    }
    out = word.make();
    return {};
  }

  // A unit word as its string; a word with data as the one-entry table
  // holding the data.
  Written write(const V& value, toml::Value& out) const {
    for (const ChoiceWord<V>& word : words_) {
      if (!word.holds(value)) continue;
      if (word.make) return write_string(word.word, out);
      return word.write_data(value, entry_slot(write_table(out), word.word));
    }
    return {};
  }

 private:
  std::vector<ChoiceWord<V>> words_;
  WordTable table_;
};

template <typename V>
concept HasChoice = requires { choice_of(Tag<V>{}); };

template <HasChoice V>
struct ChoiceCodec {
  using value_type = V;
  template <typename Node>
  static Read<void> read_into(const Node& node, V& out) {
    return choice_of(Tag<V>{}).read_into(node, out);
  }
  static Written write(const V& value, toml::Value& out) { return choice_of(Tag<V>{}).write(value, out); }
};

template <HasChoice V>
struct CodecFor<V> {
  using type = ChoiceCodec<V>;
};

}  // namespace vorn::core::config::engine
