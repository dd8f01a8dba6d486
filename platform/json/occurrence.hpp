#pragma once
// The record of one queued tool call: its position in the batch (from 0) and
// a copy of the call. Its JSON text is the payload of the call's invocation
// event, so its bytes are fixed: {"ordinal":N,"call":<call>}, compact.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace vorn::json {

struct Occurrence {
  std::uint64_t ordinal = 0;
  Value call;

  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

inline constexpr Field<Occurrence> occurrence_fields[] = {
    field<&Occurrence::ordinal>("ordinal"),
    field<&Occurrence::call>("call"),
};
inline constexpr RecordSpec<Occurrence> occurrence_record{.name = "Occurrence", .fields = occurrence_fields};

// The occurrence's JSON text; never fails.
std::string write_occurrence_json(const Occurrence& occurrence);

// Reads an occurrence from a whole JSON text (object or array form).
std::expected<Occurrence, Error> read_occurrence_json(std::string_view bytes);

}  // namespace vorn::json
