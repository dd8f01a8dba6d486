#include "agent-frame/src/canonical.hpp"

#include <algorithm>

#include "agent-frame/src/cbor_validator.hpp"

namespace vorn::frame {

std::expected<void, CodecError> canonical_verdict(const CanonicalTally& tally) {
  if (tally.non_finite_float) {
    // The writer drops the float's own message for that of the outermost
    // container holding it.
    const auto top = static_cast<Major>(tally.top_byte >> 5);
    const char* message = top == Major::List  ? kListElementFailure
                          : top == Major::Map ? kStructValueFailure
                                              : kNonFiniteFloatMessage;
    return std::unexpected(CodecError::encode(EncodeFault::msg(message)));
  }
  if (!tally.rewrites_identically) return std::unexpected(CodecError::not_canonical());
  return {};
}

std::expected<void, CodecError> check_canonical_dag_cbor(std::span<const std::uint8_t> bytes) {
  // Records are nearly always canonical: the quick pass accepts those, and
  // the strict reader decides everything else, which failure included.
  if (is_plainly_canonical(bytes)) return {};
  const auto tally = scan_dag_value(bytes);
  if (!tally) return std::unexpected(CodecError::decode(tally.error()));
  return canonical_verdict(*tally);
}

}  // namespace vorn::frame
