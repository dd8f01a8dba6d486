#pragma once
// Python classes around native values. A class is described by a definition
// type:
//
//   struct IngestReportClass {
//     using Native = data::IngestReport;
//     static constexpr const char* name = "vorn_agent._vorn_agent.data.IngestReport";  // module, dot, class name
//     static constexpr bool borrow_checked = false;  // true: methods borrow the value
//     static void describe(py::ClassBuilder<IngestReportClass>& c);  // members, in table order
//   };
//
// and describe() reads like the class's member table, one row per member: the
// implementation, the name, the parameters (with the Python text of each
// default) and the description.
//
//   c.constructor<&report_new>({"table", {"row_count", "0"}}, "An ingest report.");
//   c.class_method<&report_from_json>("from_json", {"s"}, "Parse a report.");
//   c.method<&report_describe>("describe");
//   c.chaining_method<&report_with_table>("with_table", {"table"});  // returns self
//   c.member<&data::IngestReport::table>("table", "The table the CSV was loaded into.");
//   c.member<&data::IngestReport::columns, ColumnInfoClass>("columns", "One `ColumnInfo` per column.");
//
// The class name in the argument errors ("IngestReport.describe()") comes from
// the definition. The type object is created once per process, on first use.
// Instances cannot be subclassed and have no __dict__ or weak references.
// With borrow_checked, a method taking `const Native&` holds a shared borrow
// for the call and one taking `Native&` an exclusive one; a conflicting call
// fails at once.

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

// The class name: the part of the qualified name after its last dot. It ends
// where the qualified name ends, so it is itself a C string.
constexpr const char* short_class_name(const char* qualified) {
  const std::string_view text(qualified);
  const auto dot = text.rfind('.');
  return dot == std::string_view::npos ? qualified : qualified + dot + 1;
}

// The panic of a type object that could not be created where that is a broken
// invariant; the creation's own exception is reported as unraisable first.
[[noreturn]] void type_creation_failed(Error error, const char* class_name);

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

namespace detail {
// The ordinary error of the submodule a class was added to (add_classes).
template <class Def>
inline ErrorType class_ordinary_error = nullptr;
}  // namespace detail

// What memory running out in a member of class Def becomes (guard.hpp): the
// ordinary error of its submodule. For type slots written with `guarded` directly.
template <class Def>
ErrorType ordinary_error_of() {
  return detail::class_ordinary_error<Def>;
}

namespace detail {
// The same for a member implemented by `Impl`: a module function (Owner void)
// keeps its own, a member of a class takes its class's.
template <class Owner, auto Impl>
ErrorType member_ordinary_error() {
  if constexpr (std::is_void_v<Owner>) return Bound<void, Impl, function_args<Impl>>::ordinary_error;
  else return class_ordinary_error<Owner>;
}
}  // namespace detail

