// The `coder` submodule: prompt building from a workspace and the
// classification of a model's emission.

#include "vorn-coder/src/python_module.hpp"

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "vorn-coder/src/emission.hpp"
#include "vorn-coder/src/prompt.hpp"

namespace vorn::coder {
namespace {

using py::Param;
using py::Signature;

// A str-to-str dict, read from or built into a Python dict in key order.
struct FileDict {
  FileMap files;
};

}  // namespace
}  // namespace vorn::coder

namespace vorn::py {

template <>
struct FromPy<coder::FileDict> {
  // A dict (or subclass) whose keys and values are all str. Duplicates cannot
  // occur; the first item that is not a str ends the conversion.
  static Result<coder::FileDict> extract(PyObject* object) {
    if (!PyDict_Check(object)) return std::unexpected(not_an_instance(object, "dict"));
    coder::FileDict dict;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
      Ref held_key = Ref::borrow(key);  // a str subclass's hooks cannot free them under us
      Ref held_value = Ref::borrow(value);
      auto path = FromPy<std::string>::extract(key);
      if (!path) return std::unexpected(std::move(path.error()));
      auto contents = FromPy<std::string>::extract(value);
      if (!contents) return std::unexpected(std::move(contents.error()));
      dict.files.insert_or_assign(std::move(*path), std::move(*contents));
    }
    return dict;
  }
};

template <>
struct IntoPy<coder::FileDict> {
  static Result<PyObject*> convert(const coder::FileDict& dict) {
    Ref out = Ref::steal(PyDict_New());
    if (!out) return fail_fetched();
    for (const auto& [path, contents] : dict.files) {
      auto key = to_python(path);
      if (!key) return std::unexpected(std::move(key.error()));
      auto value = to_python(contents);
      if (!value) return std::unexpected(std::move(value.error()));
      if (PyDict_SetItem(out.get(), key->get(), value->get()) < 0) return fail_fetched();
    }
    return out.release();
  }
};

}  // namespace vorn::py

namespace vorn::coder {
namespace {

PyObject* coder_error_type() {
  static py::OnceCell<py::Ref> cell;
  return py::exception_type(cell, "_vorn_agent.PyCoderError", PyExc_Exception);
}

std::unexpected<py::Error> raise_coder_error(const CoderError& error) {
  return py::fail(coder_error_type(), error.display());
}

// ----- Emission -----

std::string emission_kind(const Emission& emission) { return std::string(emission.kind()); }

constexpr Signature is_whole_files_sig{"Emission", "is_whole_files", {}};
bool emission_is_whole_files(const Emission& emission) { return emission.is_whole_files(); }
constexpr Signature is_unified_diff_sig{"Emission", "is_unified_diff", {}};
bool emission_is_unified_diff(const Emission& emission) { return emission.is_unified_diff(); }
constexpr Signature is_prose_sig{"Emission", "is_prose", {}};
bool emission_is_prose(const Emission& emission) { return emission.is_prose(); }

constexpr Signature as_whole_files_sig{"Emission", "as_whole_files", {}};
std::optional<FileDict> emission_as_whole_files(const Emission& emission) {
  if (const FileMap* files = emission.as_whole_files()) return FileDict{*files};
  return std::nullopt;
}

std::optional<std::string> copy_of(const std::string* text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}
constexpr Signature as_unified_diff_sig{"Emission", "as_unified_diff", {}};
std::optional<std::string> emission_as_unified_diff(const Emission& emission) {
  return copy_of(emission.as_unified_diff());
}
constexpr Signature as_prose_sig{"Emission", "as_prose", {}};
std::optional<std::string> emission_as_prose(const Emission& emission) { return copy_of(emission.as_prose()); }

std::string emission_repr(const Emission& emission) {
  if (const FileMap* files = emission.as_whole_files()) return fmt::format("Emission.whole_files({} files)", files->size());
  if (const std::string* diff = emission.as_unified_diff()) {
    return fmt::format("Emission.unified_diff({} chars)", diff->size());
  }
  return fmt::format("Emission.prose({} chars)", emission.as_prose()->size());
}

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
    c.getter<&emission_kind>("kind", "One of \"whole_files\", \"unified_diff\" or \"prose\".");
    c.method<is_whole_files_sig, &emission_is_whole_files>("");
    c.method<is_unified_diff_sig, &emission_is_unified_diff>("");
    c.method<is_prose_sig, &emission_is_prose>("");
    c.method<as_whole_files_sig, &emission_as_whole_files>("");
    c.method<as_unified_diff_sig, &emission_as_unified_diff>("");
    c.method<as_prose_sig, &emission_as_prose>("");
    c.repr<&emission_repr>();
  }
};

