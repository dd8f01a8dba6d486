#include "platform/toml/document.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/toml/parse/parser.hpp"

namespace vorn::toml {

// What a document's values live in: the text they view, the texts that had
// to be decoded, and one pool each for array elements and table entries.
struct DocumentStorage {
  std::shared_ptr<const std::string> source;
  std::deque<std::string> decoded;
  std::vector<DocValue> elements;
  std::vector<DocEntry> entries;
};

const DocEntry* DocValue::find(std::string_view key) const {
  const std::span<const DocEntry> all = entries();
  const auto it = std::lower_bound(all.begin(), all.end(), key, [](const DocEntry& entry, std::string_view k) { return entry.key < k; });
  return it != all.end() && it->key == key ? &*it : nullptr;
}

// The read tree as the parser's tree. While the text is parsed, values are
// nodes in one pool, each table's entries a list in the order of the text;
// at the end every container's children move into one contiguous run, a
// table's sorted by key. Keys and texts view the source wherever they are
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

  class Key {
   public:
    Key(std::string_view name, Span span) : name_(name), span_(span) {}
    std::string_view name() const { return name_; }
    std::optional<Span> span() const { return span_; }

   private:
    std::string_view name_;
    Span span_;
  };

  explicit DocumentBuilder(std::shared_ptr<DocumentStorage> storage) : storage_(std::move(storage)) {
    nodes_.reserve(storage_->source->size() / 16 + 2);
    nodes_.emplace_back();                   // none
    nodes_.push_back(Node::container(DocValue::Kind::table, Role::table));  // the root
  }

  // -- keys ---------------------------------------------------------------
  Key key(parse::TextOut& name, Span span) { return Key(stable(name), span); }
  static void dotted_decor(Key&, Span, Span) {}
  static void end_key_path(std::vector<Key>&) {}
  static void leaf_prefix(Key&, Span) {}
  static void line_ending(Key&, Span) {}

  // -- values -------------------------------------------------------------
  static Value placeholder() { return 0; }
  Value string(parse::TextOut& text, Span) { return add(Node::string(stable(text))); }
  Value scalar(parse::ScalarKind kind, std::string_view) {
    static constexpr DocValue::Kind kinds[] = {DocValue::Kind::string, DocValue::Kind::integer, DocValue::Kind::floating,
                                               DocValue::Kind::boolean, DocValue::Kind::datetime};
    return add(Node::scalar(kinds[static_cast<int>(kind)]));
  }
  void set_span(Value value, Span span) { nodes_[value].span = span; }
  static void value_decor(Value, Span, Span) {}

  Array new_array() { return add(Node::container(DocValue::Kind::array, Role::value)); }
  static void trailing_array(Array, Span) {}
  static void trailing_comma_array(Array, bool) {}
  void push_element(Array array, Value element) { link(array, element); }
  static Value array_value(Array array) { return array; }

