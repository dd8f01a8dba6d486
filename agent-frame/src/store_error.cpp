/*
 * Renders each StoreError as a one-line message chosen by its kind, filling in only the field that
 * kind carries; a Codec error uses the CodecError's own text, and a Backend message leaves out the
 * source text.
 */
#include "agent-frame/src/store_error.hpp"

#include <fmt/format.h>

namespace vorn::frame {

std::string_view store_op_name(StoreOp op) { return op == StoreOp::Get ? "get" : "insert"; }

std::string display(const StoreError& error) {
  using Kind = StoreError::Kind;
  switch (error.kind) {
    case Kind::NotFound: return fmt::format("node not found: {}", error.cid);
    case Kind::Codec: return display(error.codec);
    case Kind::Backend: return fmt::format("store backend error during {}", store_op_name(error.op));
    case Kind::Collision: return fmt::format("content-id collision: {} already holds different bytes", error.cid);
    case Kind::TypedReadIdentity: return fmt::format("typed read did not preserve the identity named by {}", error.cid);
  }
  return {};
}

}  // namespace vorn::frame
