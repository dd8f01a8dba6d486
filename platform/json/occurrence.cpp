/*
 * Converts an Occurrence to and from JSON text by handing occurrence_record's field list to the
 * shared record writer and reader.
 */
#include "platform/json/occurrence.hpp"

namespace vorn::json {

std::string write_occurrence_json(const Occurrence& occurrence) { return record_to_text(occurrence, occurrence_record); }

std::expected<Occurrence, Error> read_occurrence_json(std::string_view bytes) {
  return read_record_text(bytes, occurrence_record);
}

}  // namespace vorn::json
