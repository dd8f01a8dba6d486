// The `tools` and `mcp` submodules: argument conversion around the workspace
// tools and the registry of Python method handlers.

#include "vorn-tools/src/python_module.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/python/path.hpp"
#include "platform/python/binding.hpp"
#include "platform/text/quote.hpp"
#include "vorn-tools/src/confine.hpp"
#include "vorn-tools/src/method_registry.hpp"
#include "vorn-tools/src/patch.hpp"
#include "vorn-tools/src/paths.hpp"
#include "vorn-tools/src/search.hpp"
#include "vorn-tools/src/tool_definitions.hpp"

namespace vorn::py_modules {
namespace {

// A path argument of the tools: the system would read a path only up to a
// NUL byte, so such a path is refused before it can name another file.
struct ToolsPath {
  std::string bytes;
};

// The `files` argument: a dict of relative paths to contents, in its order.
struct TextFiles {
  std::vector<std::pair<std::string, std::string>> entries;
};

}  // namespace
}  // namespace vorn::py_modules

namespace vorn::py {

template <>
struct FromPy<py_modules::ToolsPath> {
  static Result<py_modules::ToolsPath> extract(PyObject* object) {
    auto path = FromPy<FsTextPath>::extract(object);
    if (!path) return std::unexpected(std::move(path.error()));
    if (path->bytes.find('\0') != std::string::npos) return fail(PyExc_ValueError, "embedded null byte");
    return py_modules::ToolsPath{std::move(path->bytes)};
  }
};

template <>
struct FromPy<py_modules::TextFiles> {
  static Result<py_modules::TextFiles> extract(PyObject* object) {
    if (!PyDict_Check(object)) return std::unexpected(not_an_instance(object, "dict"));
    py_modules::TextFiles files;
    files.entries.reserve(static_cast<std::size_t>(PyDict_Size(object)));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
      auto path = FromPy<std::string_view>::extract(key);
      if (!path) return std::unexpected(std::move(path.error()));
      auto contents = FromPy<std::string_view>::extract(value);
      if (!contents) return std::unexpected(std::move(contents.error()));
      files.entries.emplace_back(std::string(*path), std::string(*contents));
    }
    return files;
  }
};

}  // namespace vorn::py

namespace vorn::py_modules {
namespace {

using py::Param;
using py::Result;
using py::Signature;

// ----- tools -----

PyObject* tools_error_type() {
  static py::OnceCell<py::Ref> cell;
  return py::exception_type(cell, "_vorn_agent.PyToolsError", PyExc_Exception);
}

std::unexpected<py::Error> raise_tools_error(tools::ToolError error) {
  return std::unexpected(py::Error(tools_error_type(), std::move(error.message)));
}

std::string_view hit_path(const tools::Hit& hit) { return hit.path; }
std::uint64_t hit_line_number(const tools::Hit& hit) { return hit.line_number; }
std::string_view hit_line(const tools::Hit& hit) { return hit.line; }
std::string hit_repr(const tools::Hit& hit) {
  return fmt::format("Hit(path='{}', line_number={}, line='{}')", hit.path, hit.line_number,
                     text::escape_ascii(hit.line));
}

struct HitClass {
  using Native = tools::Hit;
  static constexpr const char* name = "vorn_agent._vorn_agent.tools.Hit";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<HitClass>& c) {
    c.doc("One search result row.");
    c.getter<&hit_path>("path", "");
    c.getter<&hit_line_number>("line_number", "");
    c.getter<&hit_line>("line", "");
    c.repr<&hit_repr>();
  }
};

constexpr Param read_params[] = {{"path"}};
constexpr Signature read_sig{nullptr, "read", read_params};
Result<std::string> read(ToolsPath path) {
  auto text = tools::read_text_file_capped(path.bytes);
  if (!text) return raise_tools_error(std::move(text.error()));
  return std::move(*text);
}

// Applies `diff` under `root` with the applier chosen now.
Result<py::None> apply_under(const std::string& root, std::string_view diff) {
  if (auto applied = tools::select_patch_applier().apply(root, diff); !applied) {
    return raise_tools_error(std::move(applied.error()));
  }
  return py::None{};
}

constexpr Param edit_params[] = {{"path"}, {"patch"}};
constexpr Signature edit_sig{nullptr, "edit", edit_params};
Result<py::None> edit(ToolsPath path, std::string_view patch) {
  // The diff's own headers name the files, relative to the directory of
  // `path`; a path without a parent directory applies them under ".".
  const auto parent = tools::parent_path(path.bytes);
  const std::string root = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  return apply_under(root, patch);
}

constexpr Param search_params[] = {{"pattern"}, {"root"}};
constexpr Signature search_sig{nullptr, "search", search_params};
Result<std::vector<py::New<HitClass>>> search(std::string_view pattern, ToolsPath root) {
  auto hits = tools::search_workspace(pattern, root.bytes);
  if (!hits) return raise_tools_error(std::move(hits.error()));
  std::vector<py::New<HitClass>> rows;
  rows.reserve(hits->size());
  for (tools::Hit& hit : *hits) rows.push_back({std::move(hit)});
  return rows;
}

constexpr Param apply_patch_params[] = {{"diff"}, {"root"}};
constexpr Signature apply_patch_sig{nullptr, "apply_patch", apply_patch_params};
Result<py::None> apply_patch(std::string_view diff, ToolsPath root) { return apply_under(root.bytes, diff); }

constexpr Param apply_whole_files_params[] = {{"workspace"}, {"files"}};
constexpr Signature apply_whole_files_sig{nullptr, "apply_whole_files", apply_whole_files_params};
Result<std::vector<std::string>> apply_whole_files(ToolsPath workspace, TextFiles files) {
  auto written = tools::apply_whole_files(workspace.bytes, files.entries);
  if (!written) return raise_tools_error(std::move(written.error()));
  return std::move(*written);
}

// ----- mcp -----

struct McpServerValue {
  // Behind a pointer: the registry's mutex cannot move, the Python object's value must.
  std::unique_ptr<tools::MethodRegistry<py::Ref>> handlers;

