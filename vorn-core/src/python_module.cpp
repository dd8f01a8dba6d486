// The `core` submodule: its assembly, the Tier class and the VornError
// exception type.

#include "vorn-core/src/python_module.hpp"

#include <array>
#include <string>
#include <tuple>

#include "platform/python/binding.hpp"
#include "vorn-core/src/python_classes.hpp"
#include "vorn-core/src/python_types.hpp"

namespace vorn::py_modules {
namespace {

using core::Tier;
using py::Result;

// The cast assumes self is a Tier instance. The slots receive only such objects, and the other
// operand in tier_richcompare is type-checked first.
Tier tier_of(PyObject* self) { return reinterpret_cast<py::Instance<Tier>*>(self)->value(); }

// A text with lone surrogates is no label either: it fails like any other.
Result<Tier> tier_parse(py::LenientText s) {
  auto tier = core::parse_tier(s.view());
  // The parser's error text becomes the VornError message unchanged.
  if (!tier) return py::fail(py::exception_object<PyVornError>(), std::move(tier.error()));
  return *tier;
}

// Built from the same name that tier_type uses for the class attribute, so the repr names an
// attribute that exists on the class.
std::string tier_repr(const Tier& tier) { return "Tier." + std::string(core::tier_name(tier)); }

PyObject* tier_str(PyObject* self) {
  return py::guarded([&] { return py::IntoPy<std::string_view>::convert(core::tier_label(tier_of(self))); },
                     static_cast<PyObject*>(nullptr), &py::exception_object<PyVornError>);
}

// int(tier) gives the tier number, the same number that tier_object uses to pick its cell.
PyObject* tier_int(PyObject* self) {
  return py::guarded([&] { return py::IntoPy<int>::convert(core::tier_number(tier_of(self))); },
                     static_cast<PyObject*>(nullptr), &py::exception_object<PyVornError>);
}

// == and != compare numbers: another tier's, or what the other operand gives
// as a signed 64-bit integer. Everything else is NotImplemented, so ordering
// raises TypeError and a failed conversion falls back to identity.
PyObject* tier_richcompare(PyObject* self, PyObject* other, int op) {
  return py::guarded(
      [&]() -> Result<PyObject*> {
        // For <, <=, > and >=, both sides return NotImplemented, so Python raises TypeError.
        if (op != Py_EQ && op != Py_NE) return Py_NewRef(Py_NotImplemented);
        auto type = tier_type();
        if (!type) return std::unexpected(std::move(type.error()));
        long long theirs = 0;
        if (PyObject_TypeCheck(other, *type)) {
          theirs = core::tier_number(tier_of(other));
        } else {
          // A result of -1 is a failure only when an exception is set. Example: a tier numbered 2
          // compared with 2 is equal; compared with "2", the conversion fails, so NotImplemented
          // falls back to identity and == gives False.
          theirs = PyLong_AsLongLong(other);
          if (theirs == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return Py_NewRef(Py_NotImplemented);
          }
        }
        const bool equal = core::tier_number(tier_of(self)) == theirs;
        // != is worked out here from the same number, not by negating Python's ==.
        return py::IntoPy<bool>::convert(op == Py_EQ ? equal : !equal);
      },
      static_cast<PyObject*>(nullptr), &py::exception_object<PyVornError>);
}

// describe registers no constructor; the only instances are the four shared objects that
// tier_object allocates.
struct TierClass {
  using Native = Tier;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.Tier";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<TierClass>& c) {
    c.doc("Tier label routed by [`PyRouter`]. Wraps the native `Tier` enum.");
    c.class_method<&tier_parse>(
        "parse", {"s"},
        "Parse a canonical UPPER-CASE label back into a tier. Mirrors the\n"
        "UPPER-CASE naming that `case.toml` uses.");
    c.repr<&tier_repr>();
    c.slot(Py_tp_str, reinterpret_cast<void*>(&tier_str));
    c.slot(Py_nb_int, reinterpret_cast<void*>(&tier_int));
    // A comparison without a hash leaves instances unhashable.
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&tier_richcompare));
  }
};

}  // namespace

