/*
 * Builds the BackendRef key table once, on first call, and returns the same object on each later
 * call. It binds the five optional members to keys spelled like them, and any other key is
 * refused.
 */
#include "vorn-core/src/config/backend_ref.hpp"

namespace vorn::core::config {

using engine::field;

// The compiler picks this overload from the tag type, as it does for every other record_of here.
const engine::Record<BackendRef>& record_of(engine::Tag<BackendRef>) {
  static const engine::Record<BackendRef> record{
      "BackendRef", engine::UnknownKeys::refuse,
      {
          field<&BackendRef::endpoint>("endpoint"),
          field<&BackendRef::model>("model"),
          field<&BackendRef::kind>("kind"),
          field<&BackendRef::api_key_env>("api_key_env"),
          field<&BackendRef::api_key_file>("api_key_file"),
      }};
  return record;
}

}  // namespace vorn::core::config
