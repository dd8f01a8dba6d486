#include "agent-frame/src/canonical.hpp"

#include <algorithm>

namespace vorn::frame {

std::expected<DagValue, CodecError> decode_canonical_dag_cbor(std::span<const std::uint8_t> bytes) {
  auto value = read_dag_value(bytes);
  if (!value) return std::unexpected(CodecError::decode(std::move(value.error())));
  std::vector<std::uint8_t> rewritten;
  rewritten.reserve(bytes.size());
  if (auto written = write_dag_value(rewritten, *value); !written) {
    return std::unexpected(CodecError::encode(std::move(written.error())));
  }
  if (!std::ranges::equal(rewritten, bytes)) return std::unexpected(CodecError::not_canonical());
  return std::move(*value);
}

std::expected<void, CodecError> check_canonical_dag_cbor(std::span<const std::uint8_t> bytes) {
  auto value = decode_canonical_dag_cbor(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  return {};
}

}  // namespace vorn::frame
