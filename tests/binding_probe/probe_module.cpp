// A small extension module that exercises every conversion, text and calling
// rule of the binding layer, so the layer can be tested apart from the
// submodules that use it.

#include <charconv>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/python/binding.hpp"

namespace probe {

// A value given as the text "start:end".
struct Span {
  // Parsing keeps the two bounds exactly as written; nothing requires start to be at most end.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

}  // namespace probe

// Lets a Span argument arrive as Python text: parse splits at the first colon and reads each side
// as an unsigned decimal, or fails with ValueError.
template <>
struct vorn::py::FromText<probe::Span> {
  static Result<probe::Span> parse(std::string_view text) {
    probe::Span span;
    const auto colon = text.find(':');
    // Succeeds only when from_chars consumed every character of a non-empty piece, so "3x:4", ":4"
    // and "3:" fail; a number past uint64_t sets an error code and fails too.
    const auto number = [](std::string_view digits, std::uint64_t& out) {
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
    };
    // Everything after the first colon is the end part, so "1:2:3" hands "2:3" to from_chars and
    // fails on the leftover. For "10:25", start is 10 and end is 25.
    if (colon == std::string_view::npos || !number(text.substr(0, colon), span.start) ||
        !number(text.substr(colon + 1), span.end)) {
      // The message quotes the whole text, not just the piece that failed.
      return fail(PyExc_ValueError, fmt::format("not a span: {}", text));
    }
    return span;
  }
};

namespace probe {

using namespace vorn;
using py::Result;

// parents holds copies of the parent events' bodies, not the parent objects.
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

// One field of every kind an attribute can hand out.
struct RecordValue {
  std::string text;
  std::uint64_t number = 0;
  std::int32_t offset = 0;
  bool flag = false;
  double ratio = 0;
  std::optional<std::string> maybe_text;
  std::vector<std::string> texts;
  std::vector<std::optional<std::uint64_t>> gaps;
  SealedValue sealed;
  std::optional<SealedValue> maybe_sealed;
  std::vector<SealedValue> sealed_list;
};

// Declared ahead because the functions below name these class types before the classes are
// defined.
struct EventClass;
struct CounterClass;
struct SealedClass;
struct RecordClass;

// The module's own exception type.
struct PyProbeError {
  static constexpr const char* name = "_vorn_agent.PyProbeError";
};

// Failures of the kind the engines return: one with a member display(), one
// with a free display() beside it.
struct MemberFailure {
  std::string text;
  std::string display() const { return text; }
};
struct FreeFailure {
  // A string_view does not own its text: in fail_as_probe_error it views the message argument and
  // lives only as long as that argument.
  std::string_view text;
};
std::string_view display(const FreeFailure& failure) { return failure.text; }

// ----- module functions -----

Result<std::string> root(std::string_view kind, py::Bytes material, std::uint64_t seq) {
  // Joins the kind, the byte count of material and seq with colons. For example, ("a", b"xyz", 5)
  // gives "a:3:5".
  return fmt::format("{}:{}:{}", kind, material.data.size(), seq);
}

std::string root_id(std::string_view root) { return std::string(root); }

// Each value is printed in decimal, separated by spaces. For example, (1, 2, -3) gives "1 2 -3".
std::string widths(std::uint16_t small, std::uint32_t medium, std::int64_t signed_value) {
  return fmt::format("{} {} {}", small, medium, signed_value);
}

std::string pair(std::string_view first, std::optional<std::string_view> second) {
  return fmt::format("{}|{}", first, second.value_or("<none>"));
}

// When the argument is omitted, the result is "{}", the same text as the default registered in
// build.
std::string configure(py::Omittable<std::string_view> config_json) {
  return std::string(config_json.value.value_or("{}"));
}

// Joins with "+": ["a", "b"] gives "a+b", and an empty list gives the empty text.
std::string join(std::vector<std::string> items) { return fmt::format("{}", fmt::join(items, "+")); }

// The ratio is printed with fmt's shortest round-trip form. For example, (true, 0.5) gives ["yes",
// "0.5"].
std::vector<std::string> flag(bool flag, double ratio) { return {flag ? "yes" : "no", fmt::format("{}", ratio)}; }

// Throws instead of returning a failed Result, so the exception escapes the function body into the
// binding layer.
Result<py::None> panic() { throw std::runtime_error("invariant broken on purpose"); }

// Memory running out, as an allocation sized by a caller's argument would.
Result<py::None> exhaust() { throw std::bad_alloc(); }

// Room for `size` bytes: a size past what a string can hold is the standard
// library's std::length_error.
Result<py::None> reserve(std::uint64_t size) {
  // A size within max_size that memory cannot supply throws std::bad_alloc instead; on success the
  // string is dropped at return.
  std::string room;
  room.reserve(size);
  return py::None{};
}

Result<py::None> fail_with(std::string_view message) {
  // The ValueError's text comes from MemberFailure's member display(), which returns the message.
  return py::raise_as<py::ValueError>(MemberFailure{std::string(message)});
}

Result<py::None> fail_as_probe_error(std::string_view message) {
  // FreeFailure has no member display(), so the free display() declared beside it supplies the
  // text.
  return py::raise_as<PyProbeError>(FreeFailure{message});
}

// The body only echoes its argument; what sets it apart is its registration in build with
// py::CausePolicy::inherit_cause.
std::string inherit(std::string_view content) { return std::string(content); }

// Values read from text: after every argument's type check, or by the member
// once its own check is done.
std::string span_width(Span span, std::uint64_t scale) { return std::to_string((span.end - span.start) * scale); }

// Taking the span as Later defers its parse until read(). The word is checked first, so ("stop",
// "bad") raises the word's ValueError, not the span's.
Result<std::string> span_after(std::string_view word, py::Later<Span> span) {
  if (word != "go") return py::fail(PyExc_ValueError, "the word is checked first");
  auto read = span.read();
  // A failed read is passed on unchanged, so the caller sees the span's own ValueError.
  if (!read) return std::unexpected(std::move(read.error()));
  return fmt::format("{}-{}", read->start, read->end);
}

std::string span_or_whole(py::Omittable<Span> span) {
  // The fallback Span{0, 1} matches the registered default "0:1", so an omitted span gives "0-1".
  const Span read = span.value.value_or(Span{0, 1});
  return fmt::format("{}-{}", read.start, read.end);
}

// Declared here and defined after CounterClass, whose Held type it takes.
unsigned long long read_counter(py::Held<CounterClass> counter);

py::New<SealedClass> make_sealed();

py::New<RecordClass> make_record(bool filled);

// The dict back with its items in the order they were read.
py::StrDict echo_dict(py::StrDict dict) { return dict; }

// Returns the type object made for PyProbeError, for comparing against raised exceptions.
py::Ref error_type() { return py::Ref::borrow(py::exception_object<PyProbeError>()); }

py::Ref panic_type() { return py::Ref::borrow(vorn::py::panic_exception_type()); }

// The same work as a plain METH_FASTCALL function, for the call-cost benchmark.
PyObject* plain_three(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // Takes the same three arguments as three, checked by hand against the raw argument vector.
  if (nargs != 3) {
    PyErr_SetString(PyExc_TypeError, "plain_three takes 3 arguments");
    return nullptr;
  }
  Py_ssize_t size = 0;
  if (!PyUnicode_Check(args[0]) || PyUnicode_AsUTF8AndSize(args[0], &size) == nullptr) return nullptr;
  if (!PyBytes_Check(args[1])) return nullptr;
  unsigned long long seq = PyLong_AsUnsignedLongLong(args[2]);
  // Minus one together with a pending error is how CPython marks failure, which keeps a genuine
  // ULLONG_MAX argument apart from an error.
  if (seq == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}
PyObject* plain_noargs(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(1); }
// The all-null entry at the end is the sentinel that the loop in build stops on.
PyMethodDef plain_defs[] = {
    {"plain_three", py::as_cfunction(&plain_three), METH_FASTCALL, nullptr},
    {"plain_noargs", &plain_noargs, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The binding-layer counterpart of plain_three: the parameters are unnamed and unused, and it
// returns None.
py::None three(std::string_view, py::Bytes, std::uint64_t) { return {}; }

// ----- Event: immutable, no module of its own -----

Result<EventValue> event_new(std::string_view body_json,
                             std::optional<std::vector<py::Held<EventClass>>> parent_events);

Result<py::New<EventClass>> event_from_json(std::string_view raw_json,
                                            std::optional<std::vector<py::Held<EventClass>>> parent_events);

std::string event_body(const EventValue& event) { return event.body; }

std::vector<std::string> event_parents(const EventValue& event) { return event.parents; }

struct EventClass {
  using Native = EventValue;
  static constexpr const char* name = "builtins.Event";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<EventClass>& c) {
    c.constructor<&event_new>({"body_json", {"parent_events", "None"}},
                              "Structural admission does not grant host authority or verify payload bytes.");
    // Runs the same path as the constructor and wraps the value as a new Event object.
    c.static_method<&event_from_json>("from_json", {"raw_json", {"parent_events", "None"}});
    c.method<&event_body>("body");
    c.method<&event_parents>("parents");
  }
};

Result<EventValue> event_new(std::string_view body_json,
                             std::optional<std::vector<py::Held<EventClass>>> parent_events) {
  // parents starts empty; each given parent adds its body text, in list order.
  EventValue value{std::string(body_json), {}};
  if (parent_events) {
    for (const auto& parent : *parent_events) value.parents.push_back(parent.value().body);
  }
  return value;
}

Result<py::New<EventClass>> event_from_json(std::string_view raw_json,
                                            std::optional<std::vector<py::Held<EventClass>>> parent_events) {
  auto value = event_new(raw_json, std::move(parent_events));
  // A failure from event_new is passed on unchanged.
  if (!value) return std::unexpected(std::move(value.error()));
  return py::New<EventClass>{std::move(*value)};
}

// ----- Counter: mutable, borrow-checked, reports a dotted module -----

Result<CounterValue> counter_new(py::Omittable<unsigned long long> start) {
  // An omitted start gives 0, which matches the registered default "0".
  return CounterValue{start.value.value_or(0)};
}

// Returns the count after adding: a count of 3 incremented by 2 returns 5.
unsigned long long increment(CounterValue& counter, std::uint64_t by) { return counter.count += by; }

unsigned long long value(const CounterValue& counter) { return counter.count; }

void add(CounterValue& counter, std::uint64_t by) { counter.count += by; }

Result<void> reset(CounterValue& counter, std::uint64_t to) {
  // Resets only downwards: from a count of 5, reset(7) raises ValueError and leaves the count at
  // 5, while reset(5) is allowed.
  if (to > counter.count) return py::fail(PyExc_ValueError, "a counter only resets downwards");
  counter.count = to;
  return {};
}

Result<py::Ref> call_back(py::Object callback) {
  // PyObject_CallNoArgs returns a new reference, or null with a Python error set; fail_fetched
  // turns that pending error into the failure.
  py::Ref result = py::Ref::steal(PyObject_CallNoArgs(callback.object));
  if (!result) return py::fail_fetched();
  return result;
}
// The two bodies are identical. They differ only in taking the counter as CounterValue& or as
// const CounterValue& while the callback runs.
Result<py::Ref> while_exclusive(CounterValue&, py::Object callback) { return call_back(callback); }
Result<py::Ref> while_shared(const CounterValue&, py::Object callback) { return call_back(callback); }
// Throws std::bad_alloc from a method rather than from a module function.
unsigned long long exhaust_counter(const CounterValue&) { throw std::bad_alloc(); }

py::New<CounterClass> zero();

std::string describe(std::string_view text) { return fmt::format("counter: {}", text); }

std::string counter_repr(const CounterValue& counter) { return fmt::format("Counter(count={})", counter.count); }

struct CounterClass {
  using Native = CounterValue;
  static constexpr const char* name = "vorn_agent._vorn_agent.probe.Counter";
  // Counter is the only class here with borrow checking on, and the only one with methods that
  // take the value non-const.
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<CounterClass>& c) {
    c.constructor<&counter_new>({{"start", "0"}}, "A counter.");
    c.method<&increment>("increment", {"by"}, "Add `by` and return the new count.");
    c.method<&value>("value");
    // add returns void and reset returns Result<void>; both are registered as chaining methods,
    // whose docstring says the counter comes back.
    c.chaining_method<&add>("add", {"by"}, "Add `by` and return the counter.");
    c.chaining_method<&reset>("reset", {"to"});
    c.method<&while_exclusive>("while_exclusive", {"callback"});
    c.method<&while_shared>("while_shared", {"callback"});
    c.method<&exhaust_counter>("exhaust");
    // zero takes no arguments and returns a new Counter at 0.
    c.class_method<&zero>("zero");
    c.static_method<&probe::describe>("describe", {"text"});
    // Exposes the count field directly, alongside the value() method.
    c.member<&CounterValue::count>("count");
    c.repr<&counter_repr>();
  }
};

py::New<CounterClass> zero() { return {CounterValue{0}}; }
unsigned long long read_counter(py::Held<CounterClass> counter) { return counter.value().count; }

// ----- Sealed: cannot be instantiated from Python -----

struct SealedClass {
  using Native = SealedValue;
  static constexpr const char* name = "vorn_agent._vorn_agent.probe.Sealed";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<SealedClass>& c) {
    // No constructor is registered, unlike Event and Counter.
    c.doc("Made only by `make_sealed`.");
    c.member<&SealedValue::label>("label");
  }
};

py::New<SealedClass> make_sealed() { return {SealedValue{"sealed"}}; }

// ----- Record: attributes read straight from data members -----

std::uint64_t texts_count(const RecordValue& record) { return record.texts.size(); }

struct RecordClass {
  using Native = RecordValue;
  static constexpr const char* name = "vorn_agent._vorn_agent.probe.Record";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<RecordClass>& c) {
    c.doc("Made only by `make_record`.");
    c.member<&RecordValue::text>("text", "The text.");
    c.member<&RecordValue::number>("number", "");
    c.member<&RecordValue::offset>("offset");
    c.member<&RecordValue::flag>("flag");
    c.member<&RecordValue::ratio>("ratio");
    c.member<&RecordValue::maybe_text>("maybe_text");
    c.member<&RecordValue::texts>("texts");
    c.member<&RecordValue::gaps>("gaps");
    // Naming SealedClass makes the field come out as a Sealed object; the same holds for the
    // optional and list fields below.
    c.member<&RecordValue::sealed, SealedClass>("sealed");
    c.member<&RecordValue::maybe_sealed, SealedClass>("maybe_sealed");
    c.member<&RecordValue::sealed_list, SealedClass>("sealed_list");
    // texts_count is computed on each read from texts.size(); it is not stored in the record.
    c.getter<&texts_count>("texts_count", "How many texts.");
  }
};

py::New<RecordClass> make_record(bool filled) {
  // Unfilled, every field keeps its default: empty texts, zeros, false and no optional values.
  if (!filled) return {RecordValue{}};
  // The values follow the field order. text holds a non-ASCII UTF-8 sequence, number is the
  // largest uint64_t, offset is negative, and gaps mixes a value with an empty entry.
  return {RecordValue{"caf\xC3\xA9", 18446744073709551615ULL, -7, true, 0.25, "there", {"a", "b"},
                      {1, std::nullopt}, SealedValue{"one"}, SealedValue{"two"},
                      {SealedValue{"x"}, SealedValue{"y"}}}};
}

// ----- assembly -----

py::Status build(PyObject* object) {
  // The submodule is given the accessor for PyProbeError's exception object alongside the borrowed
  // module.
  const py::Submodule module(py::Ref::borrow(object), &py::exception_object<PyProbeError>);
  // Classes are added before functions, so a class failure returns before any function is
  // registered.
  if (auto added = py::add_classes<EventClass, CounterClass, SealedClass, RecordClass>(module); !added) return added;
  // echo_dict's Python parameter is named "files", not "dict".
  auto added = py::add_functions(
      module, {
                  py::function<&root>("root", {"kind", "material", "seq"},
                                      "Address an operator_prompt, user_action, or harness_event by its bytes."),
                  py::function<&root_id>("root_id", {"root"}, "Derive a structured root CID from a JSON root record."),
                  py::function<&widths>("widths", {"small", "medium", "signed_value"}),
                  py::function<&pair>("pair", {"first", {"second", "None"}}),
                  py::function<&configure>("configure", {{"config_json", "\"{}\""}}),
                  py::function<&join>("join", {"items"}),
                  py::function<&flag>("flag", {"flag", "ratio"}),
                  py::function<&panic>("panic"),
                  py::function<&exhaust>("exhaust"),
                  py::function<&reserve>("reserve", {"size"}),
                  py::function<&fail_with>("fail_with", {"message"}),
                  py::function<&fail_as_probe_error>("fail_as_probe_error", {"message"}),
                  py::function<&inherit>("inherit", {"content"}, "", py::CausePolicy::inherit_cause),
                  py::function<&span_width>("span_width", {"span", "scale"}),
                  py::function<&span_after>("span_after", {"word", "span"}),
                  py::function<&span_or_whole>("span_or_whole", {{"span", "\"0:1\""}}),
                  py::function<&read_counter>("read_counter", {"counter"}),
                  py::function<&make_sealed>("make_sealed"),
                  py::function<&make_record>("make_record", {"filled"}),
                  py::function<&echo_dict>("echo_dict", {"files"}),
                  py::function<&error_type>("error_type"),
                  py::function<&panic_type>("panic_type"),
                  py::function<&three>("three", {"kind", "material", "seq"}),
              });
  if (!added) return added;
  // The raw plain_defs entries bypass the binding layer and are attached directly as module
  // attributes.
  for (PyMethodDef* def = plain_defs; def->ml_name != nullptr; ++def) {
    // Passing the module as self binds each function to this module object.
    py::Ref function = py::Ref::steal(PyCFunction_NewEx(def, object, nullptr));
    // Either a null function or a failed setattr leaves a Python error pending, which fail_fetched
    // picks up.
    if (!function || PyObject_SetAttrString(object, def->ml_name, function.get()) < 0) return py::fail_fetched();
  }
  return {};
}

int exec_probe(PyObject* module) {
  // guarded returns -1 if the body does not yield a value, which signals to the interpreter that
  // module execution failed.
  return py::guarded(
      [&]() -> Result<int> {
        if (auto built = build(module); !built) return std::unexpected(std::move(built.error()));
        return 0;
      },
      -1);
}

// Multi-phase initialisation: the interpreter calls exec_probe on the created module, and that is
// where build runs.
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_probe)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_binding_probe", "", 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace probe

// PyModuleDef_Init returns the definition itself; with multi-phase initialisation the interpreter
// creates the module and then runs the exec slot.
PyMODINIT_FUNC PyInit__binding_probe() { return PyModuleDef_Init(&probe::definition); }
