#pragma once
// Python classes around native values. A class is described by a definition
// type:
//
//   struct EventClass {
//     using Native = frame::Event;
//     static constexpr const char* name = "builtins.Event";  // module, dot, class name
//     static constexpr bool borrow_checked = false;  // true: methods borrow the value
//     static void describe(py::ClassBuilder<EventClass>& c);  // members, in table order
//   };
//
// The type object is created once per process, on first use. Instances cannot
// be subclassed and have no __dict__ or weak references. With borrow_checked,
// a method taking `const Native&` holds a shared borrow for the call and one
// taking `Native&` an exclusive one; a conflicting call fails at once.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/python/call.hpp"
#include "platform/python/guard.hpp"
#include "platform/python/once.hpp"

namespace vorn::py {

template <class Native>
struct Instance {
  PyObject_HEAD
  std::atomic<std::intptr_t> borrow;  // 0 free, n > 0 shared borrows, -1 exclusive
  alignas(Native) unsigned char storage[sizeof(Native)];

  Native& value() noexcept { return *std::launder(reinterpret_cast<Native*>(storage)); }
};

constexpr std::string_view short_class_name(std::string_view qualified) {
  const auto dot = qualified.rfind('.');
  return dot == std::string_view::npos ? qualified : qualified.substr(dot + 1);
}

template <class Def>
class ClassBuilder;

// A native value that holds Python objects takes part in garbage collection by
// offering `int traverse(visitproc, void*) const` (visit every object it holds)
// and `void clear()` (drop them, breaking cycles).
template <class Native>
concept GarbageCollected = requires(const Native& held, Native& owned, visitproc visit, void* arg) {
  { held.traverse(visit, arg) } -> std::same_as<int>;
  owned.clear();
};

template <class Def>
Result<PyTypeObject*> type_object();

// The type object where its creation failing is a broken invariant (argument
// checks and result conversions outside the submodule builder).
template <class Def>
PyTypeObject* type_object_or_panic() {
  auto type = type_object<Def>();
  if (type) [[likely]] return *type;
  std::move(type.error()).raise();
  PyErr_WriteUnraisable(nullptr);
  throw std::runtime_error(fmt::format("failed to create type object for `{}`", short_class_name(Def::name)));
}

template <class Def>
[[gnu::always_inline]] inline Result<Instance<typename Def::Native>*> receiver(PyObject* self) {
  if (!PyObject_TypeCheck(self, type_object_or_panic<Def>())) {
    return std::unexpected(not_an_instance(self, short_class_name(Def::name)));
  }
  return reinterpret_cast<Instance<typename Def::Native>*>(self);
}

// Holds a borrow of an instance until destroyed.
class Borrow {
 public:
  // Every member runs with the interpreter lock held from start to end, so no
  // other thread can change a flag between the load and the store below; the
  // atomics only make the flag's accesses well-defined. Plain loads and stores
  // avoid locked read-modify-write instructions on every call.
  [[gnu::always_inline]] static Result<Borrow> shared(std::atomic<std::intptr_t>& flag) {
    const std::intptr_t current = flag.load(std::memory_order_relaxed);
    if (current == -1) return fail(PyExc_RuntimeError, "Already mutably borrowed");
    flag.store(current + 1, std::memory_order_relaxed);
    return Borrow(&flag, false);
  }
  [[gnu::always_inline]] static Result<Borrow> exclusive(std::atomic<std::intptr_t>& flag) {
    if (flag.load(std::memory_order_relaxed) != 0) return fail(PyExc_RuntimeError, "Already borrowed");
    flag.store(-1, std::memory_order_relaxed);
    return Borrow(&flag, true);
  }
  static Borrow none() { return Borrow(nullptr, false); }

