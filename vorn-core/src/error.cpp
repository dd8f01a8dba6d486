/*
 * Builds the display text of DgxError and VornError by visiting the held variant with one lambda
 * per alternative.
 */
#include "vorn-core/src/error.hpp"

#include <fmt/format.h>

#include "platform/text/quote.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core {
namespace {

// Merges the lambdas into one callable whose operator() overloads cover the alternatives;
// std::visit fails to compile if any alternative has no matching overload.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string DgxError::display() const {
  return std::visit(
      Overloaded{
          [](const NoNodes&) -> std::string {
            // The explicit -> std::string gives this arm the same return type as the fmt::format
            // arms; std::visit requires every arm to agree, and a bare literal would deduce const
            // char*.
            return "no DGX nodes configured — set VORN_DGX_HOST=<host>  or  VORN_DGX_OLLAMA_URL=<url>";
          },
          [](const NoActiveNode& e) {
            return fmt::format(
                "no active DGX node selected ({} configured) — set [dgx].active_node in your config",
                e.configured);
          },
          [](const NodeNotFound& e) {
            return fmt::format("DGX node {} not found in config", text::debug_quoted(e.node));
          },
          [](const MissingEndpoint& e) {
            // The endpoint prints as its configuration word through word_of, so in_cluster shows
            // as "in_cluster".
            return fmt::format("DGX node {} has no {} endpoint set", text::debug_quoted(e.node),
                               config::engine::word_of(e.endpoint));
          },
          [](const NoActiveModel&) -> std::string {
            return "no active DGX model — set [dgx].active_model or VORN_DGX_MODEL=<model-id>";
          },
          [](const MissingSshHost& e) {
            return fmt::format("DGX node {} has no ssh_host — set it in config or via VORN_DGX_SSH_HOST",
                               text::debug_quoted(e.node));
          },
      },
      variant_);
}

// When a system error number is held, the OS error's own text is shown and description_ is
// ignored.
std::string IoError::display() const { return os_ ? os_->display() : description_; }

std::string VornError::display() const {
  // DgxError's text passes through with no prefix, while IoError and json::Error get "io error: "
  // and "json error: " in front of their own display text.
  return std::visit(
      Overloaded{
          [](const NoBackendForTier& e) { return fmt::format("no backend supports tier {}", tier_name(e.tier)); },
          [](const Backend& e) { return fmt::format("backend error: {}", e.text); },
          [](const Config& e) { return fmt::format("config error: {}", e.text); },
          [](const DgxError& e) { return e.display(); },
          [](const IoError& e) { return fmt::format("io error: {}", e.display()); },
          [](const json::Error& e) { return fmt::format("json error: {}", e.display()); },
      },
      variant_);
}

}  // namespace vorn::core
