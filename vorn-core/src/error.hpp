#pragma once
// VornError: the error of the configuration and routing component. Each
// variant has a fixed display text; at the Python boundary the error becomes
// the exception VornError carrying exactly that text. DgxError, the failures
// of choosing a DGX node, travels whole inside one variant.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/fs/error.hpp"
#include "platform/json/error.hpp"
#include "vorn-core/src/tier.hpp"

namespace vorn::core {

namespace config {
enum class DgxEndpoint;  // ollama, ollama_lb, in_cluster, vllm (config/words.hpp)
}
using config::DgxEndpoint;

// Node names are shown in double quotes with debug escaping.
class DgxError {
 public:
  // "no DGX nodes configured — set VORN_DGX_HOST=<host>  or  VORN_DGX_OLLAMA_URL=<url>"
  struct NoNodes {};
  // "no active DGX node selected ({configured} configured) — set [dgx].active_node in your config"
  struct NoActiveNode {
    std::uint64_t configured;
  };
  // "DGX node {node} not found in config"
  struct NodeNotFound {
    std::string node;
  };
  // "DGX node {node} has no {endpoint} endpoint set", the endpoint as its key word
  struct MissingEndpoint {
    std::string node;
    DgxEndpoint endpoint;
  };
  // "no active DGX model — set [dgx].active_model or VORN_DGX_MODEL=<model-id>"
  struct NoActiveModel {};
  // "DGX node {node} has no ssh_host — set it in config or via VORN_DGX_SSH_HOST"
  struct MissingSshHost {
    std::string node;
  };
  using Variant = std::variant<NoNodes, NoActiveNode, NodeNotFound, MissingEndpoint, NoActiveModel, MissingSshHost>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  DgxError(V&& variant) : variant_(std::forward<V>(variant)) {}

  const Variant& variant() const noexcept { return variant_; }
  std::string display() const;

 private:
  Variant variant_;
};

// An input or output failure: a system error number ("{description} (os error
// {number})"), or a description alone for failures that carry no number.
class IoError {
 public:
  IoError(fs::OsError os) : os_(os) {}
  explicit IoError(std::string description) : description_(std::move(description)) {}

  const std::optional<fs::OsError>& os() const noexcept { return os_; }
  std::string display() const;

 private:
  std::optional<fs::OsError> os_;
  std::string description_;
};

class VornError {
 public:
  // "no backend supports tier {}", the tier by its name ("Fast").
  struct NoBackendForTier {
    Tier tier;
  };
  // "backend error: {}"
  struct Backend {
    std::string text;
  };
  // "config error: {}"; the text may span lines (a rendered TOML error) and
  // keeps them.
  struct Config {
    std::string text;
  };
  // The variants in order: NoBackendForTier, Backend, Config, Dgx (its own
  // text, no prefix), Io ("io error: {}"), Json ("json error: {}", the JSON
  // error's message and " at line {} column {}" when it has a line).
  using Variant = std::variant<NoBackendForTier, Backend, Config, DgxError, IoError, json::Error>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  VornError(V&& variant) : variant_(std::forward<V>(variant)) {}

  const Variant& variant() const noexcept { return variant_; }
  std::string display() const;

 private:
  Variant variant_;
};

}  // namespace vorn::core
