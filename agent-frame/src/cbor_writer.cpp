#include "agent-frame/src/cbor_writer.hpp"

#include <bit>
#include <cmath>

namespace vorn::frame {

void CborWriter::head(Major major, std::uint64_t argument) {
  const auto lead = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
  // Most heads of records are one byte: keys, small counts and numbers.
  if (argument < 24) {
    out_->push_back(static_cast<std::uint8_t>(lead | argument));
    return;
  }
  std::uint8_t buffer[9];
  const std::size_t width = argument <= 0xFF ? 1 : argument <= 0xFFFF ? 2 : argument <= 0xFFFFFFFF ? 4 : 8;
  buffer[0] = static_cast<std::uint8_t>(lead | (width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27));
  for (std::size_t i = 0; i < width; ++i) buffer[1 + i] = static_cast<std::uint8_t>(argument >> (8 * (width - 1 - i)));
  out_->insert(out_->end(), buffer, buffer + 1 + width);
}

void CborWriter::text(std::string_view value) {
  head(Major::Text, value.size());
  out_->insert(out_->end(), value.begin(), value.end());
}

void CborWriter::bytes(std::span<const std::uint8_t> value) {
  head(Major::Bytes, value.size());
  out_->insert(out_->end(), value.begin(), value.end());
}

std::expected<void, EncodeFault> CborWriter::float64(double value) {
  if (!std::isfinite(value)) return std::unexpected(EncodeFault::msg(kNonFiniteFloatMessage));
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::uint8_t buffer[9] = {0xFB};
  for (std::size_t i = 0; i < 8; ++i) buffer[1 + i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
  out_->insert(out_->end(), buffer, buffer + 9);
  return {};
}

void CborWriter::link(const Cid& cid) {
  // Tag 42 (0xD8 0x2A), the byte string's head, then its content: the zero
  // byte that is the identity multibase prefix DAG-CBOR links carry, and the
  // binary CID. Put together here and appended at once: records hold many links.
  constexpr std::size_t kHeadRoom = 2 + 2;  // the tag, and a byte string head of at most two bytes
  static_assert(1 + kMaxCidBinarySize <= 0xFF, "a link's byte string head takes at most two bytes");
  std::uint8_t buffer[kHeadRoom + 1 + kMaxCidBinarySize];
  std::uint8_t* const content = buffer + kHeadRoom;
  content[0] = 0x00;
  const std::size_t size = 1 + write_cid_bytes(cid, content + 1);
  std::uint8_t* start = content;
  if (size >= 24) {
    *--start = static_cast<std::uint8_t>(size);
    *--start = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Major::Bytes) << 5 | 24);
  } else {
    *--start = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Major::Bytes) << 5 | size);
  }
  *--start = static_cast<std::uint8_t>(kLinkTag);
  *--start = 0xD8;
  out_->insert(out_->end(), start, content + size);
}

}  // namespace vorn::frame
