// The `coder` submodule: prompt building from a workspace and the
// classification of a model's emission.

#include "vorn-coder/src/python_module.hpp"

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "vorn-coder/src/emission.hpp"
#include "vorn-coder/src/prompt.hpp"

namespace vorn::coder {
namespace {

// Coder failures are raised as CoderError with their display text as the one argument.
struct PyCoderError {
  // Carries no data; new_submodule, add_exception and raise_as below all take it as their type
  // argument.
  static constexpr const char* name = "_vorn_agent.PyCoderError";
};

// ----- Emission -----

std::string emission_kind(const Emission& emission) { return std::string(emission.kind()); }

bool emission_is_whole_files(const Emission& emission) { return emission.is_whole_files(); }
bool emission_is_unified_diff(const Emission& emission) { return emission.is_unified_diff(); }
bool emission_is_prose(const Emission& emission) { return emission.is_prose(); }

// The pairs are copied into a new StrDict, so the result does not refer into the Emission; any
// other shape gives nullopt.
std::optional<py::StrDict> emission_as_whole_files(const Emission& emission) {
  if (const FileMap* files = emission.as_whole_files()) return py::StrDict{{files->begin(), files->end()}};
  return std::nullopt;
}

// Copies the payload because the pointer refers into the Emission; a null pointer, meaning another
// shape, gives nullopt.
std::optional<std::string> copy_of(const std::string* text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}
std::optional<std::string> emission_as_unified_diff(const Emission& emission) {
  return copy_of(emission.as_unified_diff());
}
std::optional<std::string> emission_as_prose(const Emission& emission) { return copy_of(emission.as_prose()); }

// The last line needs no null check, because an Emission holds exactly one of three alternatives
// and one that is neither whole files nor a diff is prose. The counts are std::string sizes, that
// is, bytes.
std::string emission_repr(const Emission& emission) {
  if (const FileMap* files = emission.as_whole_files()) return fmt::format("Emission.whole_files({} files)", files->size());
  if (const std::string* diff = emission.as_unified_diff()) {
    return fmt::format("Emission.unified_diff({} chars)", diff->size());
  }
  return fmt::format("Emission.prose({} chars)", emission.as_prose()->size());
}

// Binds Emission as a Python class; describe registers its doc, the kind getter, the six query
// methods and repr.
struct EmissionClass {
  using Native = Emission;
  static constexpr const char* name = "vorn_agent._vorn_agent.coder.Emission";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<EmissionClass>& c) {
    c.doc(
        "Classified emission shape returned by [`normalize_emission`].\n\n"
        "`kind` is one of \"whole_files\", \"unified_diff\" or \"prose\" and tells the shapes apart; the "
        "payload comes from `as_whole_files()` (a `dict` of `str` to `str`, or `None`), `as_unified_diff()` "
        "(`str` or `None`) or `as_prose()` (`str` or `None`).");
    // kind is registered as a getter, while the is_ and as_ entries are registered as methods.
    c.getter<&emission_kind>("kind", "One of \"whole_files\", \"unified_diff\" or \"prose\".");
    c.method<&emission_is_whole_files>("is_whole_files");
    c.method<&emission_is_unified_diff>("is_unified_diff");
    c.method<&emission_is_prose>("is_prose");
    c.method<&emission_as_whole_files>("as_whole_files");
    c.method<&emission_as_unified_diff>("as_unified_diff");
    c.method<&emission_as_prose>("as_prose");
    c.repr<&emission_repr>();
  }
};

// ----- CoderPrompt -----

std::string prompt_repr(const CoderPrompt& prompt) {
  // Reports byte sizes and the number of included files, not their contents.
  return fmt::format("CoderPrompt(system={} chars, user={} chars, included={})", prompt.system.size(),
                     prompt.user.size(), prompt.included_files.size());
}

// Binds CoderPrompt with its three fields exposed as members.
struct CoderPromptClass {
  using Native = CoderPrompt;
  static constexpr const char* name = "vorn_agent._vorn_agent.coder.CoderPrompt";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<CoderPromptClass>& c) {
    c.doc("Built prompt: `system` + `user` strings ready for inference, plus\nthe list of files actually injected.");
    c.member<&CoderPrompt::system>("system");
    c.member<&CoderPrompt::user>("user");
    c.member<&CoderPrompt::included_files>("included_files");
    c.repr<&prompt_repr>();
  }
};

