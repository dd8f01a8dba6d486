// The `core` classes Classification and Router.

#include "platform/python/binding.hpp"
#include "vorn-core/src/python_classes.hpp"
#include "vorn-core/src/python_types.hpp"

namespace vorn::py_modules {
namespace {

using core::Classification;
using core::Router;
using py::Param;
using py::Signature;

core::Tier classification_tier(const Classification& c) { return c.tier; }
double classification_confidence(const Classification& c) { return c.confidence; }
std::vector<std::string> classification_reasons(const Classification& c) { return c.reasons; }

constexpr Signature router_sig{"Router", "__new__", {}};
py::Result<Router> router_new() { return Router{}; }

constexpr Param tier_params[] = {{"tier"}};
constexpr Signature with_override_sig{"Router", "with_override", tier_params};
py::New<RouterClass> router_with_override(core::Tier tier) { return {Router{tier}}; }

constexpr Param prompt_params[] = {{"prompt"}};
constexpr Signature classify_sig{"Router", "classify", prompt_params};
core::Tier router_classify(const Router& router, std::string_view prompt) { return core::classify(router, prompt); }

constexpr Signature classify_detailed_sig{"Router", "classify_detailed", prompt_params};
py::New<ClassificationClass> router_classify_detailed(const Router& router, std::string_view prompt) {
  return {core::classify_detailed(router, prompt)};
}

}  // namespace

void ClassificationClass::describe(py::ClassBuilder<ClassificationClass>& c) {
  c.doc("One classification result from [`PyRouter::classify_detailed`].");
  c.getter<&classification_tier>("tier");
  c.getter<&classification_confidence>("confidence");
  c.getter<&classification_reasons>("reasons");
  c.repr<&core::classification_repr>();
}

void RouterClass::describe(py::ClassBuilder<RouterClass>& c) {
  c.constructor<router_sig, &router_new>("Tier router. Construct with `Router()` or `Router.with_override(tier)`.");
  c.class_method<with_override_sig, &router_with_override>(
      "Build a router that always returns `tier` (confidence 1.0).");
  c.method<classify_sig, &router_classify>("Return just the chosen tier for `prompt`.");
  c.method<classify_detailed_sig, &router_classify_detailed>(
      "Return the full classification (tier + confidence + reasons).");
}

}  // namespace vorn::py_modules