  Inline new_inline() { return add(Node::container(DocValue::Kind::table, Role::value)); }
  static InlineRef inline_ref(Inline table) { return table; }
  static void trailing_inline(Inline, Span) {}
  static void trailing_comma_inline(Inline, bool) {}
  static Value inline_value(Inline table) { return table; }
  Ref find_inline(InlineRef table, std::string_view name) const { return find(table, name); }
  bool is_dotted_inline(Ref value) const { return nodes_[value].kind == DocValue::Kind::table && nodes_[value].dotted; }
  static InlineRef as_inline(Ref value) { return value; }
  // A table made by dotted keys inside braces has no span of its own.
  InlineRef add_dotted_inline(InlineRef table, const Key& key) { return add_entry(table, key, Node::container(DocValue::Kind::table, Role::value, false, true)); }
  void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t) { link_entry(table, path.back(), value); }

  // -- tables -------------------------------------------------------------
  static TableRef root() { return 1; }
  Ref find(TableRef table, std::string_view name) const {
    const Node& node = nodes_[table];
    if (node.children.count <= linear_lookup) {
      for (Ref child = node.children.first; child != 0; child = nodes_[child].next) {
        if (nodes_[child].key == name) return child;
      }
      return 0;
    }
    const auto it = index_.find(Member{table, name});
    return it == index_.end() ? 0 : it->second;
  }
  bool is_table(ItemRef item) const { return nodes_[item].role == Role::table; }
  bool is_array_of_tables(ItemRef item) const { return nodes_[item].role == Role::tables; }
  bool is_implicit_table(ItemRef item) const { return is_table(item) && nodes_[item].implicit; }
  bool is_dotted_table(ItemRef item) const { return nodes_[item].dotted; }
  static TableRef as_table(ItemRef item) { return item; }
  TableRef last_table(ItemRef item) const { return nodes_[item].children.last; }
  TableRef make_dotted(ItemRef item) {
    nodes_[item].dotted = true;
    return item;
  }
  TableRef add_dotted(TableRef table, const Key& key) {
    return add_entry(table, key, Node::container(DocValue::Kind::table, Role::table, true, true));
  }
  ItemRef add_implied(TableRef table, const Key& key) { return add_entry(table, key, Node::container(DocValue::Kind::table, Role::table, true)); }
  ItemRef add_table(TableRef table, const Key& key) { return add_entry(table, key, Node::container(DocValue::Kind::table, Role::table)); }
  ItemRef add_array_of_tables(TableRef table, const Key& key) {
    return add_entry(table, key, Node::container(DocValue::Kind::array, Role::tables));
  }
  TableRef append_table(ItemRef item) {
    const Ref table = add(Node::container(DocValue::Kind::table, Role::table));
    link(item, table);
    return table;
  }
  // A header table's span is its header.
  void define(TableRef table, std::size_t, Span header, Span, Span, const std::vector<Key>&, Span) {
    nodes_[table].implicit = false;
    nodes_[table].span = header;
  }
  void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t) { link_entry(table, path.back(), value); }

  // -- the document -------------------------------------------------------
  void byte_order_mark() { byte_order_mark_ = true; }
  std::shared_ptr<const std::string> source_for_error() const { return storage_->source; }
  Document finish(Span);

 private:
  // What an entry of a table holds, as the rules on redefinition see it.
  enum class Role : std::uint8_t { value, table, tables };

  // One value while the text is parsed. A scalar's text is its span of the
  // source, so only strings keep one; only containers have children.
  struct Node {
    std::string_view key;
    Span key_span;
    std::optional<Span> span;
    union {
      std::string_view text;  // a string's
      struct {
        Ref first;  // in the order of the text
        Ref last;
        std::uint32_t count;
      } children;
    };
    Ref next = 0;
    DocValue::Kind kind = DocValue::Kind::table;
    Role role = Role::value;
    bool implicit = false;  // a table that only a longer header implies
    bool dotted = false;    // a table made (or grown) by dotted keys

    Node() : children{0, 0, 0} {}
    static Node string(std::string_view text) {
      Node node;
      node.kind = DocValue::Kind::string;
      node.text = text;
      return node;
    }
    static Node scalar(DocValue::Kind kind) {
      Node node;
      node.kind = kind;
      return node;
    }
    static Node container(DocValue::Kind kind, Role role, bool implicit = false, bool dotted = false) {
      Node node;
      node.kind = kind;
      node.role = role;
      node.implicit = implicit;
      node.dotted = dotted;
      return node;
    }
    bool has_children() const { return kind == DocValue::Kind::array || kind == DocValue::Kind::table; }
  };

  // Tables up to this size are searched along their list; larger ones are
  // indexed, so that a table of many keys parses in linear time.
  static constexpr std::uint32_t linear_lookup = 8;

  struct Member {
    Ref table;
    std::string_view name;
    friend bool operator==(const Member&, const Member&) = default;
  };
  struct MemberHash {
    std::size_t operator()(const Member& member) const {
      return std::hash<std::string_view>()(member.name) ^ (std::size_t{member.table} * 0x9E3779B97F4A7C15ULL);
    }
  };

  std::string_view stable(parse::TextOut& text) {
    if (!text.decoded()) return text.view();
    return storage_->decoded.emplace_back(text.take());
  }

  Ref add(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<Ref>(nodes_.size() - 1);
  }

  void link(Ref parent, Ref child) {
    Node& node = nodes_[parent];
    auto& children = node.children;
    if (children.last == 0) children.first = child;
    else nodes_[children.last].next = child;
    children.last = child;
    children.count += 1;
    (node.kind == DocValue::Kind::array ? element_count_ : entry_count_) += 1;
    if (node.kind != DocValue::Kind::table || children.count <= linear_lookup) return;
    if (children.count == linear_lookup + 1) {
      for (Ref sibling = children.first; sibling != 0; sibling = nodes_[sibling].next) index_.emplace(Member{parent, nodes_[sibling].key}, sibling);
    } else {
      index_.emplace(Member{parent, nodes_[child].key}, child);
    }
  }

  void link_entry(Ref table, const Key& key, Ref child) {
    nodes_[child].key = key.name();
    nodes_[child].key_span = *key.span();
    link(table, child);
  }

  Ref add_entry(Ref table, const Key& key, Node node) {
    const Ref child = add(std::move(node));
    link_entry(table, key, child);
    return child;
  }

  DocValue freeze(Ref ref);
  std::string_view source_view(Span span) const { return std::string_view(*storage_->source).substr(span.start, span.end - span.start); }

  std::shared_ptr<DocumentStorage> storage_;
  std::vector<Node> nodes_;
  std::unordered_map<Member, Ref, MemberHash> index_;
  std::size_t element_count_ = 0;
  std::size_t entry_count_ = 0;
  std::size_t next_element_ = 0;
  std::size_t next_entry_ = 0;
  bool byte_order_mark_ = false;
};