// ----- functions -----

py::New<EmissionClass> py_normalize_emission(std::string_view raw) { return {normalize_emission(raw)}; }

// The workspace path is passed as its bytes; a failed build goes through raise_as with the
// CoderError value.
py::Result<py::New<CoderPromptClass>> py_build_prompt(py::FsPath workspace, std::string_view task) {
  auto prompt = build_prompt(workspace.bytes, task);
  if (!prompt) return py::raise_as<PyCoderError>(prompt.error());
  return py::New<CoderPromptClass>{std::move(*prompt)};
}

// Same error path as py_build_prompt; the list keeps the scan's order.
py::Result<std::vector<std::string>> py_scan_workspace_for_files(py::FsPath workspace, std::string_view task) {
  auto files = scan_workspace_for_files(workspace.bytes, task);
  if (!files) return py::raise_as<PyCoderError>(files.error());
  return std::move(*files);
}

py::New<EmissionClass> py_whole_files_emission(py::StrDict files) {
  FileMap map;
  // If entries held the same path twice, the later pair would win.
  for (auto& [path, contents] : files.entries) map.insert_or_assign(std::move(path), std::move(contents));
  return {whole_files_emission(std::move(map))};
}

}  // namespace
}  // namespace vorn::coder

namespace vorn::py_modules {

// Builds the coder submodule step by step: classes, functions, the CoderError exception, then two
// constants. The first failing step returns its error, and the submodule is attached to top only
// after all of them succeed.
py::Status add_coder_submodule(PyObject* top) {
  using namespace vorn::coder;
  auto module = py::new_submodule<PyCoderError>("coder");
  if (!module) return std::unexpected(std::move(module.error()));
  // m is a raw pointer taken from module and is used only while module is still held here, before
  // attach_submodule takes it.
  PyObject* m = module->get();
  if (auto added = py::add_classes<EmissionClass, CoderPromptClass>(*module); !added) return added;
  auto added = py::add_functions(*module, {
    py::function<&py_normalize_emission>("normalize_emission", {"raw"},
                                         "Parse a raw model reply into an [`Emission`]."),
    py::function<&py_build_prompt>("build_prompt", {"workspace", "task"},
                                   "Build a coder prompt for `task` against `workspace`: scan for the relevant\n"
                                   "files and inject their contents under `FILE:` / `END-FILE` markers."),
    py::function<&py_scan_workspace_for_files>(
        "scan_workspace_for_files", {"workspace", "task"},
        "Scan `workspace` for files relevant to `task`; returns relative path strings."),
    py::function<&py_whole_files_emission>(
        "whole_files_emission", {"files"},
        "Build a whole-files [`Emission`] from a path-to-contents dict, to check how\n"
        "such an emission is applied."),
  });
  if (!added) return added;
  added = py::add_exception<PyCoderError>(m, "CoderError");
  if (!added) return added;
  // Widened to unsigned long long for the conversion, so Python sees the integer 32000.
  auto cap = py::to_python(static_cast<unsigned long long>(kDefaultContextCapChars));
  if (!cap) return std::unexpected(std::move(cap.error()));
  added = py::add(m, "DEFAULT_CONTEXT_CAP_CHARS", std::move(*cap));
  if (!added) return added;
  // Python receives the same system prompt text that build_prompt puts into CoderPrompt.system.
  auto system_prompt = py::to_python(kWholeFileSystemPrompt);
  if (!system_prompt) return std::unexpected(std::move(system_prompt.error()));
  added = py::add(m, "WHOLE_FILE_SYSTEM_PROMPT", std::move(*system_prompt));
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
