/*
 * Builds the three key tables of the dgx section once each. DgxConfig holds a list of DgxNode and
 * a list of DgxFormation, and every table skips unknown keys.
 */
#include "vorn-core/src/config/dgx.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<DgxNode>& record_of(engine::Tag<DgxNode>) {
  // No key is required here. A node without name reads with an empty name, and each address or SSH
  // key may be absent.
  static const engine::Record<DgxNode> record{
      "DgxNode", engine::UnknownKeys::skip,
      {
          field<&DgxNode::name>("name"),
          field<&DgxNode::ollama>("ollama"),
          field<&DgxNode::ollama_lb>("ollama_lb"),
          field<&DgxNode::in_cluster>("in_cluster"),
          field<&DgxNode::vllm>("vllm"),
          field<&DgxNode::ssh_host>("ssh_host"),
          field<&DgxNode::ssh_user>("ssh_user"),
      }};
  return record;
}

const engine::Record<DgxFormation>& record_of(engine::Tag<DgxFormation>) {
  // name and model must be present. endpoint falls back to DgxEndpoint::ollama when absent.
  static const engine::Record<DgxFormation> record{
      "DgxFormation", engine::UnknownKeys::skip,
      {
          field<&DgxFormation::name>("name").required(),
          field<&DgxFormation::model>("model").required(),
          field<&DgxFormation::endpoint>("endpoint"),
      }};
  return record;
}

const engine::Record<DgxConfig>& record_of(engine::Tag<DgxConfig>) {
  // active_endpoint is not required and keeps its ollama default. Both lists are left out on write
  // when empty.
  static const engine::Record<DgxConfig> record{
      "DgxConfig", engine::UnknownKeys::skip,
      {
          field<&DgxConfig::active_node>("active_node"),
          field<&DgxConfig::active_endpoint>("active_endpoint"),
          field<&DgxConfig::active_model>("active_model"),
          field<&DgxConfig::nodes>("nodes").omit_when_empty(),
          field<&DgxConfig::formations>("formations").omit_when_empty(),
      }};
  return record;
}

}  // namespace vorn::core::config
