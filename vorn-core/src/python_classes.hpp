/*
 * Declares the descriptors that tie native core types to their Python classes in the `core`
 * submodule. Each descriptor names its Native type and its fully qualified class name, sets
 * borrow_checked to false, and declares a describe hook that fills a py::ClassBuilder. The hooks
 * are defined in python_router.cpp, python_identifiers.cpp and python_config.cpp. ModelId is a
 * native value made only for Python: a single string that compares equal field by field.
 */
#pragma once
// The class definitions of the `core` submodule other than Tier, in the order
// the submodule adds them.

#include <string>

#include "platform/python/class.hpp"
#include "vorn-core/src/config/config.hpp"
#include "vorn-core/src/identifiers.hpp"
#include "vorn-core/src/router.hpp"

namespace vorn::py_modules {

struct ClassificationClass {
  using Native = core::Classification;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.Classification";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ClassificationClass>& c);
};

struct RouterClass {
  using Native = core::Router;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.Router";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<RouterClass>& c);
};

// The defaulted == compares the id strings, and value_richcompare uses it for ModelId equality.
struct ModelId {
  std::string id;

  friend bool operator==(const ModelId&, const ModelId&) = default;
};

struct ModelIdClass {
  using Native = ModelId;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.ModelId";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ModelIdClass>& c);
};

struct SessionIdClass {
  using Native = core::SessionId;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.SessionId";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<SessionIdClass>& c);
};

struct BackendConfigClass {
  using Native = core::config::BackendConfig;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.BackendConfig";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<BackendConfigClass>& c);
};

struct ProviderConfigClass {
  using Native = core::config::ProviderConfig;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.ProviderConfig";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ProviderConfigClass>& c);
};

struct ConfigClass {
  using Native = core::config::Config;
  static constexpr const char* name = "vorn_agent._vorn_agent.core.Config";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ConfigClass>& c);
};

}  // namespace vorn::py_modules
