/*
 * Renders an OsError's code as text through text::os_error_text.
 */
#include "platform/fs/error.hpp"

#include "platform/text/os_error.hpp"

namespace vorn::fs {

std::string OsError::display() const { return text::os_error_text(code); }

}  // namespace vorn::fs
