/*
 * Reads and writes records through a table of field slots, each holding type-erased functions that
 * read a field into a record passed as void*, optionally check it, and write it back. A record is
 * read either from a table, whose keys and aliases are matched to fields, or from an array whose
 * elements fill the fields in declared order. read_node calls restart_ before any field is read
 * and finish_ only after the whole read succeeds. A field's check runs only after its value was
 * read successfully. Writing emits each field that is not left out under its key and stops at the
 * first failed write.
 */
#include "vorn-core/src/config/engine/record.hpp"

#include <stdexcept>

#include "platform/text/read_messages.hpp"
#include "vorn-core/src/config/engine/access.hpp"
#include "vorn-core/src/config/engine/messages.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"

namespace vorn::core::config::engine {

Read<void> FieldSlot::read(void* record, const TextNode& node) const {
  auto read = read_text(record, node);
  // The check runs only when the read succeeded and a check was declared, and its result then
  // replaces the read's.
  if (read && run_check != nullptr) return run_check(record, check);
  return read;
}

Read<void> FieldSlot::read(void* record, const ValueNode& node) const {
  auto read = read_value(record, node);
  if (read && run_check != nullptr) return run_check(record, check);
  return read;
}

bool FieldSlot::left_out(const void* record) const {
  // Either predicate may be absent; a field is left out when its omit test holds or its absent
  // test finds nothing to write.
  return (run_omit != nullptr && run_omit(record, omit)) || (absent != nullptr && absent(record));
}

RecordTable::RecordTable(std::string_view name, UnknownKeys unknown) : name_(name), unknown_(unknown) {}
RecordTable::~RecordTable() = default;
RecordTable::RecordTable(const RecordTable&) = default;
RecordTable& RecordTable::operator=(const RecordTable&) = default;

void RecordTable::add(const FieldSlot& field) {
  fields_.push_back(field);
  keys_.push_back(field.key);
}

std::string RecordTable::expectation() const { return text::read_message::record_expectation("struct", name_); }

std::string RecordTable::length_expectation() const {
  return text::read_message::record_length_expectation("struct", name_, fields_.size());
}

Read<std::size_t> RecordTable::field_index(std::string_view key) const {
  // Fields are tried in declared order, each key before its aliases, so a word shared by two
  // fields goes to the one declared first.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key == key) return i;
    for (std::string_view alias : fields_[i].alias_keys()) {
      if (alias == key) return i;
    }
  }
  // A skipped unknown key yields the index one past the last field, e.g. 3 for three fields;
  // otherwise the error lists only the canonical keys.
  if (unknown_ == UnknownKeys::skip) return fields_.size();
  return std::unexpected(toml::reader_unknown_field_error(key, keys_));
}

Read<void> RecordTable::read_record(void* record, const TextNode& node) const { return read_node(record, node); }

Read<void> RecordTable::read_record(void* record, const ValueNode& node) const { return read_node(record, node); }

template <typename Node>
Read<void> RecordTable::read_node(void* record, const Node& node) const {
  // A table is always accepted and an array only when the record is not keyed-only; anything else
  // fails naming the struct.
  if (node.shape() != Shape::table && (node.shape() != Shape::array || keyed_only_)) {
    return std::unexpected(invalid_type(node, expectation()));
  }
  // Because finish_ is reached only after a successful read, a failed read leaves the record after
  // restart_ and partial field reads.
  restart_(*this, record);
  auto read = node.shape() == Shape::table ? read_table(record, node) : read_array(record, node);
  if (!read) return read;
  return finish_(*this, record);
}

template <typename Node>
Read<void> RecordTable::read_table(void* record, const Node& node) const {
  // Tracking by field index means one field given once by key and once by alias also fails as a
  // duplicate, reported under its canonical key.
  std::vector<bool> seen(fields_.size(), false);
  TableAccess<Node> access(node);
  while (auto key = access.next_key()) {
    auto index = field_index(*key);
    if (!index) {
      // The error concerns the key itself, so on the document path it gets the key's span rather
      // than the value's.
      access.pending()->mark_key(index.error());
      return std::unexpected(std::move(index.error()));
    }
    if (*index == fields_.size()) {
      // The value is consumed without being read, so the access can move on to the next key.
      auto skipped = access.skip_value();
      if (!skipped) return skipped;
      continue;
    }
    const FieldSlot& field = fields_[*index];
    if (seen[*index]) return std::unexpected(toml::reader_duplicate_field_error(field.key));
    seen[*index] = true;
    auto read = access.read_value([&](const Node& value) { return field.read(record, value); });
    if (!read) return read;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Only required fields fail when missing, and the first such field in declared order is the
    // one reported.
    if (!seen[i] && fields_[i].presence == Presence::required) {
      return std::unexpected(toml::reader_missing_field_error(fields_[i].key));
    }
  }
  return {};
}

template <typename Node>
Read<void> RecordTable::read_array(void* record, const Node& node) const {
  SequenceAccess<Node> access(node);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSlot& field = fields_[i];
    // Each field takes the next element; returning true tells a read element apart from the end of
    // the array, which shows as an empty optional.
    auto element = access.read_element([&](const Node& value) -> Read<bool> {
      auto read = field.read(record, value);
      if (!read) return std::unexpected(std::move(read.error()));
      return true;
    });
    if (!element) return std::unexpected(std::move(element.error()));
    if (element->has_value()) continue;
    // The array has ended: the first field that cannot be left out is
    // reported by its position.
    for (std::size_t j = i; j < fields_.size(); ++j) {
      // Example: three fields, the second optional and the third required, given one element: the
      // loop stops at i = 1, skips j = 1 and reports position 2.
      if (fields_[j].presence != Presence::optional) {
        return std::unexpected(toml::reader_invalid_length_error(j, length_expectation()));
      }
    }
    break;
  }
  // Leftover elements fail only where the node refuses surplus: always on the table path, and on
  // the document path only inside a buffered value.
  if (access.remaining() > 0 && node.refuses_surplus()) {
    return std::unexpected(toml::reader_invalid_length_error(access.size(), messages::expect_fewer_elements));
  }
  return {};
}

Written RecordTable::write_record(const void* record, toml::Value& out) const {
  // The record is written as a table, and each field's value goes into the slot for its canonical
  // key, never an alias.
  toml::Table& table = write_table(out);
  for (const FieldSlot& field : fields_) {
    if (field.left_out(record)) continue;
    Written written = field.write(record, entry_slot(table, field.key));
    if (!written) return written;
  }
  return {};
}

namespace detail {

void too_many_aliases(std::string_view key) {
  // Thrown as std::logic_error because too many aliases is an error in a field's declaration, not
  // in the document being read.
  throw std::logic_error("field `" + std::string(key) + "` declares more aliases than a key may have");
}

}  // namespace detail

}  // namespace vorn::core::config::engine
