#include "agent-frame/src/dag_value.hpp"

#include <bit>
#include <limits>

namespace vorn::frame {

std::optional<std::int64_t> DagInt::to_signed() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (argument > kMax) return std::nullopt;
  const auto magnitude = static_cast<std::int64_t>(argument);
  return negative ? -1 - magnitude : magnitude;
}

bool operator==(const DagValue& a, const DagValue& b) {
  // Floats compare by their bits, so a value equals itself even when it is NaN
  // and the two zeros stay apart, as they do in the encoded bytes.
  const double* fa = a.get_if<double>();
  const double* fb = b.get_if<double>();
  if (fa != nullptr || fb != nullptr) {
    return fa != nullptr && fb != nullptr && std::bit_cast<std::uint64_t>(*fa) == std::bit_cast<std::uint64_t>(*fb);
  }
  return a.value == b.value;
}

}  // namespace vorn::frame
