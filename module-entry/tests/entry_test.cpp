/*
 * Runs execute on fresh module objects and checks each outcome: the standard builders attach their
 * submodules in order, a builder that fails or throws stops the step with its Python exception
 * set, a panic raises the type the package names, a subinterpreter is refused before anything
 * runs, and an argument that is not a module is refused. Small builders attach empty submodules,
 * fail, throw, or bump the shared counter calls_after_failure. Each test that uses that counter
 * resets it first. After each failing call, take_exception reads the pending exception and clears
 * it.
 */
#include "module-entry/src/entry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/python/guard.hpp"
#include "platform/python/module.hpp"

namespace vorn::entry {
namespace {

// The current exception's type and text, cleared.
std::pair<PyObject*, std::string> take_exception() {
  // Fetching clears the error indicator, so the next call starts with no exception pending.
  py::Error error = py::Error::fetch();
  return {error.type(), error.display()};
}

std::vector<std::string> all_of(PyObject* module) {
  std::vector<std::string> names;
  // A module without __all__ gives an empty list, and the AttributeError is cleared so it cannot
  // leak into later checks.
  py::Ref all = py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    return names;
  }
  // The unchecked list macros are used here, so __all__ must be a list of str.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) names.emplace_back(PyUnicode_AsUTF8(PyList_GET_ITEM(all.get(), i)));
  return names;
}

// A plain module with the real module's name and no __all__; the tests expect each attached
// submodule to be added to __all__.
py::Ref fresh_module() { return py::Ref::steal(PyModule_New("_vorn_agent")); }

// Counts calls of count_call. Placed after a failing builder it must stay 0, which shows that
// execute stopped at the first failure.
int calls_after_failure = 0;

// Attaches a new plain module `name` with an empty __all__ to `top`.
py::Status attach_empty(PyObject* top, const char* name) {
  auto module = py::new_module(name);
  if (!module) return std::unexpected(std::move(module.error()));
  py::Ref all = py::Ref::steal(PyList_New(0));
  // An error from creating the list or setting the attribute becomes a Status built from the
  // pending exception.
  if (!all || PyObject_SetAttrString(module->get(), "__all__", all.get()) < 0) return py::fail_fetched();
  return py::attach_submodule(top, std::move(*module));
}
py::Status attach_first(PyObject* top) { return attach_empty(top, "first"); }
py::Status attach_second(PyObject* top) { return attach_empty(top, "second"); }
py::Status fail_with_value_error(PyObject*) { return py::fail(PyExc_ValueError, "builder four failed"); }
py::Status count_call(PyObject*) {
  ++calls_after_failure;
  return {};
}
// Throws a C++ exception instead of returning a failed Status; the guard in execute turns it into
// the panic exception.
py::Status throw_from_builder(PyObject*) { throw std::runtime_error("builder broke an invariant"); }

// Nine builders give ten names because the first attaches both frame and harness; each name must
// lead to a real module whose name is that short name.
TEST(ModuleEntry, StandardBuildersAttachTheTenSubmodulesInOrder) {
  py::Ref module = fresh_module();
  ASSERT_EQ(execute(module.get(), standard_builders()), 0);
  const std::vector<std::string> expected = {"frame", "harness", "core", "data", "tools",
                                             "inference", "coder", "eval", "acp_worker", "mcp"};
  EXPECT_EQ(all_of(module.get()), expected);
  for (const auto& name : expected) {
    py::Ref sub = py::Ref::steal(PyObject_GetAttrString(module.get(), name.c_str()));
    // ASSERT stops at the first missing name, since the next line would read through a null.
    ASSERT_TRUE(sub && PyModule_Check(sub.get())) << name;
    EXPECT_STREQ(PyModule_GetName(sub.get()), name.c_str());
  }
}

TEST(ModuleEntry, AFailingBuilderStopsTheStepWithItsExceptionSet) {
  calls_after_failure = 0;
  const Builder builders[] = {&attach_first, &attach_second, &fail_with_value_error, &count_call};
  py::Ref module = fresh_module();
  EXPECT_EQ(execute(module.get(), builders), -1);
  auto [type, text] = take_exception();
  EXPECT_EQ(type, PyExc_ValueError);
  EXPECT_EQ(text, "builder four failed");
  EXPECT_EQ(calls_after_failure, 0);
  // What was attached before the failure stays attached.
  EXPECT_EQ(all_of(module.get()), (std::vector<std::string>{"first", "second"}));
}

TEST(ModuleEntry, AnExceptionEscapingABuilderBecomesThePanicException) {
  const Builder builders[] = {&throw_from_builder, &count_call};
  calls_after_failure = 0;
  py::Ref module = fresh_module();
  EXPECT_EQ(execute(module.get(), builders), -1);
  auto [type, text] = take_exception();
  EXPECT_EQ(type, py::panic_exception_type());
  EXPECT_EQ(text, "builder broke an invariant");
  // The panic type derives from BaseException but not from Exception, so an `except Exception`
  // clause does not catch it.
  EXPECT_TRUE(PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), reinterpret_cast<PyTypeObject*>(PyExc_BaseException)));
  EXPECT_FALSE(PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), reinterpret_cast<PyTypeObject*>(PyExc_Exception)));
  EXPECT_EQ(calls_after_failure, 0);
}

