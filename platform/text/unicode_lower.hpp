#pragma once
// Lower-casing of whole code points, for names that compare without regard to
// case beyond ASCII (host names and domain suffixes).

#include <string>
#include <string_view>

namespace vorn::text {

// Each code point of valid UTF-8 text mapped to its simple lower-case form,
// except U+0130 (capital I with dot above), which takes its full mapping
// "i\u0307". Text that is not valid UTF-8 comes back unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace vorn::text