  // Handlers often close over their own server; reporting them lets the
  // collector free such cycles.
  int traverse(visitproc visit, void* arg) const {
    return handlers->try_visit([&](const py::Ref& handler) {
      Py_VISIT(handler.get());
      return 0;
    });
  }
  void clear() {
    // Released when `taken` goes, after the registry's mutex is free.
    std::vector<py::Ref> taken = handlers->take_all();
  }
};

py::Error poisoned_lock() {
  return py::Error(PyExc_RuntimeError, fmt::format("lock poisoned: {}", tools::PoisonedLock::message));
}

constexpr Signature mcp_new_sig{"McpServer", "__new__", {}};
Result<McpServerValue> mcp_new() { return McpServerValue{std::make_unique<tools::MethodRegistry<py::Ref>>()}; }

constexpr Param register_params[] = {{"method"}, {"callback"}};
constexpr Signature register_sig{"McpServer", "register", register_params};
Result<py::None> mcp_register(const McpServerValue& server, std::string_view method, py::Object callback) {
  // A replaced handler is released when `replaced` goes, after the registry's
  // mutex is free: releasing it may run Python code that uses the server.
  auto replaced = server.handlers->insert(method, py::Ref::borrow(callback.object));
  if (!replaced) return std::unexpected(poisoned_lock());
  return py::None{};
}

constexpr Param handle_params[] = {{"method"}, {"params_json"}};
constexpr Signature handle_sig{"McpServer", "handle", handle_params};
Result<py::Ref> mcp_handle(const McpServerValue& server, std::string_view method, std::string_view params_json) {
  auto found = server.handlers->find(method);
  if (!found) return std::unexpected(poisoned_lock());
  if (!*found) return py::Ref::borrow(Py_None);
  // The registry's mutex is free again: the handler may use the same server.
  const py::Ref handler = std::move(**found);
  py::Ref params = py::Ref::steal(
      PyUnicode_FromStringAndSize(params_json.data(), static_cast<Py_ssize_t>(params_json.size())));
  if (!params) return py::fail_fetched();
  py::Ref result = py::Ref::steal(PyObject_CallOneArg(handler.get(), params.get()));
  if (!result) return py::fail_fetched();
  py::Ref json = py::Ref::steal(PyImport_ImportModule("json"));
  if (!json) return py::fail_fetched();
  py::Ref dumps = py::Ref::steal(PyObject_GetAttrString(json.get(), "dumps"));
  if (!dumps) return py::fail_fetched();
  py::Ref encoded = py::Ref::steal(PyObject_CallOneArg(dumps.get(), result.get()));
  if (!encoded) return py::fail_fetched();
  if (!PyUnicode_Check(encoded.get())) return std::unexpected(py::not_an_instance(encoded.get(), "str"));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(encoded.get(), &size);
  if (text == nullptr) return py::fail_fetched();
  py::Ref copy = py::Ref::steal(PyUnicode_FromStringAndSize(text, size));
  if (!copy) return py::fail_fetched();
  return copy;
}

constexpr Signature registered_methods_sig{"McpServer", "registered_methods", {}};
Result<std::vector<std::string>> mcp_registered_methods(const McpServerValue& server) {
  auto names = server.handlers->methods();
  if (!names) return std::unexpected(poisoned_lock());
  return std::move(*names);
}

Result<std::string> mcp_repr(const McpServerValue& server) {
  auto count = server.handlers->size();
  if (!count) return std::unexpected(poisoned_lock());
  return fmt::format("McpServer(methods={})", *count);
}

struct McpServerClass {
  using Native = McpServerValue;
  static constexpr const char* name = "vorn_agent._vorn_agent.mcp.McpServer";
  // Handlers call back into their own server, so calls never hold a borrow;
  // the registry guards itself.
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<McpServerClass>& c) {
    c.constructor<mcp_new_sig, &mcp_new>(
        "Python-friendly handler registry: maps JSON-RPC method names to\n"
        "sync Python callables. Each callable receives the `params` value\n"
        "as a JSON string and must return a JSON-serializable Python value\n"
        "(we round-trip via `json.dumps` to keep the bridge minimal).\n"
        "\n"
        "This surface is deliberately small: the native MCP server's stdio\n"
        "loop owns the asynchronous dispatch path. Python consumers use this\n"
        "type to describe what a handler set looks like, which is useful for\n"
        "tests and for MCP shims that proxy to a Python-side implementation.");
    c.method<register_sig, &mcp_register>(
        "Register a Python callable for `method`. The callable receives\n"
        "`(params: str)` (JSON-encoded) and must return a value that\n"
        "`json.dumps` accepts.");
    c.method<handle_sig, &mcp_handle>(
        "Lookup-and-call: synchronously dispatch one request through a\n"
        "registered Python callback and return its JSON-encoded result.\n"
        "Returns `None` if no handler is registered.");
    c.method<registered_methods_sig, &mcp_registered_methods>("Names of registered methods.");
    c.repr<&mcp_repr>();
  }
};