// The type object where its creation failing is a broken invariant (argument
// checks and result conversions outside the submodule builder).
template <class Def>
PyTypeObject* type_object_or_panic() {
  auto type = type_object<Def>();
  if (type) [[likely]] return *type;
  type_creation_failed(std::move(type.error()), short_class_name(Def::name));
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

// Fields that hold instances of class Def (its native value, optionally or in a
// list) are handed out as new instances holding copies.
template <class Def>
struct CopiesOf {
  using Native = typename Def::Native;
  static Result<PyObject*> convert(const Native& value) {
    return allocate<Def>(type_object_or_panic<Def>(), Native(value));
  }
  static Result<PyObject*> convert(const std::optional<Native>& value) {
    if (!value) return new_reference(Py_NewRef(Py_None));
    return convert(*value);
  }
  static Result<PyObject*> convert(const std::vector<Native>& values) {
    return new_list(values, [](const Native& value) { return convert(value); });
  }
};

namespace detail {

template <class Def, auto Impl>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  using Args = function_args<Impl>;
  return guarded(
      [&]() -> Result<PyObject*> {
        const Signature& signature = Bound<Def, Impl, Args>::signature;
        PyObject* raw[std::tuple_size_v<Args> + 1];
        if (auto matched = match_arguments(signature, args, kwargs, raw); !matched) {
          return std::unexpected(std::move(matched.error()));
        }
        return convert_and_call<Args>(signature, raw, [&](auto&&... values) -> Result<PyObject*> {
          Result<typename Def::Native> made = Impl(std::forward<decltype(values)>(values)...);
          if (!made) return std::unexpected(std::move(made.error()));
          return allocate<Def>(type, std::move(*made));
        });
      },
      static_cast<PyObject*>(nullptr), class_ordinary_error<Def>);
}

// What a method hands back: what its implementation returned, or, for a
// chaining method, its own object once the implementation has succeeded.
enum class Returns : bool { result, self };

// A chaining method's implementation changes the value and returns nothing
// (void or Result<void>); a failure is raised instead of returning the object.
template <class R>
Result<PyObject*> self_after(R&& returned, PyObject* self) {
  using Plain = std::remove_cvref_t<R>;
  static_assert(std::is_same_v<Plain, Result<void>>, "a chaining method returns void or Result<void>");
  if (!returned) return std::unexpected(std::move(returned.error()));
  return new_reference(Py_NewRef(self));
}

template <class Def, auto Impl, Returns Out>
[[gnu::always_inline]] inline Result<PyObject*> call_method(PyObject* self, PyObject* const* raw) {
  using Self = std::tuple_element_t<0, function_args<Impl>>;
  using Args = method_args<Impl>;
  auto instance = receiver<Def>(self);
  if (!instance) return std::unexpected(std::move(instance.error()));
  auto borrow = borrow_for<Def, Self>(*instance);
  if (!borrow) return std::unexpected(std::move(borrow.error()));
  auto& value = (*instance)->value();
  return convert_and_call<Args>(Bound<Def, Impl, Args>::signature, raw, [&](auto&&... values) -> Result<PyObject*> {
    if constexpr (Out == Returns::result) {
      return finish(Impl(value, std::forward<decltype(values)>(values)...));
    } else if constexpr (std::is_void_v<typename FnTraits<decltype(Impl)>::result>) {
      Impl(value, std::forward<decltype(values)>(values)...);
      return new_reference(Py_NewRef(self));
    } else {
      return self_after(Impl(value, std::forward<decltype(values)>(values)...), self);
    }
  });
}

// The bodies the member wrappers hand to `guarded` are inlined into them: left
// out of line, each call pays for one more call and for a Result passed back
// through memory, some fifty instructions on a one-argument method.
template <class Def, auto Impl, Returns Out>
PyObject* method_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  using Args = method_args<Impl>;
  constexpr std::size_t count = std::tuple_size_v<Args>;
  return guarded(
      [&]() __attribute__((always_inline)) -> Result<PyObject*> {
        PyObject* raw[count + 1];
        if (auto matched = match_arguments<count>(Bound<Def, Impl, Args>::signature, args, PyVectorcall_NARGS(nargsf),
                                                  kwnames, raw);
            !matched) {
          return std::unexpected(std::move(matched.error()));
        }
        return call_method<Def, Impl, Out>(self, raw);
      },
      static_cast<PyObject*>(nullptr), class_ordinary_error<Def>);
}

template <class Def, auto Impl, Returns Out>
PyObject* method_noargs(PyObject* self, PyObject*) {
  return guarded(
      [&]() __attribute__((always_inline)) -> Result<PyObject*> { return call_method<Def, Impl, Out>(self, nullptr); },
      static_cast<PyObject*>(nullptr), class_ordinary_error<Def>);
}

