/*
 * Turns the configured backends and the backend drop-in files of one resolution into the final
 * backend list. stage_backends seeds the state, and stage_backend_file parses each file once and
 * routes it by its marker: to stage_probe_record, which only validates and queues, or to
 * stage_operator_backend, which replaces or appends by name. The places map, kept by note_place,
 * answers every name lookup without scanning the staged list. Probes wait in pending_probes until
 * attach_probe_records, which merge_staged_backends runs first, so a probe file may be read before
 * the drop-in that stages its backend.
 */
#include "vorn-core/src/load/backend_staging.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "platform/diag/diag.hpp"
#include "platform/meta/check.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/config/file_record.hpp"
#include "platform/toml/document.hpp"
#include "vorn-core/src/config/probe_record.hpp"

namespace vorn::core::load {

namespace engine = config::engine;

namespace {

using config::BackendConfig;

// The one key read before a backend file is dispatched; the rest is skipped.
struct RecordMarker {
  // Empty when the file has no `record` key; only then does stage_backend_file check for the old
  // probe marker.
  std::optional<config::BackendRecordKind> record;
};

// Built once as a function-local static; because unknown keys are skipped, any backend or probe
// file reads as a RecordMarker.
const engine::Record<RecordMarker>& record_of(engine::Tag<RecordMarker>) {
  static const engine::Record<RecordMarker> record{
      "RecordMarker", engine::UnknownKeys::skip, {engine::field<&RecordMarker::record>("record")}};
  return record;
}

constexpr std::string_view kOldMarkerStart = "vorn adopt v";
constexpr std::string_view kOldMarkerEnd = " (probed; delete this file to reset)";

bool carries_old_probe_marker(const BackendConfig& backend) {
  if (!backend.provenance || !backend.provenance->source) return false;
  const std::string& source = *backend.provenance->source;
  // The strict size test requires at least one character between start and end: "vorn adopt v
  // (probed; delete this file to reset)" alone is exactly the combined length and is rejected.
  return source.size() > kOldMarkerStart.size() + kOldMarkerEnd.size() && source.starts_with(kOldMarkerStart) &&
         source.ends_with(kOldMarkerEnd);
}

// `several` means more than one staged backend bears the name, so neither a drop-in nor a probe
// can tell which one it targets.
enum class Found { none, once, several };
struct Lookup {
  Found found = Found::none;
  std::size_t index = 0;
};

// Through the places map, so the index is that of the first staged backend of the name; an absent
// name yields `none` with index 0.
Lookup find_staged_backend(const BackendLoadState& state, std::string_view name) {
  const auto place = state.places.find(name);
  if (place == state.places.end()) return {};
  return {place->second.count > 1 ? Found::several : Found::once, place->second.index};
}

void warn_malformed(const std::string& path, const toml::TomlReadError& error) {
  push_loader_warning(path + ": skipping malformed backend file: " + error.display());
}

void stage_operator_backend(BackendLoadState& state, const std::string& path, const std::string& stem,
                            BackendConfig backend) {
  // The file stem names the backend, overriding any name written inside the file.
  backend.name = stem;
  if (config::has_two_destinations(backend)) {
    return push_loader_warning(path + ": skipping backend drop-in: " + config::two_destinations_message(stem));
  }
  // A backend with neither an endpoint nor a non-empty model path has no destination at all.
  if (backend.endpoint.empty() && (!backend.model_path || backend.model_path->empty())) {
    return push_loader_warning(path + ": skipping backend with neither endpoint nor model_path");
  }
  const Lookup lookup = find_staged_backend(state, stem);
  switch (lookup.found) {
    case Found::none:
      return stage_backend(state, std::move(backend));
    case Found::once:
      // The name is unchanged, so the places entry keeps its index and count.
      state.staged[lookup.index] = std::move(backend);
      // An overlay attached earlier belonged to the replaced backend; without erasing it the merge
      // would lay it on the new one.
      state.overlays.erase(lookup.index);
      return;
    case Found::several:
      return push_loader_warning(path + ": several staged backends share this name — drop-in not merged");
  }
}

void stage_probe_record(BackendLoadState& state, const std::string& path, const std::string& stem,
                        std::expected<config::ProbeRecordV1, toml::TomlReadError> read) {
  const auto refuse = [&](std::string reason) {
    push_loader_warning(path + ": invalid probe record — not overlaid (delete the file to re-probe): " + reason);
  };
  if (!read) return refuse("not a valid probe record: " + read.error().display());
  config::ProbeRecordV1& probe = *read;
  // The endpoint is trimmed only for this test; the queued endpoint keeps its blanks and is later
  // compared as written.
  if (text::trim(probe.endpoint).empty()) return refuse("probe record has no endpoint (the association key)");
  const bool instance = probe.serving == config::ServingMode::instance;
  if (probe.model && !instance) {
    return refuse(
        "probe record carries a model without serving = \"instance\" — only an instance's model is backend truth");
  }
  if (!probe.tiers.empty()) {
    return refuse(
        "probe record carries operator-owned field `tiers` — a probe overlay may hold only "
        "endpoint/kind/api/serving (plus an instance's model)");
  }
  ProbeOverlay overlay;
  if (probe.serving) {
    // An absent serving leaves Serving::none; any mode other than instance becomes multiplexer.
    overlay.serving = instance ? ProbeOverlay::Serving::instance : ProbeOverlay::Serving::multiplexer;
  }
  overlay.model = std::move(probe.model);
  overlay.kind = probe.kind;
  overlay.api = probe.api;
  // Queued, not attached: matching against the staged backends waits for attach_probe_records.
  state.pending_probes.push_back(PendingProbe{path, stem, std::move(probe.endpoint), std::move(overlay)});
}

// A plain backend file carrying the old probe marker: staged as a probe
// record when it holds nothing an operator would write, else refused, since
// its declarations cannot be attributed.
std::optional<std::string> classify_old_probe_file(BackendLoadState& state, const BackendConfig& read,
                                                   const std::string& path, const std::string& stem,
                                                   const toml::Document& document) {
  // A second read of the same document as a probe record; accepted only with no model and no
  // tiers, stricter than stage_probe_record, which allows an instance's model.
  auto probe = config::read_file_record<config::ProbeRecordV1>(document);
  if (probe && !probe->model && probe->tiers.empty()) {
    stage_probe_record(state, path, stem, std::move(probe));
    return std::nullopt;
  }
  std::string what;
  // The first matching description wins; a file with both a model and a card names both.
  if (read.model && read.card) what = "a model and a card";
  else if (read.model) what = "a model";
  else if (read.card) what = "a card";
  else if (!probe) what = "keys outside the old probe cache's raw shape";
  else what = "operator fields beside the probe marker";
  return path + ": this backend drop-in carries the old vorn-adopt probe marker but also " + what +
         " — written by an older vorn, its declarations cannot be attributed: as an operator record (A) they "
         "replace the configured backend wholesale; as a probe overlay (B) they are per-session residue that must "
         "be discarded. Refusing to guess — delete the file to re-probe, or add `record = \"operator_v1\"` to "
         "claim it as configuration.";
}

// Only an endpoint backend whose endpoint equals the probed one byte for byte, and which has no
// non-empty model path, matches.
bool matches_destination(const BackendConfig& backend, const std::string& probed) {
  return !backend.endpoint.empty() && backend.endpoint == probed &&
         !(backend.model_path && !backend.model_path->empty());
}

// Only the fields the overlay holds are changed; the model reaches the backend only alongside
// instance serving.
void apply_overlay(BackendConfig& backend, const ProbeOverlay& overlay) {
  if (overlay.kind) backend.kind = overlay.kind;
  if (overlay.api) backend.api = overlay.api;
  switch (overlay.serving) {
    case ProbeOverlay::Serving::none:
      break;
    case ProbeOverlay::Serving::multiplexer:
      backend.serving = config::ServingMode::multiplexer;
      break;
    case ProbeOverlay::Serving::instance:
      backend.serving = config::ServingMode::instance;
      if (overlay.model) backend.model = overlay.model;
      break;
  }
}

// Counts the staged backend at `index` under its name; the first of a name
// gives the name its place.
void note_place(BackendLoadState& state, std::size_t index) {
  // try_emplace inserts Place{index, 0} only for an unseen name, and the count rises either way:
  // "a" staged at 0 gives {0, 1}; another "a" at 3 leaves index 0 and makes count 2.
  ++state.places.try_emplace(state.staged[index].name, BackendLoadState::Place{index, 0}).first->second.count;
}

// Runs after the overlay, so it overrides a probe's kind: an endpoint backend that a probe marked
// embedded has its kind cleared.
void normalise_kind(BackendConfig& backend) {
  if (!backend.endpoint.empty()) {
    if (backend.kind == config::BackendKind::embedded) backend.kind.reset();
  } else if (backend.model_path && !backend.model_path->empty()) {
    backend.kind = config::BackendKind::embedded;
    backend.serving = config::ServingMode::instance;
  }
}

}  // namespace

// The mutex guards only the set; the event is emitted outside it. Texts include the file path, so
// the same fault in two files is reported twice.
void push_loader_warning(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> emitted;
  {
    std::lock_guard lock(mutex);
    if (!emitted.insert(text).second) return;
  }
  diag::emit("vorn_core::config::backend", diag::Level::warn, text);
}

void stage_backend(BackendLoadState& state, BackendConfig backend) {
  state.staged.push_back(std::move(backend));
  note_place(state, state.staged.size() - 1);
}

void stage_backends(BackendLoadState& state, std::vector<BackendConfig> backends) {
  VORN_CHECK(state.staged.empty(), "the configured backends are staged first, into an empty state");
  state.staged = std::move(backends);
  // Duplicate names among the configured backends are counted here, so later drop-ins or probes of
  // that name meet Found::several.
  for (std::size_t i = 0; i < state.staged.size(); ++i) note_place(state, i);
}

std::optional<std::string> stage_backend_file(BackendLoadState& state, const std::string& path,
                                              const std::string& stem, std::string text) {
  // One parse serves the marker and the record it announces.
  auto document = toml::parse_document_keeping(std::move(text));
  // A parse failure only warns; the file is skipped and the resolution goes on.
  if (!document) {
    warn_malformed(path, document.error());
    return std::nullopt;
  }
  auto marker = config::read_file_record<RecordMarker>(*document);
  if (!marker) {
    warn_malformed(path, marker.error());
    return std::nullopt;
  }
  // A probe_v1 marker goes straight to probe validation, whose read failure is reported as an
  // invalid probe record rather than a malformed file.
  if (marker->record == config::BackendRecordKind::probe_v1) {
    stage_probe_record(state, path, stem, config::read_file_record<config::ProbeRecordV1>(*document));
    return std::nullopt;
  }
  auto read = config::read_file_record<BackendConfig>(*document);
  if (!read) {
    warn_malformed(path, read.error());
    return std::nullopt;
  }
  // Any explicit marker other than probe_v1 bypasses the old-marker check and is staged as an
  // operator backend.
  if (!marker->record && carries_old_probe_marker(*read)) {
    return classify_old_probe_file(state, *read, path, stem, *document);
  }
  stage_operator_backend(state, path, stem, std::move(*read));
  return std::nullopt;
}

void attach_probe_records(BackendLoadState& state) {
  // Taking the list out leaves nothing pending, whatever the outcome of each probe.
  std::vector<PendingProbe> pending = std::exchange(state.pending_probes, {});
  for (PendingProbe& probe : pending) {
    const Lookup lookup = find_staged_backend(state, probe.stem);
    if (lookup.found == Found::none) {
      push_loader_warning(probe.path + ": probe record names an unconfigured backend — ignored (delete the file)");
      continue;
    }
    if (lookup.found == Found::several) {
      push_loader_warning(probe.path + ": several staged backends share this name — probe record not attached");
      continue;
    }
    const BackendConfig& staged = state.staged[lookup.index];
    if (!matches_destination(staged, probe.endpoint)) {
      push_loader_warning(probe.path + ": probe record's destination does not match the configured backend (configured=" +
                          staged.endpoint + ", probed=" + probe.endpoint + ") — not overlaid");
      continue;
    }
    // A later probe for the same backend replaces the earlier overlay, so file order decides.
    state.overlays.insert_or_assign(lookup.index, std::move(probe.overlay));
  }
}

std::vector<BackendConfig> merge_staged_backends(BackendLoadState state) {
  attach_probe_records(state);
  for (std::size_t i = 0; i < state.staged.size(); ++i) {
    BackendConfig& backend = state.staged[i];
    if (const auto overlay = state.overlays.find(i); overlay != state.overlays.end()) {
      apply_overlay(backend, overlay->second);
    }
    normalise_kind(backend);
  }
  // The state was taken by value, so its staged list is moved out as the result.
  return std::move(state.staged);
}

}  // namespace vorn::core::load
