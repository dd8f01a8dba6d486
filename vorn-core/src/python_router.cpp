// The `core` classes Classification and Router.

#include "platform/python/binding.hpp"
#include "vorn-core/src/python_classes.hpp"
#include "vorn-core/src/python_types.hpp"

namespace vorn::py_modules {
namespace {

using core::Classification;
using core::Router;

// Each getter returns a copy, so changing the result leaves the Classification as it was.
core::Tier classification_tier(const Classification& c) { return c.tier; }
double classification_confidence(const Classification& c) { return c.confidence; }
std::vector<std::string> classification_reasons(const Classification& c) { return c.reasons; }

py::Result<Router> router_new() { return Router{}; }

// Cannot fail, so no Result. The router classifies every prompt as tier, with confidence 1.0 and
// the reason "tier override active".
py::New<RouterClass> router_with_override(core::Tier tier) { return {Router{tier}}; }

// Classifying cannot fail: a prompt holding lone surrogates is classified too.
core::Tier router_classify(const Router& router, py::LenientText prompt) {
  // Gives only the tier; classify_detailed also gives the confidence and the reasons.
  return core::classify(router, prompt.view());
}

// Each call returns a new Classification object.
py::New<ClassificationClass> router_classify_detailed(const Router& router, py::LenientText prompt) {
  return {core::classify_detailed(router, prompt.view())};
}

}  // namespace

void ClassificationClass::describe(py::ClassBuilder<ClassificationClass>& c) {
  c.doc("One classification result from [`PyRouter::classify_detailed`].");
  c.getter<&classification_tier>("tier");
  c.getter<&classification_confidence>("confidence");
  c.getter<&classification_reasons>("reasons");
  // The repr comes from core::classification_repr, with reasons quoted and the confidence shown to
  // two decimals.
  c.repr<&core::classification_repr>();
}

void RouterClass::describe(py::ClassBuilder<RouterClass>& c) {
  c.constructor<&router_new>({}, "Tier router. Construct with `Router()` or `Router.with_override(tier)`.");
  c.class_method<&router_with_override>("with_override", {"tier"},
                                        "Build a router that always returns `tier` (confidence 1.0).");
  c.method<&router_classify>("classify", {"prompt"}, "Return just the chosen tier for `prompt`.");
  c.method<&router_classify_detailed>("classify_detailed", {"prompt"},
                                      "Return the full classification (tier + confidence + reasons).");
}

}  // namespace vorn::py_modules
