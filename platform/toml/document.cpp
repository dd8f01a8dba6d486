#include "platform/toml/document.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/toml/parse/key_index.hpp"
#include "platform/toml/parse/parser.hpp"

namespace vorn::toml {

namespace {

using detail::DocContainer;
using detail::DocEntryRecord;
using detail::DocNode;
using detail::DocText;

// The bits of a node's kind byte above its Kind, which only the parse needs:
// what the entry is as the rules on redefinition see it, and how its table
// came to be.
constexpr std::uint8_t kKindMask = 0x07;
constexpr std::uint8_t kRoleTable = 0x08;   // a table of headers or dotted keys
constexpr std::uint8_t kRoleTables = 0x10;  // an array of tables
constexpr std::uint8_t kImplicit = 0x20;    // a table that only a longer header implies
constexpr std::uint8_t kDotted = 0x40;      // a table made (or grown) by dotted keys

std::uint8_t kind_bits(DocValue::Kind kind) { return static_cast<std::uint8_t>(kind); }

}  // namespace

std::string_view DocumentStorage::decoded_key(std::uint32_t index) const {
  const detail::DocDecodedKey* first = decoded_keys.data();
  const detail::DocDecodedKey* last = first + decoded_keys.size();
  const detail::DocDecodedKey* found = std::lower_bound(
      first, last, index, [](const detail::DocDecodedKey& key, std::uint32_t entry) { return key.entry < entry; });
  return text(found->text);
}

std::optional<DocEntry> DocValue::find(std::string_view key) const {
  const DocEntries all = entries();
  std::size_t low = 0;
  std::size_t high = all.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const DocEntry entry = all[middle];
    if (entry.key < key) {
      low = middle + 1;
    } else if (key < entry.key) {
      high = middle;
    } else {
      return entry;
    }
  }
  return std::nullopt;
}

// The read tree as the parser's tree. Values are nodes of the storage from
// the start. While the text is parsed, an array's elements and a table's
// entries are linked newest first (so the newest table of an array of tables
// is its first); at the end each array's list is turned around into the
// order of the text, and each table's entries are listed once more, sorted by
// key. An array or table takes a container only with its second element or
// entry (see DocNode). Keys and texts point into the source wherever they are
// its bytes unchanged. The parser's formatting hooks do nothing here.
class DocumentBuilder {
 public:
  using Result = Document;
  using Ref = std::uint32_t;  // a node; 0 is none
  using Value = Ref;
  using Array = Ref;
  using Inline = Ref;
  using InlineRef = Ref;
  using TableRef = Ref;
  using ItemRef = Ref;

  // A key while its line is parsed: a view of the source, or its decoded
  // text when an escape made it differ.
  class Key {
   public:
    Key(std::string_view source_view, std::string decoded, Span span, bool is_decoded)
        : view_(source_view), decoded_(std::move(decoded)), span_(span), is_decoded_(is_decoded) {}
    std::string_view name() const { return is_decoded_ ? std::string_view(decoded_) : view_; }
    std::optional<Span> span() const { return span_; }

   private:
    friend class DocumentBuilder;
    std::string_view view_;
    std::string decoded_;
    Span span_;
    bool is_decoded_;
  };

  explicit DocumentBuilder(std::shared_ptr<DocumentStorage> storage) : storage_(std::move(storage)) {
    storage_->nodes.push_back(DocNode{});  // none
    storage_->kinds.push_back(0);
    storage_->containers.push_back(DocContainer{});  // none, and what an empty table or array has
    storage_->entries.push_back(DocEntryRecord{});   // none
    // The root gets its span only at the end, so it never holds an entry in
    // its node.
    const Ref root = add_container(DocValue::Kind::table, kRoleTable);
    storage_->nodes[root].aux = storage_->containers.push_back(DocContainer{});
  }

  // -- keys ---------------------------------------------------------------
  Key key(parse::TextOut& name, Span span) {
    if (name.decoded()) return Key({}, name.take(), span, true);
    return Key(name.view(), std::string(), span, false);
  }
  static void dotted_decor(Key&, Span, Span) {}
  static void end_key_path(std::vector<Key>&) {}
  static void leaf_prefix(Key&, Span) {}
  static void line_ending(Key&, Span) {}