  Borrow(Borrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)), exclusive_(other.exclusive_) {}
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow() {
    if (flag_ == nullptr) return;
    if (exclusive_) flag_->store(0, std::memory_order_relaxed);
    else flag_->store(flag_->load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  }

 private:
  Borrow(std::atomic<std::intptr_t>* flag, bool exclusive) : flag_(flag), exclusive_(exclusive) {}
  std::atomic<std::intptr_t>* flag_;
  bool exclusive_;
};

// The borrow a method with receiver type `Self` takes.
template <class Def, class Self>
Result<Borrow> borrow_for(Instance<typename Def::Native>* instance) {
  if constexpr (!Def::borrow_checked) {
    static_assert(std::is_const_v<std::remove_reference_t<Self>>,
                  "a class without borrow checking only offers const access to its value");
    return Borrow::none();
  } else if constexpr (std::is_const_v<std::remove_reference_t<Self>>) {
    return Borrow::shared(instance->borrow);
  } else {
    return Borrow::exclusive(instance->borrow);
  }
}

// Moves a finished native value into a new instance of `type`.
template <class Def>
Result<PyObject*> allocate(PyTypeObject* type, typename Def::Native&& value) {
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return fail_fetched();
  auto* instance = reinterpret_cast<Instance<typename Def::Native>*>(object);
  new (&instance->borrow) std::atomic<std::intptr_t>(0);
  new (instance->storage) typename Def::Native(std::move(value));
  return object;
}

// A result that becomes a new instance of class Def.
template <class Def>
struct New {
  typename Def::Native value;
};
template <class Def>
struct IntoPy<New<Def>> {
  static Result<PyObject*> convert(New<Def> made) {
    return allocate<Def>(type_object_or_panic<Def>(), std::move(made.value));
  }
};

// An argument that must be an instance of class Def (never None); the object
// is held for the call and the value read through it.
template <class Def>
struct Held {
  Ref object;
  const typename Def::Native& value() const {
    return reinterpret_cast<Instance<typename Def::Native>*>(object.get())->value();
  }
};
template <class Def>
struct FromPy<Held<Def>> {
  static Result<Held<Def>> extract(PyObject* object) {
    if (!PyObject_TypeCheck(object, type_object_or_panic<Def>())) {
      return std::unexpected(not_an_instance(object, short_class_name(Def::name)));
    }
    return Held<Def>{Ref::borrow(object)};
  }
};

namespace detail {

template <class Def, const Signature& S, auto Impl>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  using Args = typename FnTraits<decltype(Impl)>::args;
  return guarded(
      [&]() -> Result<PyObject*> {
        PyObject* raw[S.params.size() + 1];
        if (auto matched = match_arguments(S, args, kwargs, raw); !matched) {
          return std::unexpected(std::move(matched.error()));
        }
        return convert_and_call<S, Args>(raw, [&](auto&&... values) -> Result<PyObject*> {
          Result<typename Def::Native> made = Impl(std::forward<decltype(values)>(values)...);
          if (!made) return std::unexpected(std::move(made.error()));
          return allocate<Def>(type, std::move(*made));
        });
      },
      static_cast<PyObject*>(nullptr));
}

template <class Def, const Signature& S, auto Impl>
Result<PyObject*> call_method(PyObject* self, PyObject* const* raw) {
  using All = typename FnTraits<decltype(Impl)>::args;
  using Self = std::tuple_element_t<0, All>;
  auto instance = receiver<Def>(self);
  if (!instance) return std::unexpected(std::move(instance.error()));
  auto borrow = borrow_for<Def, Self>(*instance);
  if (!borrow) return std::unexpected(std::move(borrow.error()));
  auto& value = (*instance)->value();
  return convert_and_call<S, typename tail<All>::type>(
      raw, [&](auto&&... values) { return finish(Impl(value, std::forward<decltype(values)>(values)...)); });
}

template <class Def, const Signature& S, auto Impl>
PyObject* method_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded(
      [&]() -> Result<PyObject*> {
        PyObject* raw[S.params.size() + 1];
        if (auto matched = match_arguments(S, args, PyVectorcall_NARGS(nargsf), kwnames, raw); !matched) {
          return std::unexpected(std::move(matched.error()));
        }
        return call_method<Def, S, Impl>(self, raw);
      },
      static_cast<PyObject*>(nullptr));
}

template <class Def, const Signature& S, auto Impl>
PyObject* method_noargs(PyObject* self, PyObject*) {
  return guarded([&]() -> Result<PyObject*> { return call_method<Def, S, Impl>(self, nullptr); },
                 static_cast<PyObject*>(nullptr));
}

// Static and class methods: the implementation takes no receiver.
template <const Signature& S, auto Impl>
PyObject* unbound_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  using Args = typename FnTraits<decltype(Impl)>::args;
  return guarded(
      [&]() -> Result<PyObject*> {
        PyObject* raw[S.params.size() + 1];
        if (auto matched = match_arguments(S, args, PyVectorcall_NARGS(nargsf), kwnames, raw); !matched) {
          return std::unexpected(std::move(matched.error()));
        }
        return convert_and_call<S, Args>(
            raw, [&](auto&&... values) { return finish(Impl(std::forward<decltype(values)>(values)...)); });
      },
      static_cast<PyObject*>(nullptr));
}

template <auto Impl>
PyObject* unbound_noargs(PyObject*, PyObject*) {
  return guarded([&]() -> Result<PyObject*> { return finish(Impl()); }, static_cast<PyObject*>(nullptr));
}

template <class Def, auto Impl>
PyObject* getter(PyObject* self, void*) {
  return guarded(
      [&]() -> Result<PyObject*> {
        auto instance = receiver<Def>(self);
        if (!instance) return std::unexpected(std::move(instance.error()));
        auto borrow = borrow_for<Def, const typename Def::Native&>(*instance);
        if (!borrow) return std::unexpected(std::move(borrow.error()));
        return finish(Impl((*instance)->value()));
      },
      static_cast<PyObject*>(nullptr));
}

template <class Def, auto Impl>
PyObject* repr(PyObject* self) {
  return getter<Def, Impl>(self, nullptr);
}

template <class Def>
int traverse(PyObject* self, visitproc visit, void* arg) {
  // The collector may run inside any allocation; module code must not be
  // entered from here, only the held objects reported.
  BarredScope barred;
  return reinterpret_cast<Instance<typename Def::Native>*>(self)->value().traverse(visit, arg);
}

