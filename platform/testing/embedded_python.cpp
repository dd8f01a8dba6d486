#include "platform/testing/embedded_python.hpp"

#include <gtest/gtest.h>

namespace vorn::testing {
namespace {

class EmbeddedPython : public ::testing::Environment {
 public:
  void SetUp() override {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    ASSERT_FALSE(PyStatus_Exception(status)) << "the embedded interpreter did not start";
  }
  void TearDown() override { Py_FinalizeEx(); }
};

// Registered at load time so every binary linking this library gets it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new EmbeddedPython);

}  // namespace

bool interpreter_running() { return Py_IsInitialized() != 0; }

}  // namespace vorn::testing
