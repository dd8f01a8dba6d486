#pragma once
// Configurations drawn at random, with a value for every key, and laid out as
// TOML text: the inputs of the property tests that read one text on both
// paths.
//
// A section's generator builds a `Tree` with a `Draw`: texts, counts, flags
// and words spelled in every form TOML has for them (basic, literal and
// multi-line strings with escapes; integers in four bases, signed, with
// underscores; a word as a string or as a one-entry table), lists, maps of
// named entries, and records, which must be given a value for every declared
// key in declaration order (a missed or misspelt key would be skipped unseen
// by both paths) and come out as tables or, now and then, positional arrays.
// `lay_out` writes the tree as header tables, arrays of tables, dotted keys
// or inline values, in shuffled order, between comments and blank lines.
//
// Counts stay within the signed 64-bit range, which parsed tables hold;
// nothing drawn is a date-time, which reads differently on the two paths by
// design, nor a NaN, which equals nothing, itself included.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config::testing {

// A value to lay out: a scalar already spelled as TOML, an array, or a table
// whose entries keep the order they were given in.
struct Tree {
  enum class Kind { scalar, array, table };
  using Entries = std::vector<std::pair<std::string, Tree>>;

  Kind kind = Kind::table;
  std::string literal;
  std::vector<Tree> items;
  Entries entries;

  // Declared, not implicit: an implicit default constructor makes some
  // compilers ask whether the pair of an entry is default-constructible while
  // Tree, its second member, is still incomplete.
  Tree();
  static Tree scalar(std::string literal);
  static Tree array(std::vector<Tree> items);
  static Tree table(Entries entries);
};

inline Tree::Tree() = default;

inline Tree Tree::scalar(std::string literal) {
  Tree tree;
  tree.kind = Kind::scalar;
  tree.literal = std::move(literal);
  return tree;
}

inline Tree Tree::array(std::vector<Tree> items) {
  Tree tree;
  tree.kind = Kind::array;
  tree.items = std::move(items);
  return tree;
}

inline Tree Tree::table(Entries entries) {
  Tree tree;
  tree.entries = std::move(entries);
  return tree;
}

inline constexpr std::uint64_t max_u16 = 65535;
inline constexpr std::uint64_t max_u32 = 4294967295u;
inline constexpr std::uint64_t max_i64 = 9223372036854775807u;

// One character of a drawn text: its UTF-8 bytes and its code point.
struct Glyph {
  std::string_view bytes;
  char32_t code;
};

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : random_(seed) {}

  std::size_t below(std::size_t bound);
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  void shuffle(std::vector<T>& items) {
    std::shuffle(items.begin(), items.end(), random_);
  }

  // A text of up to eight characters: letters, digits, blanks, quotes,
  // backslashes, tabs, line feeds, TOML punctuation and characters beyond
  // ASCII.
  Tree text();
  // An unsigned integer up to `max` (at most max_i64).
  Tree count(std::uint64_t max);
  // The same from 1 up.
  Tree nonzero_count(std::uint64_t max);
  Tree flag();
  // A number read as a float: a float literal in decimal or exponent form,
  // with or without sign and underscores, an infinity, or an integer.
  Tree number();

  // An array of up to `max` values drawn by `element(Draw&)`; rarely empty.
  template <typename Element>
  Tree list(std::size_t max, Element element) {
    std::vector<Tree> items(chance(10) ? 0 : 1 + below(max));
    for (Tree& item : items) item = element(*this);
    return Tree::array(std::move(items));
  }
  Tree texts();
  Tree counts(std::uint64_t max);

  // Any accepted word of an enumeration, aliases included.
  template <engine::HasWords E>
  Tree word() {
    return one_of(words_of(engine::Tag<E>{}).accepted());
  }
  // One of the given words, in any of the forms of a word: a string, or a
  // one-entry table whose value is an empty table or an empty array.
  Tree one_of(std::span<const std::string_view> words);
  Tree unit_word(std::string_view word);
  // A word as a string only, as an untagged choice takes it.
  Tree bare_word(std::string_view word);
  // A word that carries a value: the one-entry table holding it.
  static Tree data_word(std::string_view word, Tree value) {
    return Tree::table({{std::string(word), std::move(value)}});
  }

  // A record of type T from a value for each of its keys, in declaration
  // order.
  template <engine::HasRecord T>
  Tree record(Tree::Entries fields) {
    return record_form(record_of(engine::Tag<T>{}), std::move(fields));
  }

  // A map of one to three entries drawn by `entry(Draw&)`, under distinct
  // names that may be any TOML key; with `min_entries` 0 it is now and then
  // empty.
  template <typename Entry>
  Tree named(Entry entry, std::size_t min_entries = 1) {
    Tree::Entries entries;
    const std::size_t size = min_entries == 0 && chance(10) ? 0 : 1 + below(3);
    while (entries.size() < size) {
      std::string name = fresh_name(entries);
      entries.emplace_back(std::move(name), entry(*this));
    }
    return Tree::table(std::move(entries));
  }

  // Spelled as a basic, literal or multi-line string, as far as its
  // characters allow.
  std::string spell_string(std::span<const Glyph> run);

 private:
  std::vector<Glyph> glyph_run();
  Tree count_from(std::uint64_t min, std::uint64_t max);
  std::string spell_integer(std::uint64_t value);
  std::string escaped(const Glyph& glyph);
  std::string digits(std::size_t max);
  Tree record_form(const engine::RecordTable& record, Tree::Entries fields);
  std::string fresh_name(const Tree::Entries& taken);

  std::mt19937_64 random_;
};

// The tree of a document's root table as TOML text.
std::string lay_out(const Tree& root, Draw& draw);

}  // namespace vorn::core::config::testing
