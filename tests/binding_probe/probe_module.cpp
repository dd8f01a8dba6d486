// A small extension module that exercises every conversion, text and calling
// rule of the binding layer, so the layer can be tested apart from the
// submodules that use it.

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/python/binding.hpp"

namespace probe {

using namespace vorn;
using py::Param;
using py::Result;
using py::Signature;

struct EventValue {
  std::string body;
  std::vector<std::string> parents;
};

struct CounterValue {
  unsigned long long count = 0;
};

struct SealedValue {
  std::string label;
};

struct EventClass;
struct CounterClass;
struct SealedClass;

// ----- module functions -----

constexpr Param root_params[] = {{"kind"}, {"material"}, {"seq"}};
constexpr Signature root_sig{nullptr, "root", root_params};
Result<std::string> root(std::string_view kind, py::Bytes material, std::uint64_t seq) {
  return fmt::format("{}:{}:{}", kind, material.data.size(), seq);
}

constexpr Param root_id_params[] = {{"root"}};
constexpr Signature root_id_sig{nullptr, "root_id", root_id_params};
std::string root_id(std::string_view root) { return std::string(root); }

constexpr Param widths_params[] = {{"small"}, {"medium"}, {"signed_value"}};
constexpr Signature widths_sig{nullptr, "widths", widths_params};
std::string widths(std::uint16_t small, std::uint32_t medium, std::int64_t signed_value) {
  return fmt::format("{} {} {}", small, medium, signed_value);
}

constexpr Param pair_params[] = {{"first"}, {"second", "None"}};
constexpr Signature pair_sig{nullptr, "pair", pair_params};
std::string pair(std::string_view first, std::optional<std::string_view> second) {
  return fmt::format("{}|{}", first, second.value_or("<none>"));
}

constexpr Param config_params[] = {{"config_json", "\"{}\""}};
constexpr Signature config_sig{nullptr, "configure", config_params};
std::string configure(py::Omittable<std::string_view> config_json) {
  return std::string(config_json.value.value_or("{}"));
}

constexpr Param join_params[] = {{"items"}};
constexpr Signature join_sig{nullptr, "join", join_params};
std::string join(std::vector<std::string> items) { return fmt::format("{}", fmt::join(items, "+")); }

constexpr Param flag_params[] = {{"flag"}, {"ratio"}};
constexpr Signature flag_sig{nullptr, "flag", flag_params};
std::vector<std::string> flag(bool flag, double ratio) { return {flag ? "yes" : "no", fmt::format("{}", ratio)}; }

constexpr Signature panic_sig{nullptr, "panic", {}};
Result<py::None> panic() { throw std::runtime_error("invariant broken on purpose"); }

constexpr Param fail_params[] = {{"message"}};
constexpr Signature fail_sig{nullptr, "fail_with", fail_params};
Result<py::None> fail_with(std::string_view message) { return py::fail(PyExc_ValueError, std::string(message)); }

constexpr Param inherit_params[] = {{"content"}};
constexpr Signature inherit_sig{nullptr, "inherit", inherit_params, py::CausePolicy::inherit_cause};
std::string inherit(std::string_view content) { return std::string(content); }

constexpr Param read_counter_params[] = {{"counter"}};
constexpr Signature read_counter_sig{nullptr, "read_counter", read_counter_params};
unsigned long long read_counter(py::Held<CounterClass> counter);

constexpr Signature make_sealed_sig{nullptr, "make_sealed", {}};
py::New<SealedClass> make_sealed();

constexpr Signature error_type_sig{nullptr, "error_type", {}};
py::Ref error_type() {
  static py::OnceCell<py::Ref> cell;
  return py::Ref::borrow(py::exception_type(cell, "_vorn_agent.PyProbeError", PyExc_Exception));
}

constexpr Signature panic_type_sig{nullptr, "panic_type", {}};
py::Ref panic_type() { return py::Ref::borrow(vorn::py::panic_exception_type()); }

// The same work as a plain METH_FASTCALL function, for the call-cost benchmark.
PyObject* plain_three(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_SetString(PyExc_TypeError, "plain_three takes 3 arguments");
    return nullptr;
  }
  Py_ssize_t size = 0;
  if (!PyUnicode_Check(args[0]) || PyUnicode_AsUTF8AndSize(args[0], &size) == nullptr) return nullptr;
  if (!PyBytes_Check(args[1])) return nullptr;
  unsigned long long seq = PyLong_AsUnsignedLongLong(args[2]);
  if (seq == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}
PyObject* plain_noargs(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(1); }
PyMethodDef plain_defs[] = {
    {"plain_three", py::as_cfunction(&plain_three), METH_FASTCALL, nullptr},
    {"plain_noargs", &plain_noargs, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr Param three_params[] = {{"kind"}, {"material"}, {"seq"}};
constexpr Signature three_sig{nullptr, "three", three_params};
py::None three(std::string_view, py::Bytes, std::uint64_t) { return {}; }

// ----- Event: immutable, no module of its own -----

constexpr Param event_new_params[] = {{"body_json"}, {"parent_events", "None"}};
constexpr Signature event_new_sig{"Event", "__new__", event_new_params};
Result<EventValue> event_new(std::string_view body_json,
                             std::optional<std::vector<py::Held<EventClass>>> parent_events);

constexpr Param event_from_json_params[] = {{"raw_json"}, {"parent_events", "None"}};
constexpr Signature event_from_json_sig{"Event", "from_json", event_from_json_params};
Result<py::New<EventClass>> event_from_json(std::string_view raw_json,
                                            std::optional<std::vector<py::Held<EventClass>>> parent_events);

constexpr Signature event_body_sig{"Event", "body", {}};
std::string event_body(const EventValue& event) { return event.body; }

constexpr Signature event_parents_sig{"Event", "parents", {}};
std::vector<std::string> event_parents(const EventValue& event) { return event.parents; }

struct EventClass {
  using Native = EventValue;
  static constexpr const char* name = "builtins.Event";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<EventClass>& c) {
    c.constructor<event_new_sig, &event_new>("Structural admission does not grant host authority or verify payload bytes.");
    c.static_method<event_from_json_sig, &event_from_json>("");
    c.method<event_body_sig, &event_body>("");
    c.method<event_parents_sig, &event_parents>("");
  }
};

Result<EventValue> event_new(std::string_view body_json,
                             std::optional<std::vector<py::Held<EventClass>>> parent_events) {
  EventValue value{std::string(body_json), {}};
  if (parent_events) {
    for (const auto& parent : *parent_events) value.parents.push_back(parent.value().body);
  }
  return value;
}

Result<py::New<EventClass>> event_from_json(std::string_view raw_json,
                                            std::optional<std::vector<py::Held<EventClass>>> parent_events) {
  auto value = event_new(raw_json, std::move(parent_events));
  if (!value) return std::unexpected(std::move(value.error()));
  return py::New<EventClass>{std::move(*value)};
}

// ----- Counter: mutable, borrow-checked, reports a dotted module -----

constexpr Param counter_new_params[] = {{"start", "0"}};
constexpr Signature counter_new_sig{"Counter", "__new__", counter_new_params};
Result<CounterValue> counter_new(py::Omittable<unsigned long long> start) {
  return CounterValue{start.value.value_or(0)};
}

constexpr Param increment_params[] = {{"by"}};
constexpr Signature increment_sig{"Counter", "increment", increment_params};
unsigned long long increment(CounterValue& counter, std::uint64_t by) { return counter.count += by; }

constexpr Signature value_sig{"Counter", "value", {}};
unsigned long long value(const CounterValue& counter) { return counter.count; }

constexpr Param callback_params[] = {{"callback"}};
constexpr Signature while_exclusive_sig{"Counter", "while_exclusive", callback_params};
constexpr Signature while_shared_sig{"Counter", "while_shared", callback_params};

Result<py::Ref> call_back(py::Object callback) {
  py::Ref result = py::Ref::steal(PyObject_CallNoArgs(callback.object));
  if (!result) return py::fail_fetched();
  return result;
}
Result<py::Ref> while_exclusive(CounterValue&, py::Object callback) { return call_back(callback); }
Result<py::Ref> while_shared(const CounterValue&, py::Object callback) { return call_back(callback); }

constexpr Signature zero_sig{"Counter", "zero", {}};
py::New<CounterClass> zero();

constexpr Param describe_params[] = {{"text"}};
constexpr Signature describe_sig{"Counter", "describe", describe_params};
std::string describe(std::string_view text) { return fmt::format("counter: {}", text); }

unsigned long long count(const CounterValue& counter) { return counter.count; }
std::string counter_repr(const CounterValue& counter) { return fmt::format("Counter(count={})", counter.count); }

struct CounterClass {
  using Native = CounterValue;
  static constexpr const char* name = "vorn_agent._vorn_agent.probe.Counter";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<CounterClass>& c) {
    c.constructor<counter_new_sig, &counter_new>("A counter.");
    c.method<increment_sig, &increment>("Add `by` and return the new count.");
    c.method<value_sig, &value>("");
    c.method<while_exclusive_sig, &while_exclusive>("");
    c.method<while_shared_sig, &while_shared>("");
    c.class_method<zero_sig, &zero>("");
    c.static_method<describe_sig, &probe::describe>("");
    c.getter<&count>("count");
    c.repr<&counter_repr>();
  }
};

py::New<CounterClass> zero() { return {CounterValue{0}}; }
unsigned long long read_counter(py::Held<CounterClass> counter) { return counter.value().count; }

// ----- Sealed: cannot be instantiated from Python -----

std::string sealed_label(const SealedValue& sealed) { return sealed.label; }

struct SealedClass {
  using Native = SealedValue;
  static constexpr const char* name = "vorn_agent._vorn_agent.probe.Sealed";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<SealedClass>& c) {
    c.doc("Made only by `make_sealed`.");
    c.getter<&sealed_label>("label");
  }
};

