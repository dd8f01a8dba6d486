#pragma once
// `[[mcp_servers]]`: the MCP servers an agent built on the module may use:
// how a local server is started (`command`, `args`, `env`) or where a remote
// one is reached (`url`, `headers`). Values that may be secret are given as
// literal strings or as references saying where the secret is to be taken
// from. The module only reads, layers, marks and writes these entries back:
// it never starts a server, resolves a reference or runs its command.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Where a secret is to be taken from: always a table of its keys, never the
// positional form, so that `["X"]` is no reference to the variable X. Refuses
// unknown keys; any combination of the three, none included, is a reference.
// Written back with its present keys only.
struct SecretRef {
  std::optional<std::string> env;
  std::optional<std::string> file;
  std::optional<std::string> cmd;

  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};

// One `env` or `headers` value: a literal string, or else a reference. A
// value that is neither fails with "data did not match any variant of
// untagged enum SecretValue", which names no part of the value.
using SecretValue = std::variant<std::string, SecretRef>;

// No key is required and unknown keys are skipped. The values of `env` and
// `headers` may be secrets, so no message quotes them: a secret that fits no
// form fails with the message of the choice, and a value in place of either
// map is named by its kind only. `requestTimeoutSecs` is
// read as `request_timeout_secs` (both at once is a duplicate) and never
// written. Written back with `name`, `enabled` and `type` always, the lists
// and maps only when not empty.
struct McpServerEntry {
  std::string name;
  bool enabled = true;
  McpTransport type = McpTransport::stdio;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::vector<std::string> login_argv;
  engine::NamedMap<SecretValue> env;
  std::optional<std::string> url;
  engine::NamedMap<SecretValue> headers;
  std::optional<std::uint64_t> request_timeout_secs;
  // Set by the loader on the entries a project-level layer contributed; no
  // file sets it and the write-back leaves it out.
  bool project_defined = false;

  friend bool operator==(const McpServerEntry&, const McpServerEntry&) = default;
};

const engine::Record<SecretRef>& record_of(engine::Tag<SecretRef>);
const engine::Untagged<SecretValue>& untagged_of(engine::Tag<SecretValue>);
const engine::Record<McpServerEntry>& record_of(engine::Tag<McpServerEntry>);

}  // namespace vorn::core::config
