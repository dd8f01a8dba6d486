/*
 * Defines how MCP server entries are read and written. The entry record reads env and headers
 * through a map codec around the secret choice. That choice tries a literal string first and
 * SecretRef second, in the variant's order. SecretRef has its own record, which takes only the
 * keyed table form.
 */
#include "vorn-core/src/config/mcp_servers.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<SecretRef>& record_of(engine::Tag<SecretRef>) {
  // keyed_only is applied before the result becomes the static, so the positional array form is
  // never accepted for a reference.
  static const engine::Record<SecretRef> record = engine::Record<SecretRef>{
      "SecretRef", engine::UnknownKeys::refuse,
      {
          field<&SecretRef::env>("env"),
          field<&SecretRef::file>("file"),
          field<&SecretRef::cmd>("cmd"),
      }}.keyed_only();
  return record;
}

const engine::Untagged<SecretValue>& untagged_of(engine::Tag<SecretValue>) {
  // The name given here is the one the no-match message quotes; it is a literal, so the view it
  // becomes stays valid.
  static const engine::Untagged<SecretValue> untagged{"SecretValue"};
  return untagged;
}

namespace {

// `env` and `headers`: neither their values nor what stands in their place
// ever appear in a message.
using SecretMapCodec = engine::SecretMap<engine::codec_for_t<SecretValue>>;

}  // namespace

const engine::Record<McpServerEntry>& record_of(engine::Tag<McpServerEntry>) {
  // env and headers name SecretMapCodec in place of their type's default codec; every other field
  // uses the default codec of its member's type.
  static const engine::Record<McpServerEntry> record{
      "McpServerEntry", engine::UnknownKeys::skip,
      {
          field<&McpServerEntry::name>("name"),
          field<&McpServerEntry::enabled>("enabled"),
          field<&McpServerEntry::type>("type"),
          field<&McpServerEntry::command>("command"),
          field<&McpServerEntry::args>("args").omit_when_empty(),
          field<&McpServerEntry::login_argv>("login_argv").omit_when_empty(),
          field<&McpServerEntry::env, SecretMapCodec>("env").omit_when_empty(),
          field<&McpServerEntry::url>("url"),
          field<&McpServerEntry::headers, SecretMapCodec>("headers").omit_when_empty(),
          field<&McpServerEntry::request_timeout_secs>("request_timeout_secs").alias("requestTimeoutSecs"),
      }};
  return record;
}

}  // namespace vorn::core::config
