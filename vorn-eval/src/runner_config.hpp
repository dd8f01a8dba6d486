#pragma once
// The settings of a run of evaluation cases against a worker executable. The
// host builds and reads it; nothing in the module consumes it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::eval {

struct RunnerConfig {
  std::string worker_bin;  // raw path bytes
  std::optional<std::string> mock_endpoint;
  std::optional<std::string> model_override;
  // Held as whole seconds and the remaining nanoseconds, so every count of
  // milliseconds up to 2^64 - 1 reads back unchanged.
  std::uint64_t timeout_seconds = 60;
  std::uint32_t timeout_nanos = 0;
  bool coder_mode = false;

  void set_timeout_ms(std::uint64_t ms) {
    timeout_seconds = ms / 1000;
    timeout_nanos = static_cast<std::uint32_t>(ms % 1000 * 1'000'000);
  }
  std::uint64_t timeout_ms() const { return timeout_seconds * 1000 + timeout_nanos / 1'000'000; }
};

}  // namespace vorn::eval
