#pragma once
// The backends of one resolution while drop-in files edit them, and the
// overlays that probe records lay on them.
//
// The configured `[[backends]]` entries are staged first, in order. An
// operator drop-in replaces the staged backend of its name whole, or is
// appended; a probe record is validated and kept pending, then attached to
// the staged backend of its name when that backend's endpoint is exactly the
// probed one. The merge turns the staged list back into the configuration's
// backends with the overlays applied. Problems with a file skip that file and
// are reported once per process as WARN events (target
// "vorn_core::config::backend"); only the refusal of an old probe file that
// also carries operator fields ends the resolution.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/keyed_hash.hpp"
#include "vorn-core/src/config/backend.hpp"

namespace vorn::core::load {

// What a valid probe record leaves on its backend.
struct ProbeOverlay {
  enum class Serving { none, multiplexer, instance };
  Serving serving = Serving::none;
  std::optional<std::string> model;  // with `instance` only
  std::optional<config::BackendKind> kind;
  std::optional<config::OpenAiApi> api;
};

struct PendingProbe {
  std::string path;
  std::string stem;
  std::string endpoint;  // as written, compared byte for byte
  ProbeOverlay overlay;
};

struct BackendLoadState {
  // The staged backends, in order, and the overlays attached to some of
  // them by index: the configured list is staged as it is, not copied.
  std::vector<config::BackendConfig> staged;
  std::unordered_map<std::size_t, ProbeOverlay> overlays;
  std::vector<PendingProbe> pending_probes;
  // How many staged backends bear each name, and where the first is: so
  // that thousands of drop-ins stage in linear time.
  struct Place {
    std::size_t index = 0;
    std::size_t count = 0;
  };
  std::unordered_map<std::string, Place, text::ProcessKeyedHash, std::equal_to<>> places;
};

// Reports a problem of a backend drop-in file: a WARN event, emitted the
// first time this text is met in the process.
void push_loader_warning(const std::string& text);

void stage_backend(BackendLoadState& state, config::BackendConfig backend);
// Stages the configured backends, in order, taking their list whole: they
// come first, into a state that holds nothing yet.
void stage_backends(BackendLoadState& state, std::vector<config::BackendConfig> backends);

// Stages the backend file at `path` (its stem names the backend) by its
// `record` marker. A refusal text ends the resolution.
std::optional<std::string> stage_backend_file(BackendLoadState& state, const std::string& path,
                                              const std::string& stem, std::string text);

// Attaches every pending probe (leaving none pending) or reports why not.
void attach_probe_records(BackendLoadState& state);

// Attaches what is pending, then the final backend list: overlays applied,
// and the kind normalised (an endpoint drops "embedded"; a model path alone
// makes an embedded instance).
std::vector<config::BackendConfig> merge_staged_backends(BackendLoadState state);

}  // namespace vorn::core::load
