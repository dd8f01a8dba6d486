/*
 * Builds the display and debug texts of the stream failure links, and wraps each new failure as
 * the only link of a fresh ErrorChain. The two finders ask a chain, through its find template,
 * whether a link of one type is present. IdentityChanged keeps only a view of its field text, so
 * the text passed to identity_changed must outlive every chain that holds the link. The TextRecord
 * links get their debug form from text_record_debug, which quotes the text after the record's
 * name.
 */
#include "vorn-core/src/stream_errors.hpp"

#include <memory>

#include <fmt/format.h>

#include "platform/text/quote.hpp"

namespace vorn::core {

std::string IdentityChanged::display() const {
  // Only the byte lengths of the old and new values appear, never the values themselves.
  return fmt::format("stream changed {} at data frame {} ({}-byte value became {}-byte value)", field_, frame_,
                     old_len_, new_len_);
}

std::string IdentityChanged::debug() const {
  return fmt::format("IdentityChanged {{ field: {}, frame: {}, old_len: {}, new_len: {} }}",
                     text::debug_quoted(field_), frame_, old_len_, new_len_);
}

std::string text_record_debug(std::string_view name, std::string_view text) {
  return fmt::format("{}({})", name, text::debug_quoted(text));
}

std::string StreamCut::display() const { return "OpenAI stream ended before [DONE]"; }
std::string StreamCut::debug() const { return "StreamCut"; }

ErrorChain identity_changed(std::string_view field, std::uint64_t frame, std::uint64_t old_len,
                            std::uint64_t new_len) {
  return ErrorChain(std::make_unique<IdentityChanged>(field, frame, old_len, new_len));
}
ErrorChain unsupported(std::string text) { return ErrorChain(std::make_unique<Unsupported>(std::move(text))); }
ErrorChain provider_error(std::string text) { return ErrorChain(std::make_unique<ProviderError>(std::move(text))); }
ErrorChain stream_cut() { return ErrorChain(std::make_unique<StreamCut>()); }

std::optional<std::string_view> find_identity_change(const ErrorChain& error) {
  // The view points at the text the link was built from, so it stays valid only as long as that
  // text does.
  if (const auto* changed = error.find<IdentityChanged>()) return changed->field();
  return std::nullopt;
}

// Any depth counts, so outer context stacked on a provider error does not hide it.
bool has_provider_error(const ErrorChain& error) { return error.find<ProviderError>() != nullptr; }

}  // namespace vorn::core