DocValue DocumentBuilder::freeze(Ref ref) {
  const Node& node = nodes_[ref];
  DocValue out;
  out.kind_ = node.kind;
  out.has_span_ = node.span.has_value();
  if (node.span) out.span_ = *node.span;
  if (!node.has_children()) {
    out.text_ = node.kind == DocValue::Kind::string ? node.text : source_view(out.span_);
    return out;
  }
  out.count_ = node.children.count;
  if (node.kind == DocValue::Kind::array) {
    DocValue* run = storage_->elements.data() + next_element_;
    next_element_ += node.children.count;
    out.elements_ = run;
    for (Ref child = node.children.first; child != 0; child = nodes_[child].next) *run++ = freeze(child);
    return out;
  }
  DocEntry* const first = storage_->entries.data() + next_entry_;
  next_entry_ += node.children.count;
  out.entries_ = first;
  DocEntry* run = first;
  for (Ref child = node.children.first; child != 0; child = nodes_[child].next) {
    *run++ = DocEntry{nodes_[child].key, nodes_[child].key_span, freeze(child)};
  }
  std::sort(first, run, [](const DocEntry& a, const DocEntry& b) { return a.key < b.key; });
  return out;
}

Document DocumentBuilder::finish(Span) {
  // Both pools are sized before the first value lands, so that no value
  // moves once a parent points at it.
  storage_->elements.resize(element_count_);
  storage_->entries.resize(entry_count_);
  Document document;
  document.root_ = freeze(root());
  // A record read from the whole document reports a missing or duplicate
  // key at the document itself, as one read from a header table does at
  // its header.
  document.root_.has_span_ = true;
  document.root_.span_ = Span{byte_order_mark_ ? toml::byte_order_mark.size() : 0, storage_->source->size()};
  document.source_ = storage_->source;
  document.storage_ = std::move(storage_);
  return document;
}

std::expected<Document, TomlReadError> parse_document(std::string_view text) {
  auto storage = std::make_shared<DocumentStorage>();
  storage->source = std::make_shared<const std::string>(text);
  DocumentBuilder builder(storage);
  return parse::Parser<DocumentBuilder>(*storage->source, builder).run();
}

}  // namespace vorn::toml
