#pragma once
// Reaching other Python modules. CPython 3.11 frees its import lock as it
// finalises, and a thread that gave up the interpreter lock to wait for the
// import lock (a first import, on a daemon thread) can still reach for it and
// crash the process. So the module's calls import nothing: what they need is
// looked up once, where the module is imported or an object set up.

#include "platform/python/error.hpp"

namespace vorn::py {

// The module named `name` if it is imported already (in sys.modules), or an
// empty Ref: nothing is imported.
Result<Ref> imported_module(const char* name);

// The attribute `attribute` of the module `module`, importing the module if
// need be: for the one-time lookups above.
Result<Ref> module_attribute(const char* module, const char* attribute);

}  // namespace vorn::py
