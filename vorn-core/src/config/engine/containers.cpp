/*
 * Runs the container loops once per path. Codecs pass a type-erased `add` function and the
 * container behind `void*`, so the loop is not compiled again for each codec. Elements go through
 * SequenceAccess and entries through TableAccess, which mark a failure with its span or key. The
 * first failure ends the read, and each added element or entry is charged to the budget in place.
 */
#include "vorn-core/src/config/engine/containers.hpp"

#include "vorn-core/src/config/engine/access.hpp"
#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/engine/messages.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"

namespace vorn::core::config::engine {
namespace {

// The longest name a std::string holds without a block of its own.
const std::size_t kShortName = std::string().capacity();

template <typename Node>
Read<void> read_each_element(const Node& node, void* out, AddElement<Node> add, std::size_t element_cost) {
  // A value that is not an array fails before any element is read.
  if (node.shape() != Shape::array) return std::unexpected(invalid_type(node, messages::expect_sequence));
  SequenceAccess<Node> access(node);
  while (true) {
    auto element = access.read_element([&](const Node& value) -> Read<bool> {
      // A zero cost means the container was charged for its whole length up front (a vector), so
      // its elements skip the charge.
      if (element_cost != 0 && !ReadBudget::charge(element_cost)) return std::unexpected(ReadBudget::failure());
      auto added = add(out, value);
      if (!added) return std::unexpected(std::move(added.error()));
      return true;
    });
    if (!element) return std::unexpected(std::move(element.error()));
    // An empty optional is the end of the array, and the read succeeds.
    if (!element->has_value()) return {};
  }
}

template <typename Node>
Read<void> read_each_entry(const Node& node, void* out, AddEntry<Node> add, std::size_t entry_cost) {
  if (node.shape() != Shape::table) return std::unexpected(invalid_type(node, messages::expect_map));
  TableAccess<Node> access(node);
  while (auto name = access.next_key()) {
    auto added = access.read_value([&](const Node& value) -> Read<void> {
      // A name longer than the short-string capacity needs a block of its own, plus one byte for
      // the terminator. If kShortName is 15, a 20-byte name adds 21 bytes.
      const std::size_t own_text = name->size() > kShortName ? name->size() + 1 : 0;
      // Unlike elements, every entry charges here, even with an entry cost of zero.
      if (!ReadBudget::charge(entry_cost + own_text)) return std::unexpected(ReadBudget::failure());
      return add(out, *name, value);
    });
    // The first failing entry ends the read; read_value has already marked it with its key.
    if (!added) return added;
  }
  return {};
}

}  // namespace

Read<void> read_elements(const TextNode& node, void* out, AddElement<TextNode> add, std::size_t element_cost) {
  return read_each_element(node, out, add, element_cost);
}

Read<void> read_elements(const ValueNode& node, void* out, AddElement<ValueNode> add, std::size_t element_cost) {
  return read_each_element(node, out, add, element_cost);
}

Read<void> read_entries(const TextNode& node, void* out, AddEntry<TextNode> add, std::size_t entry_cost) {
  return read_each_entry(node, out, add, entry_cost);
}

Read<void> read_entries(const ValueNode& node, void* out, AddEntry<ValueNode> add, std::size_t entry_cost) {
  return read_each_entry(node, out, add, entry_cost);
}

}  // namespace vorn::core::config::engine
