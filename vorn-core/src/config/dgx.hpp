#pragma once
// `[dgx]`: DGX machines that serve models: the nodes with the addresses of
// their model servers and their SSH access, named formations (a model on one
// kind of endpoint), and which node, endpoint kind and model are active. A
// machine-level section; drop-in files of the "dgx" directory add nodes, each
// read as one DgxNode.

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Unknown keys are skipped in the three records below; nothing is checked
// across entries (names may repeat or be empty, and `active_node` need not
// name a node).

// One machine. The four endpoint keys hold its address for the DgxEndpoint
// of the same word; the addresses are not parsed here.
struct DgxNode {
  std::string name;
  std::optional<std::string> ollama;
  std::optional<std::string> ollama_lb;
  std::optional<std::string> in_cluster;
  std::optional<std::string> vllm;
  std::optional<std::string> ssh_host;
  std::optional<std::string> ssh_user;

  friend bool operator==(const DgxNode&, const DgxNode&) = default;
};

// `name` and `model` are required.
struct DgxFormation {
  std::string name;
  std::string model;
  DgxEndpoint endpoint = DgxEndpoint::ollama;

  friend bool operator==(const DgxFormation&, const DgxFormation&) = default;
};

// Written back without the absent texts, and without `nodes` or `formations`
// when the list is empty.
struct DgxConfig {
  std::optional<std::string> active_node;
  DgxEndpoint active_endpoint = DgxEndpoint::ollama;
  std::optional<std::string> active_model;
  std::vector<DgxNode> nodes;
  std::vector<DgxFormation> formations;

  friend bool operator==(const DgxConfig&, const DgxConfig&) = default;
};

const engine::Record<DgxNode>& record_of(engine::Tag<DgxNode>);
const engine::Record<DgxFormation>& record_of(engine::Tag<DgxFormation>);
const engine::Record<DgxConfig>& record_of(engine::Tag<DgxConfig>);

}  // namespace vorn::core::config