  // -- values -------------------------------------------------------------
  static Value placeholder() { return 0; }
  Value string(parse::TextOut& text, Span) {
    const Ref node = add_node(kind_bits(DocValue::Kind::string));
    storage_->nodes[node].aux = storage_->texts.push_back(keep_text(text.decoded(), text.view()));
    return node;
  }
  Value scalar(parse::ScalarKind kind, std::string_view) {
    static constexpr DocValue::Kind kinds[] = {DocValue::Kind::string, DocValue::Kind::integer, DocValue::Kind::floating,
                                               DocValue::Kind::boolean, DocValue::Kind::datetime};
    return add_node(kind_bits(kinds[static_cast<int>(kind)]));
  }
  void set_span(Value value, Span span) {
    storage_->nodes[value].start = static_cast<std::uint32_t>(span.start);
    storage_->nodes[value].end = static_cast<std::uint32_t>(span.end);
  }
  static void value_decor(Value, Span, Span) {}

  Array new_array() { return add_container(DocValue::Kind::array, 0); }
  static void trailing_array(Array, Span) {}
  static void trailing_comma_array(Array, bool) {}
  void push_element(Array array, Value element) { link_element(array, element); }
  static Value array_value(Array array) { return array; }

  // An inline table gets its span once it is closed, so it never holds an
  // entry in its node.
  Inline new_inline() {
    const Ref table = add_container(DocValue::Kind::table, 0);
    storage_->nodes[table].start = 0;
    return table;
  }
  static InlineRef inline_ref(Inline table) { return table; }
  static void trailing_inline(Inline, Span) {}
  static void trailing_comma_inline(Inline, bool) {}
  static Value inline_value(Inline table) { return table; }
  Ref find_inline(InlineRef table, std::string_view name) const { return find(table, name); }
  bool is_dotted_inline(Ref value) const {
    return (kind_of(value) & kKindMask) == kind_bits(DocValue::Kind::table) && (kind_of(value) & kDotted) != 0;
  }
  static InlineRef as_inline(Ref value) { return value; }
  // A table made by dotted keys inside braces has no span of its own.
  InlineRef add_dotted_inline(InlineRef table, const Key& key) {
    return add_entry(table, key, add_container(DocValue::Kind::table, kDotted));
  }
  void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t) {
    link_entry(table, path.back(), value);
  }

  // -- tables -------------------------------------------------------------
  static TableRef root() { return 1; }
  Ref find(TableRef table, std::string_view name) const {
    const DocNode& node = storage_->nodes[table];
    if ((node.aux & detail::kSingle) != 0) {
      if (node.start == detail::kNoSpan) return storage_->key_of_span(node.end, node.next) == name ? node.aux & ~detail::kSingle : 0;
      const std::uint32_t entry = node.aux & ~detail::kSingle;
      return key_of(entry) == name ? storage_->entries[entry].value & ~detail::kDecodedKey : 0;
    }
    const DocContainer& container = storage_->containers[node.aux];
    std::uint32_t entry = 0;
    if (container.count <= parse::KeyIndex::linear) {
      for (entry = container.first; entry != 0 && key_of(entry) != name;) entry = storage_->entries[entry].next;
    } else {
      entry = index_.find(indexed_.at(node.aux), name, key_reader());
    }
    return entry == 0 ? 0 : storage_->entries[entry].value & ~detail::kDecodedKey;
  }
  bool is_table(ItemRef item) const { return (kind_of(item) & kRoleTable) != 0; }
  bool is_array_of_tables(ItemRef item) const { return (kind_of(item) & kRoleTables) != 0; }
  bool is_implicit_table(ItemRef item) const { return is_table(item) && (kind_of(item) & kImplicit) != 0; }
  bool is_dotted_table(ItemRef item) const { return (kind_of(item) & kDotted) != 0; }
  static TableRef as_table(ItemRef item) { return item; }
  // The newest table, which the newest-first list begins with.
  TableRef last_table(ItemRef item) const {
    const std::uint32_t aux = storage_->nodes[item].aux;
    return (aux & detail::kSingle) != 0 ? aux & ~detail::kSingle : storage_->containers[aux].first;
  }
  TableRef make_dotted(ItemRef item) {
    storage_->kinds[item] |= kDotted;
    return item;
  }
  TableRef add_dotted(TableRef table, const Key& key) {
    return add_entry(table, key, add_container(DocValue::Kind::table, kRoleTable | kImplicit | kDotted));
  }
  ItemRef add_implied(TableRef table, const Key& key) {
    return add_entry(table, key, add_container(DocValue::Kind::table, kRoleTable | kImplicit));
  }
  ItemRef add_table(TableRef table, const Key& key) {
    return add_entry(table, key, add_container(DocValue::Kind::table, kRoleTable));
  }
  ItemRef add_array_of_tables(TableRef table, const Key& key) {
    return add_entry(table, key, add_container(DocValue::Kind::array, kRoleTables));
  }
  TableRef append_table(ItemRef item) {
    const Ref table = add_container(DocValue::Kind::table, kRoleTable);
    link_element(item, table);
    return table;
  }
  // A header table's span is its header. An implied table that held its
  // entry in its node moves it to a record first: the span takes the room.
  TableRef define(TableRef table, std::size_t, Span header, Span, Span, const std::vector<Key>&, Span) {
    storage_->kinds[table] &= static_cast<std::uint8_t>(~kImplicit);
    DocNode& node = storage_->nodes[table];
    if ((node.aux & detail::kSingle) != 0 && node.start == detail::kNoSpan) node.aux = entry_of_node(table) | detail::kSingle;
    set_span(table, header);
    return table;
  }
  void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t) {
    link_entry(table, path.back(), value);
  }

  // -- the document -------------------------------------------------------
  void byte_order_mark() { byte_order_mark_ = true; }
  std::shared_ptr<const std::string> source_for_error() const { return storage_->source; }
  Document finish(Span);

 private:
  std::uint8_t kind_of(Ref node) const { return storage_->kinds[node]; }
  std::string_view key_of(std::uint32_t entry) const { return storage_->key(entry); }
  struct KeyReader {
    const DocumentStorage& storage;
    std::string_view operator()(std::uint32_t entry) const { return storage.key(entry); }
  };
  KeyReader key_reader() const { return KeyReader{*storage_}; }

  DocText keep_text(bool decoded, std::string_view text) {
    if (!decoded) {
      return DocText{static_cast<std::uint32_t>(text.data() - storage_->source->data()),
                     static_cast<std::uint32_t>(text.size())};
    }
    const auto offset = static_cast<std::uint32_t>(storage_->decoded.size());
    storage_->decoded.append(text);
    return DocText{offset, static_cast<std::uint32_t>(text.size()) | detail::kDecodedText};
  }

  Ref add_node(std::uint8_t kind) {
    storage_->kinds.push_back(kind);
    return storage_->nodes.push_back(DocNode{});
  }

  // An empty table or array: it shares container 0, which holds nothing.
  Ref add_container(DocValue::Kind kind, std::uint8_t bits) {
    return add_node(static_cast<std::uint8_t>(kind_bits(kind) | bits));
  }

  // Gives an array or table that holds its one element or entry without a
  // container a container holding it; returns the container.
  std::uint32_t contain_single(Ref node) {
    DocNode& record = storage_->nodes[node];
    const bool array = (kind_of(node) & kKindMask) == kind_bits(DocValue::Kind::array);
    std::uint32_t first = record.aux & ~detail::kSingle;
    if (!array && record.start == detail::kNoSpan) {
      first = entry_of_node(node);
      record.end = 0;
      record.next = 0;
    }
    record.aux = storage_->containers.push_back(DocContainer{first, 1});
    return record.aux;
  }

  // The entry a span-less table holds in its node, made a record.
  std::uint32_t entry_of_node(Ref table) {
    const DocNode node = storage_->nodes[table];
    return storage_->entries.push_back(DocEntryRecord{node.end, node.next, node.aux & ~detail::kSingle, 0});
  }

  void link_element(Ref array, Ref element) {
    std::uint32_t& aux = storage_->nodes[array].aux;
    if (aux == 0) {
      storage_->nodes[element].next = 0;
      aux = element | detail::kSingle;
      return;
    }
    const std::uint32_t id = (aux & detail::kSingle) != 0 ? contain_single(array) : aux;
    DocContainer& container = storage_->containers[id];
    storage_->nodes[element].next = container.first;
    container.first = element;
    container.count += 1;
  }

  void link_entry(Ref table, const Key& key, Ref value) {
    const Span span = *key.span();
    const auto key_start = static_cast<std::uint32_t>(span.start);
    const auto key_end = static_cast<std::uint32_t>(span.end);
    DocNode& node = storage_->nodes[table];
    if (node.aux == 0 && node.start == detail::kNoSpan) {
      if (!key.is_decoded_) {
        node.end = key_start;
        node.next = key_end;
        node.aux = value | detail::kSingle;
        return;
      }
      // A table without a span holds one entry in its node or none there.
      node.aux = storage_->containers.push_back(DocContainer{});
    }
    std::uint32_t id = node.aux;
    if ((id & detail::kSingle) != 0) id = contain_single(table);
    DocContainer& container = storage_->containers[id];
    const std::uint32_t entry = storage_->entries.push_back(
        DocEntryRecord{key_start, key_end, value | (key.is_decoded_ ? detail::kDecodedKey : 0), container.first});
    if (key.is_decoded_) storage_->decoded_keys.push_back(detail::DocDecodedKey{entry, keep_text(true, key.decoded_)});
    if (id == 0) {
      storage_->nodes[table].aux = entry | detail::kSingle;
      return;
    }
    container.first = entry;
    container.count += 1;
    if (container.count == parse::KeyIndex::linear + 1) {
      const std::uint32_t index = index_.create();
      indexed_.emplace(id, index);
      for (std::uint32_t e = container.first; e != 0; e = storage_->entries[e].next) index_.insert(index, e, key_reader());
    } else if (container.count > parse::KeyIndex::linear) {
      index_.insert(indexed_.at(id), entry, key_reader());
    }
  }

  Ref add_entry(Ref table, const Key& key, Ref child) {
    link_entry(table, key, child);
    return child;
  }

  std::shared_ptr<DocumentStorage> storage_;
  parse::KeyIndex index_;
  std::unordered_map<std::uint32_t, std::uint32_t> indexed_;  // container -> its index
  bool byte_order_mark_ = false;
};

