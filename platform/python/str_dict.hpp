#pragma once
// Dicts of str to str at the boundary (file names to contents, for instance).

#include <string>
#include <utility>
#include <vector>

#include "platform/python/convert.hpp"

namespace vorn::py {

// The items of a dict whose keys and values are all str, in the dict's order.
// As an argument it accepts a dict or a dict subclass, and the first key or
// value that is not a str ends the conversion with that item's TypeError. As a
// result it becomes a new dict; a later duplicate key replaces an earlier one.
struct StrDict {
  std::vector<std::pair<std::string, std::string>> entries;
};

template <>
struct FromPy<StrDict> {
  static Result<StrDict> extract(PyObject* object);
};

template <>
struct IntoPy<StrDict> {
  static Result<PyObject*> convert(const StrDict& dict);
};

}  // namespace vorn::py
