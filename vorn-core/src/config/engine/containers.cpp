#include "vorn-core/src/config/engine/containers.hpp"

#include "vorn-core/src/config/engine/access.hpp"
#include "vorn-core/src/config/engine/messages.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"

namespace vorn::core::config::engine {
namespace {

template <typename Node>
Read<void> read_each_element(const Node& node, void* out, AddElement<Node> add) {
  if (node.shape() != Shape::array) return std::unexpected(invalid_type(node, messages::expect_sequence));
  SequenceAccess<Node> access(node);
  while (true) {
    auto element = access.read_element([&](const Node& value) -> Read<bool> {
      auto added = add(out, value);
      if (!added) return std::unexpected(std::move(added.error()));
      return true;
    });
    if (!element) return std::unexpected(std::move(element.error()));
    if (!element->has_value()) return {};
  }
}

template <typename Node>
Read<void> read_each_entry(const Node& node, void* out, AddEntry<Node> add) {
  if (node.shape() != Shape::table) return std::unexpected(invalid_type(node, messages::expect_map));
  TableAccess<Node> access(node);
  while (auto name = access.next_key()) {
    auto added = access.read_value([&](const Node& value) { return add(out, *name, value); });
    if (!added) return added;
  }
  return {};
}

}  // namespace

Read<void> read_elements(const TextNode& node, void* out, AddElement<TextNode> add) {
  return read_each_element(node, out, add);
}

Read<void> read_elements(const ValueNode& node, void* out, AddElement<ValueNode> add) {
  return read_each_element(node, out, add);
}

Read<void> read_entries(const TextNode& node, void* out, AddEntry<TextNode> add) {
  return read_each_entry(node, out, add);
}

Read<void> read_entries(const ValueNode& node, void* out, AddEntry<ValueNode> add) {
  return read_each_entry(node, out, add);
}

}  // namespace vorn::core::config::engine