py::New<SealedClass> make_sealed() { return {SealedValue{"sealed"}}; }

// ----- assembly -----

py::Status build(PyObject* module) {
  if (auto added = py::add_class<EventClass>(module); !added) return added;
  if (auto added = py::add_class<CounterClass>(module); !added) return added;
  if (auto added = py::add_class<SealedClass>(module); !added) return added;
  PyMethodDef* functions[] = {
      &py::function_def<root_sig, &root>("Address an operator_prompt, user_action, or harness_event by its bytes."),
      &py::function_def<root_id_sig, &root_id>("Derive a structured root CID from a JSON root record."),
      &py::function_def<widths_sig, &widths>(""),
      &py::function_def<pair_sig, &pair>(""),
      &py::function_def<config_sig, &configure>(""),
      &py::function_def<join_sig, &join>(""),
      &py::function_def<flag_sig, &flag>(""),
      &py::function_def<panic_sig, &panic>(""),
      &py::function_def<fail_sig, &fail_with>(""),
      &py::function_def<inherit_sig, &inherit>(""),
      &py::function_def<read_counter_sig, &read_counter>(""),
      &py::function_def<make_sealed_sig, &make_sealed>(""),
      &py::function_def<error_type_sig, &error_type>(""),
      &py::function_def<panic_type_sig, &panic_type>(""),
      &py::function_def<three_sig, &three>(""),
  };
  for (PyMethodDef* def : functions) {
    if (auto added = py::add_function(module, *def); !added) return added;
  }
  for (PyMethodDef* def = plain_defs; def->ml_name != nullptr; ++def) {
    py::Ref function = py::Ref::steal(PyCFunction_NewEx(def, module, nullptr));
    if (!function || PyObject_SetAttrString(module, def->ml_name, function.get()) < 0) return py::fail_fetched();
  }
  return {};
}

int exec_probe(PyObject* module) {
  return py::guarded(
      [&]() -> Result<int> {
        if (auto built = build(module); !built) return std::unexpected(std::move(built.error()));
        return 0;
      },
      -1);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_probe)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_binding_probe", "", 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace probe

PyMODINIT_FUNC PyInit__binding_probe() { return PyModuleDef_Init(&probe::definition); }