// Imported as part of its package, the module sets the panic exception there,
// so the type a panic raises can be named (and found again by pickle) as
// vorn_agent.PanicException.
TEST(ModuleEntry, APanicRaisesTheTypeThePackageNames) {
  py::Ref package = py::Ref::steal(PyModule_New("vorn_agent"));
  ASSERT_TRUE(package);
  // Putting the package in sys.modules is what makes the panic exception get published there. It
  // is removed right after the failing call, so later tests see no package.
  ASSERT_EQ(PyDict_SetItemString(PyImport_GetModuleDict(), "vorn_agent", package.get()), 0);
  const Builder builders[] = {&throw_from_builder};
  py::Ref module = fresh_module();
  EXPECT_EQ(execute(module.get(), builders), -1);
  auto [type, text] = take_exception();
  ASSERT_EQ(PyDict_DelItemString(PyImport_GetModuleDict(), "vorn_agent"), 0);
  py::Ref named = py::Ref::steal(PyObject_GetAttrString(package.get(), "PanicException"));
  ASSERT_TRUE(named) << take_exception().second;
  EXPECT_EQ(type, named.get());
  EXPECT_EQ(text, "builder broke an invariant");
  py::Ref module_name = py::Ref::steal(PyObject_GetAttrString(named.get(), "__module__"));
  py::Ref qualname = py::Ref::steal(PyObject_GetAttrString(named.get(), "__qualname__"));
  ASSERT_TRUE(module_name && qualname);
  EXPECT_STREQ(PyUnicode_AsUTF8(module_name.get()), "vorn_agent");
  EXPECT_STREQ(PyUnicode_AsUTF8(qualname.get()), "PanicException");
}

// In a subinterpreter the step refuses before anything of the module runs:
// no builder, and not the call scope either, whose first entry drops the
// references that threads without the lock queued, objects of the main
// interpreter.
TEST(ModuleEntry, RefusesASubinterpreterBeforeAnythingRuns) {
  py::Ref queued = py::Ref::steal(PyList_New(0));
  ASSERT_TRUE(queued);
  // The count with only queued's own reference; the extra INCREF below is the one release_later
  // must give back.
  const Py_ssize_t held = Py_REFCNT(queued.get());
  Py_INCREF(queued.get());
  // A thread without the interpreter lock can only queue the release; a main-interpreter call
  // scope drains the queue later.
  std::thread([object = queued.get()] { py::release_later(object); }).join();

  calls_after_failure = 0;
  PyThreadState* main_thread = PyThreadState_Get();
  PyThreadState* sub = Py_NewInterpreter();
  ASSERT_NE(sub, nullptr);
  py::Ref module = fresh_module();
  const Builder builders[] = {&count_call};
  const int status = execute(module.get(), builders);
  auto [type, text] = take_exception();
  // The module belongs to the subinterpreter, so it is released before that interpreter ends.
  module = py::Ref();
  Py_EndInterpreter(sub);
  // Py_EndInterpreter leaves no current thread state, so the main one is restored before any
  // further Python call.
  PyThreadState_Swap(main_thread);

  EXPECT_EQ(status, -1);
  EXPECT_EQ(type, PyExc_ImportError);
  EXPECT_EQ(text,
            "vorn_agent._vorn_agent runs only in the main interpreter, not in a subinterpreter: "
            "its state (the async runtime and its threads, its types) belongs to the whole process");
  EXPECT_EQ(calls_after_failure, 0);
  EXPECT_EQ(Py_REFCNT(queued.get()), held + 1);
  // The main interpreter's next call drops it.
  { py::CallScope scope; }
  EXPECT_EQ(Py_REFCNT(queued.get()), held);
}

TEST(ModuleEntry, RefusesWhatIsNotAModule) {
  struct Case {
    PyObject* argument;
    PyObject* pending;
    PyObject* type;
    const char* text;
  };
  py::Ref number = py::Ref::steal(PyLong_FromLong(5));
  // A null module with no exception pending gets SystemError from fetch. With one pending, that
  // exception passes through. A non-module gets a TypeError naming its type.
  const Case cases[] = {
      {nullptr, nullptr, PyExc_SystemError, "attempted to fetch exception but none was set"},
      {nullptr, PyExc_KeyError, PyExc_KeyError, "'pending'"},
      {number.get(), nullptr, PyExc_TypeError, "'int' object is not an instance of 'module'"},
      {Py_None, nullptr, PyExc_TypeError, "'None' is not an instance of 'module'"},
  };
  for (const Case& c : cases) {
    // The pending exception stands for a failed module creation that left its error set.
    if (c.pending != nullptr) PyErr_SetString(c.pending, "pending");
    EXPECT_EQ(execute(c.argument, standard_builders()), -1);
    auto [type, text] = take_exception();
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace vorn::entry
