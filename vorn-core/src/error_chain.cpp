/*
 * Implements the links' debug forms and the chain's growth and display. Links are stored innermost
 * first, so adding context is a push_back and level 0 is read from the back.
 */
#include "vorn-core/src/error_chain.hpp"

#include "platform/text/quote.hpp"

namespace vorn::core {

std::string MessageLink::debug() const { return text::debug_quoted(text_); }

// Only the numeric code appears, for example "Os { code: 2 }"; the message text is left to
// display().
std::string OsErrorLink::debug() const { return "Os { code: " + std::to_string(error_.code) + " }"; }

ErrorChain::ErrorChain(std::unique_ptr<const ErrorLink> innermost) { links_.push_back(std::move(innermost)); }

ErrorChain ErrorChain::message(std::string text) { return ErrorChain(std::make_unique<MessageLink>(std::move(text))); }

ErrorChain ErrorChain::os(fs::OsError error) { return ErrorChain(std::make_unique<OsErrorLink>(error)); }

// Rvalue-qualified: callers write std::move(chain).context(...), and the old object is left
// moved-from.
ErrorChain ErrorChain::context(std::string message) && {
  return std::move(*this).wrap(std::make_unique<MessageLink>(std::move(message)));
}

ErrorChain ErrorChain::wrap(std::unique_ptr<const ErrorLink> outer) && {
  links_.push_back(std::move(outer));
  return std::move(*this);
}

std::string ErrorChain::display() const { return link(0).display(); }

// message("connection refused") followed by context("Ollama request failed") gives "Ollama request
// failed: connection refused".
std::string ErrorChain::chained_display() const {
  std::string text = link(0).display();
  for (std::size_t level = 1; level < depth(); ++level) text += ": " + link(level).display();
  return text;
}

}  // namespace vorn::core
