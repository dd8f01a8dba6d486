#pragma once
// A coding worker's reply to one prompt turn: the model that answered, the
// reply text, the workspace diff captured after the turn with two flags about
// it, and three optional parts (the shape of the model's emission, the raw
// emission and the figures of the turn). Its JSON form is in wire.hpp.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::acp_worker {

// Why a turn ended. The words are the wire form; there are no aliases.
enum class EndReason : std::uint8_t {
  completed,
  awaiting_operator,
  narration_cap_exhausted,
  narration_final_round,
  round_cap,
  run_allowance,
  no_progress,
  empty,
  cancelled,
  failed,
  repair_exhausted,
  verification_incomplete,
};

inline constexpr std::array<std::string_view, 12> kEndReasonWords = {
    "completed",   "awaiting_operator", "narration_cap_exhausted", "narration_final_round",
    "round_cap",   "run_allowance",     "no_progress",             "empty",
    "cancelled",   "failed",            "repair_exhausted",        "verification_incomplete",
};

struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Totals over the attempts of a turn, as the producer reports them.
struct UsageTotals {
  std::uint32_t attempts = 0;
  std::uint32_t usage_missing = 0;
  std::uint64_t in_tokens = 0;
  std::uint64_t out_tokens = 0;
  bool usage_complete = false;
  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};

struct TurnMetrics {
  std::uint64_t elapsed_ms = 0;
  std::optional<TokenUsage> usage;
  std::optional<UsageTotals> attempts;
  std::optional<double> cost_usd;
  std::string model_id;
  std::string endpoint;
  std::uint32_t hallucinations = 0;
  std::optional<EndReason> end_reason;
  friend bool operator==(const TurnMetrics&, const TurnMetrics&) = default;
};

// The one failure of the constructor.
inline constexpr std::string_view kEmptyModelIdText = "TaskReply.model_id is mandatory and must not be empty";

struct TaskReply {
  std::string model_id;
  std::string content;
  std::string diff;
  bool empty_diff = true;
  bool diff_applied = false;
  std::optional<std::string> emission_shape;
  // Only the JSON reader fills these two; they pass unchanged through copies
  // and back out through the writer.
  std::optional<std::string> raw_emission;
  std::optional<TurnMetrics> metrics;

  // Takes the arguments unchanged and sets empty_diff from the diff (see
  // is_empty_diff_text). Fails with kEmptyModelIdText when model_id is the
  // empty text; a model_id of blanks is accepted. All texts are valid UTF-8.
  static std::expected<TaskReply, std::string_view> create(std::string model_id, std::string content,
                                                           std::string diff, bool diff_applied,
                                                           std::optional<std::string> emission_shape);

  friend bool operator==(const TaskReply&, const TaskReply&) = default;
};

}  // namespace vorn::acp_worker
