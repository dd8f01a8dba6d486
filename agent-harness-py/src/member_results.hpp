#pragma once
// Engine results as the values harness.Session members return: an event as
// its CID text, nothing as None, a failure as a ValueError with its display
// text.

#include <expected>
#include <string>

#include "agent-frame/src/cid.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/exception.hpp"

namespace vorn::py_modules {

inline py::Result<std::string> cid_result(const std::expected<frame::Cid, harness::HarnessError>& event) {
  if (!event) return py::raise_as<py::ValueError>(event.error());
  return frame::cid_text(*event);
}

inline py::Result<py::None> none_result(const std::expected<void, harness::HarnessError>& result) {
  if (!result) return py::raise_as<py::ValueError>(result.error());
  return py::None{};
}

}  // namespace vorn::py_modules