constexpr Signature default_tool_definitions_sig{nullptr, "default_tool_definitions", {}};
std::string_view default_tool_definitions() { return tools::kDefaultToolDefinitions; }

}  // namespace

py::Status add_tools_module(PyObject* top) {
  auto module = py::new_module("tools");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_class<HitClass>(module->get()); !added) return added;
  PyMethodDef* functions[] = {
      &py::function_def<read_sig, &read>("Read a UTF-8 file from disk with size + encoding validation."),
      &py::function_def<edit_sig, &edit>("Apply a single-file unified diff to `path`."),
      &py::function_def<search_sig, &search>(
          "Regex-search every text file under `root`. Returns the list of\n"
          "hits (capped at the internal `MAX_HITS` limit)."),
      &py::function_def<apply_patch_sig, &apply_patch>("Apply a multi-file unified diff under `root`."),
      &py::function_def<apply_whole_files_sig, &apply_whole_files>(
          "Atomically write a set of `(relative_path -> contents)` pairs into\n"
          "`workspace`. Returns the list of relative paths written."),
  };
  for (PyMethodDef* def : functions) {
    if (auto added = py::add_function(module->get(), *def); !added) return added;
  }
  if (auto added = py::add(module->get(), "ToolsError", py::Ref::borrow(tools_error_type())); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

py::Status add_mcp_module(PyObject* top) {
  auto module = py::new_module("mcp");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_class<McpServerClass>(module->get()); !added) return added;
  PyMethodDef& definitions = py::function_def<default_tool_definitions_sig, &default_tool_definitions>(
      "Static definitions of the four built-in tools (`code_read`,\n"
      "`code_edit`, `code_search`, `goal_run`), so Python callers can list\n"
      "the canonical tool schema.");
  if (auto added = py::add_function(module->get(), definitions); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