// ----- CoderPrompt -----

std::string prompt_system(const CoderPrompt& prompt) { return prompt.system; }
std::string prompt_user(const CoderPrompt& prompt) { return prompt.user; }
std::vector<std::string> prompt_included_files(const CoderPrompt& prompt) { return prompt.included_files; }
std::string prompt_repr(const CoderPrompt& prompt) {
  return fmt::format("CoderPrompt(system={} chars, user={} chars, included={})", prompt.system.size(),
                     prompt.user.size(), prompt.included_files.size());
}

struct CoderPromptClass {
  using Native = CoderPrompt;
  static constexpr const char* name = "vorn_agent._vorn_agent.coder.CoderPrompt";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<CoderPromptClass>& c) {
    c.doc("Built prompt: `system` + `user` strings ready for inference, plus\nthe list of files actually injected.");
    c.getter<&prompt_system>("system");
    c.getter<&prompt_user>("user");
    c.getter<&prompt_included_files>("included_files");
    c.repr<&prompt_repr>();
  }
};

// ----- functions -----

constexpr Param normalize_params[] = {{"raw"}};
constexpr Signature normalize_sig{nullptr, "normalize_emission", normalize_params};
py::New<EmissionClass> py_normalize_emission(std::string_view raw) { return {normalize_emission(raw)}; }

constexpr Param workspace_task_params[] = {{"workspace"}, {"task"}};
constexpr Signature build_prompt_sig{nullptr, "build_prompt", workspace_task_params};
py::Result<py::New<CoderPromptClass>> py_build_prompt(py::FsPath workspace, std::string_view task) {
  auto prompt = build_prompt(workspace.bytes, task);
  if (!prompt) return raise_coder_error(prompt.error());
  return py::New<CoderPromptClass>{std::move(*prompt)};
}

constexpr Signature scan_sig{nullptr, "scan_workspace_for_files", workspace_task_params};
py::Result<std::vector<std::string>> py_scan_workspace_for_files(py::FsPath workspace, std::string_view task) {
  auto files = scan_workspace_for_files(workspace.bytes, task);
  if (!files) return raise_coder_error(files.error());
  return std::move(*files);
}

constexpr Param whole_files_params[] = {{"files"}};
constexpr Signature whole_files_sig{nullptr, "whole_files_emission", whole_files_params};
py::New<EmissionClass> py_whole_files_emission(FileDict files) { return {whole_files_emission(std::move(files.files))}; }

}  // namespace
}  // namespace vorn::coder

namespace vorn::py_modules {

py::Status add_coder_submodule(PyObject* top) {
  using namespace vorn::coder;
  auto module = py::new_module("coder");
  if (!module) return std::unexpected(std::move(module.error()));
  PyObject* m = module->get();
  if (auto added = py::add_class<EmissionClass>(m); !added) return added;
  if (auto added = py::add_class<CoderPromptClass>(m); !added) return added;
  PyMethodDef* functions[] = {
      &py::function_def<normalize_sig, &py_normalize_emission>("Parse a raw model reply into an [`Emission`]."),
      &py::function_def<build_prompt_sig, &py_build_prompt>(
          "Build a coder prompt for `task` against `workspace`: scan for the relevant\n"
          "files and inject their contents under `FILE:` / `END-FILE` markers."),
      &py::function_def<scan_sig, &py_scan_workspace_for_files>(
          "Scan `workspace` for files relevant to `task`; returns relative path strings."),
      &py::function_def<whole_files_sig, &py_whole_files_emission>(
          "Build a whole-files [`Emission`] from a path-to-contents dict, to check how\n"
          "such an emission is applied."),
  };
  for (PyMethodDef* def : functions) {
    if (auto added = py::add_function(m, *def); !added) return added;
  }
  if (auto added = py::add(m, "CoderError", py::Ref::borrow(coder_error_type())); !added) return added;
  auto cap = py::to_python(static_cast<unsigned long long>(kDefaultContextCapChars));
  if (!cap) return std::unexpected(std::move(cap.error()));
  if (auto added = py::add(m, "DEFAULT_CONTEXT_CAP_CHARS", std::move(*cap)); !added) return added;
  auto system_prompt = py::to_python(kWholeFileSystemPrompt);
  if (!system_prompt) return std::unexpected(std::move(system_prompt.error()));
  if (auto added = py::add(m, "WHOLE_FILE_SYSTEM_PROMPT", std::move(*system_prompt)); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