// One cell per tier, indexed by tier number, so every tier number must be below 4. After the first
// call, the fast path returns the cached object without touching the type.
Result<py::Ref> tier_object(Tier tier) {
  static std::array<py::OnceCell<py::Ref>, 4> cells;
  py::OnceCell<py::Ref>& cell = cells[static_cast<std::size_t>(core::tier_number(tier))];
  if (cell.filled()) [[likely]] return cell.value();
  // Read before the cell is filled: an initialiser fills no other cell.
  auto type = py::type_object<TierClass>();
  if (!type) return std::unexpected(std::move(type.error()));
  auto object = cell.try_get_or_init([&]() -> Result<py::Ref> {
    // Allocates an instance of the Tier class holding this tier; the new reference is stolen into
    // the cell.
    auto made = py::allocate<TierClass>(*type, Tier(tier));
    if (!made) return std::unexpected(std::move(made.error()));
    return py::Ref::steal(*made);
  });
  if (!object) return std::unexpected(std::move(object.error()));
  return **object;
}

// Makes the four shared objects first, then in the cell initialiser sets each one on the type as a
// class attribute named by tier_name. The cell then holds a reference to the type itself.
Result<PyTypeObject*> tier_type() {
  static py::OnceCell<py::Ref> cell;
  if (cell.filled()) [[likely]] return reinterpret_cast<PyTypeObject*>(cell.value().get());
  // The type and its shared instances come from cells of their own, filled
  // first: an initialiser fills no other cell.
  std::array<py::Ref, std::tuple_size_v<decltype(core::kAllTiers)>> shared;
  for (std::size_t i = 0; i < shared.size(); ++i) {
    auto made = tier_object(core::kAllTiers[i]);
    if (!made) return std::unexpected(std::move(made.error()));
    shared[i] = std::move(*made);
  }
  auto type = cell.try_get_or_init([&]() -> Result<py::Ref> {
    auto type = py::type_object<TierClass>();  // filled by tier_object
    if (!type) return std::unexpected(std::move(type.error()));
    auto* object = reinterpret_cast<PyObject*>(*type);
    for (std::size_t i = 0; i < shared.size(); ++i) {
      const std::string attribute(core::tier_name(core::kAllTiers[i]));
      // A failed setattr fails the whole initialiser; attributes already set stay on the type.
      if (PyObject_SetAttrString(object, attribute.c_str(), shared[i].get()) < 0) return py::fail_fetched();
    }
    return py::Ref::borrow(object);
  });
  if (!type) return std::unexpected(std::move(type.error()));
  return reinterpret_cast<PyTypeObject*>((*type)->get());
}

// Builds in order: the submodule, Tier, the seven classes from python_classes.hpp, then VornError.
// It returns at the first failure, and the submodule is attached to top only when every step has
// succeeded.
py::Status add_core_module(PyObject* top) {
  auto module = py::new_submodule<PyVornError>("core");
  if (!module) return std::unexpected(std::move(module.error()));
  auto tier = tier_type();
  if (!tier) return std::unexpected(std::move(tier.error()));
  if (auto added = py::add(module->get(), "Tier", py::Ref::borrow(reinterpret_cast<PyObject*>(*tier))); !added) {
    return added;
  }
  auto added = py::add_classes<ClassificationClass, RouterClass, ModelIdClass, SessionIdClass, BackendConfigClass,
                               ProviderConfigClass, ConfigClass>(*module);
  if (!added) return added;
  // This added shadows the outer one within the if only.
  if (auto added = py::add_exception<PyVornError>(module->get(), "VornError"); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules

namespace vorn::py {

// PyObject_TypeCheck also accepts subclasses of Tier, and the value is read straight from the
// instance.
Result<core::Tier> FromPy<core::Tier>::extract(PyObject* object) {
  auto type = py_modules::tier_type();
  if (!type) return std::unexpected(std::move(type.error()));
  if (!PyObject_TypeCheck(object, *type)) return std::unexpected(not_an_instance(object, "Tier"));
  return reinterpret_cast<Instance<core::Tier>*>(object)->value();
}

Result<PyObject*> IntoPy<core::Tier>::convert(core::Tier tier) {
  auto object = py_modules::tier_object(tier);
  if (!object) return std::unexpected(std::move(object.error()));
  // release hands the reference to the caller, which then owns one reference to the shared object.
  return object->release();
}

}  // namespace vorn::py
