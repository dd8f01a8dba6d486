// What other submodules use of the core classes: Tier arguments and results,
// and VornError exceptions carrying the error's display text.

#include <gtest/gtest.h>

#include <string>

#include "platform/python/exception.hpp"
#include "platform/testing/embedded_python.hpp"
#include "vorn-core/src/config/words.hpp"
#include "vorn-core/src/python_types.hpp"

namespace vorn::py_modules {
namespace {

using core::Tier;

// Round-trips each Tier through the Python conversions and checks that a converted tier is the
// very object the Tier class holds under the name from tier_name. It then checks that extraction
// refuses other objects with a TypeError and an exact message. The second test raises core errors
// as PyVornError and checks the exception type, its display text and its one-element args. Both
// tests need the embedded interpreter and stop at once without it.
TEST(CorePythonTypes, TierArguments) {
  ASSERT_TRUE(testing::interpreter_running());
  for (Tier tier : core::kAllTiers) {
    auto object = py::to_python(tier);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(py::FromPy<Tier>::extract(object->get()), tier);
    // Results are the class's shared objects.
    auto type = tier_type();
    ASSERT_TRUE(type.has_value());
    const std::string name(core::tier_name(tier));
    py::Ref attribute = py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(*type), name.c_str()));
    // This is a pointer comparison: the conversion yields the class attribute itself, not a new
    // object.
    EXPECT_EQ(attribute.get(), object->get());
  }
  // The string `FAST` and the Tier class itself are refused as well; only instances pass
  // extraction.
  const std::pair<py::Ref, const char*> refused[] = {
      {py::Ref::steal(PyLong_FromLong(3)), "'int' object is not an instance of 'Tier'"},
      {py::Ref::steal(PyUnicode_FromString("FAST")), "'str' object is not an instance of 'Tier'"},
      {py::Ref::borrow(Py_None), "'None' is not an instance of 'Tier'"},
      {py::Ref::borrow(reinterpret_cast<PyObject*>(*tier_type())), "'type' object is not an instance of 'Tier'"},
  };
  for (const auto& [object, text] : refused) {
    auto extracted = py::FromPy<Tier>::extract(object.get());
    ASSERT_FALSE(extracted.has_value()) << text;
    EXPECT_EQ(extracted.error().type(), PyExc_TypeError);
    EXPECT_EQ(extracted.error().display(), text);
  }
}

TEST(CorePythonTypes, VornErrorCarriesTheDisplayText) {
  ASSERT_TRUE(testing::interpreter_running());
  const std::string rendered = "TOML parse error at line 1, column 1\n  |\n1 | [\n  | ^\ninvalid table header\n";
  const py::Error error = py::raise_as<PyVornError>(core::VornError(core::VornError::Config{rendered})).error();
  EXPECT_EQ(error.type(), py::exception_object<PyVornError>());
  // The display prefixes `config error: ` and keeps the rendered text with all its newlines.
  EXPECT_EQ(error.display(), "config error: " + rendered);
  py::Ref args = py::Ref::steal(PyObject_GetAttrString(error.exception().get(), "args"));
  ASSERT_TRUE(args);
  // The exception carries a single argument.
  EXPECT_EQ(PyTuple_Size(args.get()), 1);
  // This display names the tier as `Fast`, not as the configuration word `FAST`.
  EXPECT_EQ(py::raise_as<PyVornError>(core::VornError(core::VornError::NoBackendForTier{Tier::fast})).error().display(),
            "no backend supports tier Fast");
}

}  // namespace
}  // namespace vorn::py_modules
