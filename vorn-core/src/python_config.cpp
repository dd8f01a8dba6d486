// The `core` classes BackendConfig, ProviderConfig and Config. Every getter
// hands out new objects, so changing what it returned never changes the owner.

#include "platform/python/binding.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/load/resolve.hpp"
#include "vorn-core/src/python_classes.hpp"
#include "vorn-core/src/python_types.hpp"

namespace vorn::py_modules {
namespace {

using core::config::BackendConfig;
using core::config::Config;
using core::config::ProviderConfig;
using py::Result;

// Cannot fail. The model text is always stored as present, so an empty argument is kept as an
// empty model, which backend_model reads back as "".
Result<BackendConfig> backend_new(std::string name, std::string endpoint, std::string model,
                                  std::vector<core::Tier> tiers) {
  BackendConfig backend;
  backend.name = std::move(name);
  backend.endpoint = std::move(endpoint);
  backend.model = std::move(model);
  backend.tiers = std::move(tiers);
  return backend;
}

std::string backend_name(const BackendConfig& b) { return b.name; }
std::string backend_endpoint(const BackendConfig& b) { return b.endpoint; }
// A blank or absent model reads as the empty text, never None.
std::string backend_model(const BackendConfig& b) {
  // A model that is not blank is returned untrimmed, so " m " comes back with its spaces.
  return b.model && !text::trim(*b.model).empty() ? *b.model : std::string();
}
std::vector<core::Tier> backend_tiers(const BackendConfig& b) { return b.tiers; }

// A None env_pass is stored as an empty list, so the getter returns [] and never None. A None
// model stays None, unlike BackendConfig's model.
Result<ProviderConfig> provider_new(std::string name, std::string command, std::vector<core::Tier> tiers,
                                    std::optional<std::vector<std::string>> env_pass,
                                    std::optional<std::string> model) {
  ProviderConfig provider;
  provider.name = std::move(name);
  provider.command = std::move(command);
  provider.tiers = std::move(tiers);
  provider.env_pass = std::move(env_pass).value_or(std::vector<std::string>{});
  provider.model = std::move(model);
  return provider;
}

std::string provider_name(const ProviderConfig& p) { return p.name; }
std::string provider_command(const ProviderConfig& p) { return p.command; }
std::optional<std::string> provider_model(const ProviderConfig& p) { return p.model; }
std::vector<std::string> provider_env_pass(const ProviderConfig& p) { return p.env_pass; }
std::vector<core::Tier> provider_tiers(const ProviderConfig& p) { return p.tiers; }

// Writes each warning as one line to sys.stderr. A missing stderr drops them;
// a failing write is ignored and the next one tried. A line may quote a path
// that is not UTF-8: its undecodable bytes are replaced, as in the texts of
// VornError, rather than the line lost.
void write_warnings(const core::load::WarningSink& warnings) {
  // An empty sink returns before sys.stderr is looked up.
  if (warnings.empty()) return;
  // PySys_GetObject gives a borrowed reference and may return NULL without setting an exception.
  py::Ref stderr_object = py::Ref::borrow(PySys_GetObject("stderr"));
  if (!stderr_object || stderr_object.get() == Py_None) return;
  for (const core::load::ConfigWarning& warning : warnings) {
    const std::string line = core::load::warning_line(warning) + "\n";
    py::Ref text =
        py::Ref::steal(PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
    // When decoding fails, no write is attempted and written stays empty, so the pending error is
    // cleared below.
    py::Ref written = text ? py::Ref::steal(PyObject_CallMethod(stderr_object.get(), "write", "O", text.get()))
                           : py::Ref();
    // Clears any pending exception, so neither the next write nor the caller sees one left behind.
    if (!written) PyErr_Clear();
  }
}

// Writes the warnings of a road before its result is looked at.
Result<py::New<ConfigClass>> finish_road(std::expected<Config, core::VornError> config,
                                         const core::load::WarningSink& warnings) {
  // Warnings are written before the result is checked, so they show even when the load then raises
  // VornError.
  write_warnings(warnings);
  if (!config) return py::raise_as<PyVornError>(config.error());
  return py::New<ConfigClass>{std::move(*config)};
}

Result<Config> config_new() { return core::load::default_config(); }

Result<py::New<ConfigClass>> config_load(py::FsTextPath path) {
  core::load::WarningSink warnings;
  // The path is passed as its file-system bytes, so names that are not valid UTF-8 still reach the
  // loader.
  auto config = core::load::load_config_file(path.bytes, warnings);
  return finish_road(std::move(config), warnings);
}

Result<py::New<ConfigClass>> config_resolve() {
  core::load::WarningSink warnings;
  auto config = core::load::resolve_config(warnings);
  return finish_road(std::move(config), warnings);
}

// Each entry is copied into a new Python object, so changing a returned backend leaves c as it
// was.
std::vector<py::New<BackendConfigClass>> config_backends(const Config& c) {
  std::vector<py::New<BackendConfigClass>> out;
  out.reserve(c.backends.size());
  for (const BackendConfig& backend : c.backends) out.push_back({backend});
  return out;
}
std::vector<py::New<ProviderConfigClass>> config_providers(const Config& c) {
  std::vector<py::New<ProviderConfigClass>> out;
  out.reserve(c.providers.size());
  for (const ProviderConfig& provider : c.providers) out.push_back({provider});
  return out;
}
std::vector<core::Tier> config_default_tier_order(const Config& c) { return c.default_tier_order; }

}  // namespace

void BackendConfigClass::describe(py::ClassBuilder<BackendConfigClass>& c) {
  // All four arguments are required, in this order.
  c.constructor<&backend_new>({"name", "endpoint", "model", "tiers"}, "One inference backend entry.");
  c.getter<&backend_name>("name");
  c.getter<&backend_endpoint>("endpoint");
  c.getter<&backend_model>("model");
  c.getter<&backend_tiers>("tiers");
}

void ProviderConfigClass::describe(py::ClassBuilder<ProviderConfigClass>& c) {
  // env_pass and model may be omitted and default to None, which provider_new turns into [] and an
  // absent model.
  c.constructor<&provider_new>({"name", "command", "tiers", {"env_pass", "None"}, {"model", "None"}},
                               "One subprocess provider-plugin entry.");
  c.getter<&provider_name>("name");
  c.getter<&provider_command>("command");
  c.getter<&provider_model>("model");
  c.getter<&provider_env_pass>("env_pass");
  c.getter<&provider_tiers>("tiers");
}

void ConfigClass::describe(py::ClassBuilder<ConfigClass>& c) {
  c.constructor<&config_new>({}, "Top-level vorn-agent configuration.");
  c.class_method<&config_load>("load", {"path"}, "Load configuration from an explicit TOML file.");
  c.class_method<&config_resolve>(
      "resolve", {},
      "Resolve configuration via the usual search order:\n"
      "`$VORN_CONFIG`, `./vorn.toml`, `~/.vorn/config.toml`,\n"
      "`/etc/vorn/config.toml`. Falls back to defaults if none exist.");
  c.getter<&config_backends>("backends");
  c.getter<&config_providers>("providers");
  // Returns a copy of the order as a list of the shared Tier objects.
  c.getter<&config_default_tier_order>("default_tier_order");
}

}  // namespace vorn::py_modules