// Static and class methods and module functions: the implementation takes no
// receiver. Owner is the class definition, or void for a module function.
template <class Owner, auto Impl>
PyObject* unbound_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  using Args = function_args<Impl>;
  constexpr std::size_t count = std::tuple_size_v<Args>;
  return guarded(
      [&]() __attribute__((always_inline)) -> Result<PyObject*> {
        const Signature& signature = Bound<Owner, Impl, Args>::signature;
        PyObject* raw[count + 1];
        if (auto matched = match_arguments<count>(signature, args, PyVectorcall_NARGS(nargsf), kwnames, raw);
            !matched) {
          return std::unexpected(std::move(matched.error()));
        }
        return convert_and_call<Args>(
            signature, raw, [&](auto&&... values) { return finish(Impl(std::forward<decltype(values)>(values)...)); });
      },
      static_cast<PyObject*>(nullptr), member_ordinary_error<Owner, Impl>());
}

template <class Owner, auto Impl>
PyObject* unbound_noargs(PyObject*, PyObject*) {
  return guarded([&]() __attribute__((always_inline)) -> Result<PyObject*> { return finish(Impl()); },
                 static_cast<PyObject*>(nullptr), member_ordinary_error<Owner, Impl>());
}

// The wrapper and flags of a member without a receiver of its own.
template <class Owner, auto Impl>
PyMethodDef unbound_entry(const char* name, const char* doc, int binding) {
  if constexpr (std::tuple_size_v<function_args<Impl>> == 0) {
    return PyMethodDef{name, as_cfunction(&unbound_noargs<Owner, Impl>), METH_NOARGS | binding, doc};
  } else {
    return PyMethodDef{name, as_cfunction(&unbound_fastcall<Owner, Impl>), METH_FASTCALL | METH_KEYWORDS | binding,
                       doc};
  }
}

// What a getter reads from the value: Read(const Native&) gives the new reference.
template <class Def, Result<PyObject*> (*Read)(const typename Def::Native&)>
PyObject* getter(PyObject* self, void*) {
  return guarded(
      [&]() __attribute__((always_inline)) -> Result<PyObject*> {
        auto instance = receiver<Def>(self);
        if (!instance) return std::unexpected(std::move(instance.error()));
        auto borrow = borrow_for<Def, const typename Def::Native&>(*instance);
        if (!borrow) return std::unexpected(std::move(borrow.error()));
        return Read((*instance)->value());
      },
      static_cast<PyObject*>(nullptr), class_ordinary_error<Def>);
}

template <class Native, auto Impl>
Result<PyObject*> read_computed(const Native& value) {
  return finish(Impl(value));
}

// A data member, converted from where it lies; Nested names the class of
// fields holding instances, void for plain values.
template <class Native, auto Field, class Nested>
Result<PyObject*> read_field(const Native& value) {
  const auto& field = value.*Field;
  if constexpr (std::is_void_v<Nested>) {
    return IntoPy<std::remove_cvref_t<decltype(field)>>::convert(field);
  } else {
    return CopiesOf<Nested>::convert(field);
  }
}

