/*
 * Records for a backend probe record and its provenance table. Both refuse unknown keys, so a
 * misspelt key fails the read instead of being dropped. No key is required in either record.
 */
#include "vorn-core/src/config/probe_record.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<ProbeProvenanceV1>& record_of(engine::Tag<ProbeProvenanceV1>) {
  static const engine::Record<ProbeProvenanceV1> record{
      "ProbeProvenanceV1", engine::UnknownKeys::refuse,
      {
          field<&ProbeProvenanceV1::source>("source"),
          field<&ProbeProvenanceV1::probed>("probed"),
          field<&ProbeProvenanceV1::derived_serving>("derived_serving"),
      }};
  return record;
}

// The order of this list sets the positional form. `provenance` is read with the refusing record
// above, so an unknown key inside it fails the read as well.
const engine::Record<ProbeRecordV1>& record_of(engine::Tag<ProbeRecordV1>) {
  static const engine::Record<ProbeRecordV1> record{
      "ProbeRecordV1", engine::UnknownKeys::refuse,
      {
          field<&ProbeRecordV1::name>("name"),
          field<&ProbeRecordV1::endpoint>("endpoint"),
          field<&ProbeRecordV1::kind>("kind"),
          field<&ProbeRecordV1::api>("api"),
          field<&ProbeRecordV1::serving>("serving"),
          field<&ProbeRecordV1::model>("model"),
          field<&ProbeRecordV1::tiers>("tiers"),
          field<&ProbeRecordV1::record>("record"),
          field<&ProbeRecordV1::provenance>("provenance"),
      }};
  return record;
}

}  // namespace vorn::core::config
