#pragma once
// The failures of a streamed model response that callers must recognise
// whatever context is stacked on them: a value that had to stay fixed for the
// whole stream changed, a stream shape the reader does not take, an error the
// server reported inside the stream, a stream cut before its end marker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/src/error_chain.hpp"

namespace vorn::core {

// "stream changed {field} at data frame {frame} ({old_len}-byte value became {new_len}-byte value)".
class IdentityChanged final : public ErrorLink {
 public:
  // `field` names the value ("response ID", "response model") and must be
  // static text; `frame` counts data frames from 1.
  IdentityChanged(std::string_view field, std::uint64_t frame, std::uint64_t old_len, std::uint64_t new_len)
      : field_(field), frame_(frame), old_len_(old_len), new_len_(new_len) {}

  std::string_view field() const noexcept { return field_; }
  std::uint64_t frame() const noexcept { return frame_; }
  std::uint64_t old_len() const noexcept { return old_len_; }
  std::uint64_t new_len() const noexcept { return new_len_; }

  std::string display() const override;
  std::string debug() const override;

 private:
  std::string_view field_;
  std::uint64_t frame_;
  std::uint64_t old_len_;
  std::uint64_t new_len_;
};

// A link whose message is its text alone; `Name` names its record in the
// debug form `Name("text")`.
std::string text_record_debug(std::string_view name, std::string_view text);
template <const char* Name>
class TextRecord final : public ErrorLink {
 public:
  explicit TextRecord(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  std::string debug() const override { return text_record_debug(Name, text_); }

 private:
  std::string text_;
};

inline constexpr char kUnsupportedName[] = "Unsupported";
inline constexpr char kProviderErrorName[] = "ProviderError";
inline constexpr char kOversizedReplyName[] = "OversizedReply";

// A stream shape the reader does not take.
using Unsupported = TextRecord<kUnsupportedName>;
// An error a model server reported.
using ProviderError = TextRecord<kProviderErrorName>;
// A reply that outgrew what the client reads: the outermost link of such a
// failure, whatever else it says, since sending the request again would
// only fetch the same reply again.
using OversizedReply = TextRecord<kOversizedReplyName>;

// "OpenAI stream ended before [DONE]".
class StreamCut final : public ErrorLink {
 public:
  std::string display() const override;
  std::string debug() const override;
};

// Each as the innermost link of a new chain.
ErrorChain identity_changed(std::string_view field, std::uint64_t frame, std::uint64_t old_len, std::uint64_t new_len);
ErrorChain unsupported(std::string text);
ErrorChain provider_error(std::string text);
ErrorChain stream_cut();

// The `field` of the first IdentityChanged link from the outermost inwards.
std::optional<std::string_view> find_identity_change(const ErrorChain& error);

// Whether any link of the chain is a ProviderError.
bool has_provider_error(const ErrorChain& error);

}  // namespace vorn::core