Document DocumentBuilder::finish(Span) {
  // The indexes are done with; each table's entries are listed by key.
  index_.clear();
  std::unordered_map<std::uint32_t, std::uint32_t>().swap(indexed_);
  DocumentStorage& storage = *storage_;
  storage.order.resize(storage.entries.size());
  std::uint32_t next = 0;
  for (std::size_t node = 1; node < storage.nodes.size(); ++node) {
    const auto kind = static_cast<DocValue::Kind>(storage.kinds[node] & kKindMask);
    if (kind != DocValue::Kind::table && kind != DocValue::Kind::array) continue;
    std::uint32_t& aux = storage.nodes[node].aux;
    if (aux == 0) continue;
    if ((aux & detail::kSingle) != 0) {
      // A table with a span that has one entry lists it in `order` too.
      if (kind == DocValue::Kind::table && storage.nodes[node].start != detail::kNoSpan) {
        storage.order[next] = aux & ~detail::kSingle;
        aux = next++ | detail::kSingle;
      }
      continue;
    }
    DocContainer& container = storage.containers[aux];
    if (kind == DocValue::Kind::array) {
      std::uint32_t reversed = 0;
      for (std::uint32_t element = container.first; element != 0;) {
        const std::uint32_t after = storage.nodes[element].next;
        storage.nodes[element].next = reversed;
        reversed = element;
        element = after;
      }
      container.first = reversed;
      continue;
    }
    const std::uint32_t first = next;
    for (std::uint32_t entry = container.first; entry != 0; entry = storage.entries[entry].next) storage.order[next++] = entry;
    std::sort(storage.order.data() + first, storage.order.data() + next,
              [&](std::uint32_t a, std::uint32_t b) { return storage.key(a) < storage.key(b); });
    container.first = first;
  }
  Document document;
  // A record read from the whole document reports a missing or duplicate
  // key at the document itself, as one read from a header table does at
  // its header.
  set_span(root(), Span{byte_order_mark_ ? toml::byte_order_mark.size() : 0, storage.source->size()});
  document.root_ = DocValue(storage_.get(), root());
  document.source_ = storage.source;
  document.storage_ = std::move(storage_);
  return document;
}

namespace {

std::expected<Document, TomlReadError> parse_shared(std::shared_ptr<const std::string> source) {
  // Positions and lengths in the text are kept in 31 bits.
  if (source->size() >= detail::kDecodedText) {
    TomlReadError error("the text is too large to parse (2 GiB or more)", Span{0, 0});
    error.set_source(std::make_shared<const std::string>());
    return std::unexpected(std::move(error));
  }
  auto storage = std::make_shared<DocumentStorage>();
  storage->source = std::move(source);
  DocumentBuilder builder(storage);
  return parse::Parser<DocumentBuilder>(*storage->source, builder).run();
}

}  // namespace

std::expected<Document, TomlReadError> parse_document(std::string_view text) {
  return parse_shared(std::make_shared<const std::string>(text));
}

std::expected<Document, TomlReadError> parse_document_keeping(std::string&& text) {
  return parse_shared(std::make_shared<const std::string>(std::move(text)));
}

}  // namespace vorn::toml