template <class Def, auto Impl>
PyObject* repr(PyObject* self) {
  return getter<Def, &read_computed<typename Def::Native, Impl>>(self, nullptr);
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
  template <auto Impl>
  void constructor(ParamsOf<function_args<Impl>> params, std::string_view description,
                   CausePolicy cause_policy = CausePolicy::chain_original) {
    const Signature& signature =
        Bound<Def, Impl, function_args<Impl>>::bind(class_name, "__new__", params, cause_policy);
    doc_ = docstring(signature, Receiver::none, class_name, description);
    constructor_ = reinterpret_cast<void*>(&detail::construct<Def, Impl>);
  }

  // A class without a constructor: Python cannot instantiate it.
  void doc(std::string_view text) { doc_ = text; }

  // A method: `Impl` takes the value (`const Native&`, or `Native&` in a
  // borrow-checked class) and then the parameters.
  template <auto Impl>
  void method(const char* name, ParamsOf<method_args<Impl>> params = {}, std::string_view description = "",
              CausePolicy cause_policy = CausePolicy::chain_original) {
    add_method<Impl, detail::Returns::result>(name, params, description, cause_policy);
  }

  // A method that changes the value and returns its own object, so calls can
  // be chained (`request.user("hi").with_max_tokens(5)`): `Impl` takes
  // `Native&` and the parameters and returns void or Result<void>.
  template <auto Impl>
  void chaining_method(const char* name, ParamsOf<method_args<Impl>> params = {}, std::string_view description = "",
                       CausePolicy cause_policy = CausePolicy::chain_original) {
    add_method<Impl, detail::Returns::self>(name, params, description, cause_policy);
  }

  // A class method (the class itself is not passed to `Impl`).
  template <auto Impl>
  void class_method(const char* name, ParamsOf<function_args<Impl>> params = {}, std::string_view description = "",
                    CausePolicy cause_policy = CausePolicy::chain_original) {
    add_unbound<Impl>(name, params, description, cause_policy, Receiver::cls, METH_CLASS);
  }

  template <auto Impl>
  void static_method(const char* name, ParamsOf<function_args<Impl>> params = {}, std::string_view description = "",
                     CausePolicy cause_policy = CausePolicy::chain_original) {
    add_unbound<Impl>(name, params, description, cause_policy, Receiver::none, METH_STATIC);
  }

  // A read-only attribute computed by `Impl` from `const Native&`. Without
  // `doc` the attribute has no docstring (its __doc__ is None).
  template <auto Impl>
  void getter(const char* name, const char* doc = nullptr) {
    add_getter<&detail::read_computed<Native, Impl>>(name, doc);
  }

  // A read-only attribute that hands out the data member `Field` of the value
  // (`&Native::field`) converted by its type: text, numbers, bool, optional
  // values as None or the value, vectors as new lists. A field holding values
  // of another class's native type names that class as `Nested`; each read
  // then makes new instances holding copies.
  template <auto Field, class Nested = void>
  void member(const char* name, const char* doc = nullptr) {
    add_getter<&detail::read_field<Native, Field, Nested>>(name, doc);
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
  static constexpr const char* class_name = short_class_name(Def::name);

  const char* store_doc(const Signature& signature, Receiver receiver, std::string_view description) {
    return texts_.emplace_back(docstring(signature, receiver, signature.name, description)).c_str();
  }

  template <auto Impl, detail::Returns Out>
  void add_method(const char* name, const ParamsOf<method_args<Impl>>& params, std::string_view description,
                  CausePolicy cause_policy) {
    using Args = method_args<Impl>;
    const Signature& signature = Bound<Def, Impl, Args>::bind(class_name, name, params, cause_policy);
    const char* doc = store_doc(signature, Receiver::self, description);
    if constexpr (std::tuple_size_v<Args> == 0) {
      methods_.push_back(PyMethodDef{name, as_cfunction(&detail::method_noargs<Def, Impl, Out>), METH_NOARGS, doc});
    } else {
      methods_.push_back(PyMethodDef{name, as_cfunction(&detail::method_fastcall<Def, Impl, Out>),
                                     METH_FASTCALL | METH_KEYWORDS, doc});
    }
  }

  template <auto Impl>
  void add_unbound(const char* name, const ParamsOf<function_args<Impl>>& params, std::string_view description,
                   CausePolicy cause_policy, Receiver receiver, int binding) {
    const Signature& signature = Bound<Def, Impl, function_args<Impl>>::bind(class_name, name, params, cause_policy);
    methods_.push_back(detail::unbound_entry<Def, Impl>(name, store_doc(signature, receiver, description), binding));
  }

  template <Result<PyObject*> (*Read)(const Native&)>
  void add_getter(const char* name, const char* doc) {
    getsets_.push_back(PyGetSetDef{name, &detail::getter<Def, Read>, nullptr, doc, nullptr});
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
  // Every argument and receiver check asks: once made, the type is read
  // without a call.
  if (cell.filled()) [[likely]] return reinterpret_cast<PyTypeObject*>(cell.value().get());
  auto type = cell.try_get_or_init([]() -> Result<Ref> {
    static Immortal<ClassBuilder<Def>> builder;
    return builder->create();
  });
  if (!type) return std::unexpected(std::move(type.error()));
  return reinterpret_cast<PyTypeObject*>((*type)->get());
}

}  // namespace vorn::py
