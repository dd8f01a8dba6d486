// The `tools` and `mcp` submodules: argument conversion around the workspace
// tools and the registry of Python method handlers.

#include "vorn-tools/src/python_module.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/python/path.hpp"
#include "platform/python/binding.hpp"
#include "platform/python/import.hpp"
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

}  // namespace vorn::py

namespace vorn::py_modules {
namespace {

using py::Result;

// ----- tools -----

// Tool failures are raised as ToolsError with their message as the one argument.
struct PyToolsError {
  static constexpr const char* name = "_vorn_agent.PyToolsError";
};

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
    c.member<&tools::Hit::path>("path", "");
    c.member<&tools::Hit::line_number>("line_number", "");
    c.member<&tools::Hit::line>("line", "");
    c.repr<&hit_repr>();
  }
};

Result<std::string> read(ToolsPath path) {
  auto text = tools::read_text_file_capped(path.bytes);
  if (!text) return py::raise_as<PyToolsError>(text.error());
  return std::move(*text);
}

// Applies `diff` under `root` with the applier chosen now.
Result<py::None> apply_under(const std::string& root, std::string_view diff) {
  if (auto applied = tools::select_patch_applier().apply(root, diff); !applied) {
    return py::raise_as<PyToolsError>(applied.error());
  }
  return py::None{};
}

Result<py::None> edit(ToolsPath path, std::string_view patch) {
  // The diff's own headers name the files, relative to the directory of
  // `path`; a path without a parent directory applies them under ".".
  const auto parent = tools::parent_path(path.bytes);
  const std::string root = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  return apply_under(root, patch);
}

Result<std::vector<py::New<HitClass>>> search(std::string_view pattern, ToolsPath root) {
  auto hits = tools::search_workspace(pattern, root.bytes);
  if (!hits) return py::raise_as<PyToolsError>(hits.error());
  std::vector<py::New<HitClass>> rows;
  rows.reserve(hits->size());
  for (tools::Hit& hit : *hits) rows.push_back({std::move(hit)});
  return rows;
}

Result<py::None> apply_patch(std::string_view diff, ToolsPath root) { return apply_under(root.bytes, diff); }

Result<std::vector<std::string>> apply_whole_files(ToolsPath workspace, py::StrDict files) {
  auto written = tools::apply_whole_files(workspace.bytes, files.entries);
  if (!written) return py::raise_as<PyToolsError>(written.error());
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
  return py::Error(PyExc_RuntimeError, fmt::format("lock poisoned: {}", tools::PoisonedLock::display()));
}

// json.dumps, which encodes the handlers' results. Looked up as the first
// server is made, by the thread that sets it up, so that handle, called on
// any thread, never imports (import.hpp says why).
py::OnceCell<py::Ref> json_dumps_cell;

Result<PyObject*> json_dumps() {
  auto dumps = json_dumps_cell.try_get_or_init([] { return py::module_attribute("json", "dumps"); });
  if (!dumps) return std::unexpected(std::move(dumps.error()));
  return (*dumps)->get();
}

Result<McpServerValue> mcp_new() {
  if (!json_dumps_cell.filled()) [[unlikely]] {
    if (auto dumps = json_dumps(); !dumps) return std::unexpected(std::move(dumps.error()));
  }
  return McpServerValue{std::make_unique<tools::MethodRegistry<py::Ref>>()};
}

Result<py::None> mcp_register(const McpServerValue& server, std::string_view method, py::Object callback) {
  // A replaced handler is released when `replaced` goes, after the registry's
  // mutex is free: releasing it may run Python code that uses the server.
  auto replaced = server.handlers->insert(method, py::Ref::borrow(callback.object));
  if (!replaced) return std::unexpected(poisoned_lock());
  return py::None{};
}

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
  auto dumps = json_dumps();
  if (!dumps) return std::unexpected(std::move(dumps.error()));
  py::Ref encoded = py::Ref::steal(PyObject_CallOneArg(*dumps, result.get()));
  if (!encoded) return py::fail_fetched();
  if (!PyUnicode_Check(encoded.get())) return std::unexpected(py::not_an_instance(encoded.get(), "str"));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(encoded.get(), &size);
  if (text == nullptr) return py::fail_fetched();
  py::Ref copy = py::Ref::steal(PyUnicode_FromStringAndSize(text, size));
  if (!copy) return py::fail_fetched();
  return copy;
}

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
    c.constructor<&mcp_new>(
        {},
        "Python-friendly handler registry: maps JSON-RPC method names to\n"
        "sync Python callables. Each callable receives the `params` value\n"
        "as a JSON string and must return a JSON-serializable Python value\n"
        "(we round-trip via `json.dumps` to keep the bridge minimal).\n"
        "\n"
        "This surface is deliberately small: the native MCP server's stdio\n"
        "loop owns the asynchronous dispatch path. Python consumers use this\n"
        "type to describe what a handler set looks like, which is useful for\n"
        "tests and for MCP shims that proxy to a Python-side implementation.");
    c.method<&mcp_register>(
        "register", {"method", "callback"},
        "Register a Python callable for `method`. The callable receives\n"
        "`(params: str)` (JSON-encoded) and must return a value that\n"
        "`json.dumps` accepts.");
    c.method<&mcp_handle>(
        "handle", {"method", "params_json"},
        "Lookup-and-call: synchronously dispatch one request through a\n"
        "registered Python callback and return its JSON-encoded result.\n"
        "Returns `None` if no handler is registered.");
    c.method<&mcp_registered_methods>("registered_methods", {}, "Names of registered methods.");
    c.repr<&mcp_repr>();
  }
};

std::string_view default_tool_definitions() { return tools::kDefaultToolDefinitions; }

}  // namespace

py::Status add_tools_module(PyObject* top) {
  auto module = py::new_submodule<PyToolsError>("tools");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_classes<HitClass>(*module); !added) return added;
  auto added = py::add_functions(*module, {
    py::function<&read>("read", {"path"}, "Read a UTF-8 file from disk with size + encoding validation."),
    py::function<&edit>("edit", {"path", "patch"}, "Apply a single-file unified diff to `path`."),
    py::function<&search>("search", {"pattern", "root"},
                          "Regex-search every text file under `root`. Returns the list of\n"
                          "hits (capped at the internal `MAX_HITS` limit)."),
    py::function<&apply_patch>("apply_patch", {"diff", "root"}, "Apply a multi-file unified diff under `root`."),
    py::function<&apply_whole_files>("apply_whole_files", {"workspace", "files"},
                                     "Atomically write a set of `(relative_path -> contents)` pairs into\n"
                                     "`workspace`. Returns the list of relative paths written."),
  });
  if (!added) return added;
  added = py::add_exception<PyToolsError>(module->get(), "ToolsError");
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

py::Status add_mcp_module(PyObject* top) {
  auto module = py::new_submodule<py::RuntimeError>("mcp");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_classes<McpServerClass>(*module); !added) return added;
  auto added = py::add_functions(*module, {
    py::function<&default_tool_definitions>("default_tool_definitions", {},
                                            "Static definitions of the four built-in tools (`code_read`,\n"
                                            "`code_edit`, `code_search`, `goal_run`), so Python callers can list\n"
                                            "the canonical tool schema."),
  });
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
