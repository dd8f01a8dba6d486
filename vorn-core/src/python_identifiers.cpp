// The `core` classes ModelId and SessionId: immutable values that compare by
// value and hash as dictionary keys; ordering is refused.

#include <stdexcept>

#include "platform/python/binding.hpp"
#include "vorn-core/src/python_classes.hpp"
#include "vorn-core/src/python_types.hpp"

namespace vorn::py_modules {
namespace {

using py::Result;

template <class Def>
const typename Def::Native& value_of(PyObject* self) {
  return reinterpret_cast<py::Instance<typename Def::Native>*>(self)->value();
}

// == compares values of the same class (anything else is NotImplemented, so
// the host falls back to identity); != negates the host's ==; ordering is
// NotImplemented.
template <class Def>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) {
  return py::guarded(
      [&]() -> Result<PyObject*> {
        if (op == Py_NE) {
          const int equal = PyObject_RichCompareBool(self, other, Py_EQ);
          if (equal < 0) return py::fail_fetched();
          return py::IntoPy<bool>::convert(equal == 0);
        }
        if (op != Py_EQ) return Py_NewRef(Py_NotImplemented);
        auto type = py::type_object<Def>();
        if (!type) return std::unexpected(std::move(type.error()));
        if (!PyObject_TypeCheck(other, *type)) return Py_NewRef(Py_NotImplemented);
        return py::IntoPy<bool>::convert(value_of<Def>(self) == value_of<Def>(other));
      },
      static_cast<PyObject*>(nullptr), py::ordinary_error_of<Def>());
}

Py_hash_t model_id_hash(PyObject* self) { return core::model_id_hash(value_of<ModelIdClass>(self).id); }
Py_hash_t session_id_hash(PyObject* self) { return core::session_id_hash(value_of<SessionIdClass>(self)); }

PyObject* model_id_str(PyObject* self) {
  return py::guarded([&] { return py::IntoPy<std::string_view>::convert(value_of<ModelIdClass>(self).id); },
                     static_cast<PyObject*>(nullptr), py::ordinary_error_of<ModelIdClass>());
}

PyObject* session_id_str(PyObject* self) {
  return py::guarded([&] { return py::IntoPy<std::string>::convert(core::session_id_text(value_of<SessionIdClass>(self))); },
                     static_cast<PyObject*>(nullptr), py::ordinary_error_of<SessionIdClass>());
}

Result<ModelId> model_id_new(std::string id) { return ModelId{std::move(id)}; }

std::string model_id_as_str(const ModelId& id) { return id.id; }

// The identifier is inserted unchanged: quotes inside it are not escaped.
std::string model_id_repr(const ModelId& id) { return "ModelId('" + id.id + "')"; }

Result<core::SessionId> session_id_new() {
  auto id = core::new_session_id();
  // Without a random source no identifier can be made; the guard raises this
  // as the panic exception.
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

Result<py::New<SessionIdClass>> session_id_parse(std::string_view s) {
  auto id = core::parse_session_id(s);
  if (!id) return py::fail(py::exception_object<PyVornError>(), "invalid session id: " + id.error());
  return py::New<SessionIdClass>{*id};
}

std::string session_id_repr(const core::SessionId& id) { return "SessionId('" + core::session_id_text(id) + "')"; }

}  // namespace

void ModelIdClass::describe(py::ClassBuilder<ModelIdClass>& c) {
  c.constructor<&model_id_new>({"id"}, "Strongly-typed model identifier for audit-trail purposes.");
  c.method<&model_id_as_str>("as_str");
  c.repr<&model_id_repr>();
  c.slot(Py_tp_str, reinterpret_cast<void*>(&model_id_str));
  c.slot(Py_tp_hash, reinterpret_cast<void*>(&model_id_hash));
  c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&value_richcompare<ModelIdClass>));
}

void SessionIdClass::describe(py::ClassBuilder<SessionIdClass>& c) {
  c.constructor<&session_id_new>({}, "Opaque session identifier (UUID v4).");
  c.class_method<&session_id_parse>("parse", {"s"}, "Parse a session id from its hyphenated string representation.");
  c.repr<&session_id_repr>();
  c.slot(Py_tp_str, reinterpret_cast<void*>(&session_id_str));
  c.slot(Py_tp_hash, reinterpret_cast<void*>(&session_id_hash));
  c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&value_richcompare<SessionIdClass>));
}

}  // namespace vorn::py_modules
