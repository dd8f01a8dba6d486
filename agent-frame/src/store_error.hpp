#pragma once
// Failures of a content-addressed node store.

#include <cstdint>
#include <string>
#include <string_view>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"

namespace vorn::frame {

enum class StoreOp : std::uint8_t { Get, Insert };

// "get" or "insert".
std::string_view store_op_name(StoreOp op);

struct StoreError {
  enum class Kind : std::uint8_t {
    NotFound,           // "node not found: {}"
    Codec,              // the CodecError's own text
    Backend,            // "store backend error during {}" (the operation only)
    Collision,          // "content-id collision: {} already holds different bytes"
    TypedReadIdentity,  // "typed read did not preserve the identity named by {}"
  };
  Kind kind = Kind::NotFound;
  Cid cid{};             // NotFound, Collision, TypedReadIdentity
  CodecError codec{};    // Codec
  StoreOp op = StoreOp::Get;  // Backend
  std::string source;    // Backend: the underlying failure's text, kept for callers that show it

  static StoreError not_found(const Cid& cid) { return {Kind::NotFound, cid}; }
  static StoreError codec_error(CodecError error) { return {Kind::Codec, {}, std::move(error)}; }
  static StoreError backend(StoreOp op, std::string source) { return {Kind::Backend, {}, {}, op, std::move(source)}; }
  static StoreError collision(const Cid& cid) { return {Kind::Collision, cid}; }
  static StoreError typed_read_identity(const Cid& cid) { return {Kind::TypedReadIdentity, cid}; }
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

std::string display(const StoreError& error);

}  // namespace vorn::frame