template <class Def>
int clear(PyObject* self) {
  guarded_release([&] {
    CallScope scope;
    reinterpret_cast<Instance<typename Def::Native>*>(self)->value().clear();
  });
  return 0;
}

template <class Def>
void dealloc(PyObject* self) {
  if constexpr (GarbageCollected<typename Def::Native>) PyObject_GC_UnTrack(self);
  guarded_release([&] {
    CallScope scope;
    std::destroy_at(&reinterpret_cast<Instance<typename Def::Native>*>(self)->value());
  });
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace detail

template <class Def>
class ClassBuilder {
 public:
  using Native = typename Def::Native;

  ClassBuilder() { Def::describe(*this); }

  // The constructor: `Impl` returns Result<Native>. The class docstring is its
  // text signature (under the class name) followed by `description`.
  template <const Signature& S, auto Impl>
  void constructor(std::string_view description) {
    doc_ = docstring(S, Receiver::none, short_class_name(Def::name), description);
    constructor_ = reinterpret_cast<void*>(&detail::construct<Def, S, Impl>);
  }

  // A class without a constructor: Python cannot instantiate it.
  void doc(std::string_view text) { doc_ = text; }

  template <const Signature& S, auto Impl>
  void method(std::string_view description) {
    if constexpr (S.params.empty()) {
      add_method(S, Receiver::self, description, as_cfunction(&detail::method_noargs<Def, S, Impl>),
                 METH_NOARGS);
    } else {
      add_method(S, Receiver::self, description,
                 as_cfunction(&detail::method_fastcall<Def, S, Impl>),
                 METH_FASTCALL | METH_KEYWORDS);
    }
  }

  template <const Signature& S, auto Impl>
  void class_method(std::string_view description) {
    add_unbound<S, Impl>(Receiver::cls, description, METH_CLASS);
  }

  template <const Signature& S, auto Impl>
  void static_method(std::string_view description) {
    add_unbound<S, Impl>(Receiver::none, description, METH_STATIC);
  }

  // A read-only property; `Impl` takes `const Native&`. Without `doc` the
  // property has no docstring (its __doc__ is None).
  template <auto Impl>
  void getter(const char* name, const char* doc = nullptr) {
    getsets_.push_back(PyGetSetDef{name, &detail::getter<Def, Impl>, nullptr, doc, nullptr});
  }

  template <auto Impl>
  void repr() {
    slot(Py_tp_repr, reinterpret_cast<void*>(&detail::repr<Def, Impl>));
  }

  // Any other type slot, for wrappers written with `guarded` and `receiver`.
  void slot(int id, void* function) { slots_.push_back(PyType_Slot{id, function}); }

  Result<Ref> create() {
    if (!sealed_) {
      methods_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
      getsets_.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
      sealed_ = true;
    }
    std::vector<PyType_Slot> slots = slots_;
    slots.push_back({Py_tp_methods, methods_.data()});
    slots.push_back({Py_tp_getset, getsets_.data()});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&detail::dealloc<Def>)});
    if (!doc_.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc_.c_str())});
    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if constexpr (GarbageCollected<Native>) {
      flags |= Py_TPFLAGS_HAVE_GC;
      slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&detail::traverse<Def>)});
      slots.push_back({Py_tp_clear, reinterpret_cast<void*>(&detail::clear<Def>)});
    }
    if (constructor_ != nullptr) slots.push_back({Py_tp_new, constructor_});
    else flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    slots.push_back({0, nullptr});
    PyType_Spec spec{Def::name, static_cast<int>(sizeof(Instance<Native>)), 0, flags, slots.data()};
    Ref type = Ref::steal(PyType_FromSpec(&spec));
    if (!type) return fail_fetched();
    return type;
  }

 private:
  void add_method(const Signature& signature, Receiver receiver, std::string_view description, PyCFunction function,
                  int flags) {
    const std::string& doc = texts_.emplace_back(docstring(signature, receiver, signature.name, description));
    methods_.push_back(PyMethodDef{signature.name, function, flags, doc.c_str()});
  }

  template <const Signature& S, auto Impl>
  void add_unbound(Receiver receiver, std::string_view description, int binding) {
    if constexpr (S.params.empty()) {
      add_method(S, receiver, description, as_cfunction(&detail::unbound_noargs<Impl>),
                 METH_NOARGS | binding);
    } else {
      add_method(S, receiver, description, as_cfunction(&detail::unbound_fastcall<S, Impl>),
                 METH_FASTCALL | METH_KEYWORDS | binding);
    }
  }

  bool sealed_ = false;
  std::string doc_;
  void* constructor_ = nullptr;
  std::deque<std::string> texts_;  // deque: the docstrings' addresses stay put
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getsets_;
  std::vector<PyType_Slot> slots_;
};

template <class Def>
[[gnu::always_inline]] inline Result<PyTypeObject*> type_object() {
  static OnceCell<Ref> cell;
  auto type = cell.try_get_or_init([]() -> Result<Ref> {
    static Immortal<ClassBuilder<Def>> builder;
    return builder->create();
  });
  if (!type) return std::unexpected(std::move(type.error()));
  return reinterpret_cast<PyTypeObject*>((*type)->get());
}

}  // namespace vorn::py
