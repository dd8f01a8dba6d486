#pragma once
// The binding layer in one include: references, errors, conversions, classes,
// module functions and submodules.

#include "platform/python/call.hpp"
#include "platform/python/class.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"
#include "platform/python/exception.hpp"
#include "platform/python/guard.hpp"
#include "platform/python/module.hpp"
#include "platform/python/once.hpp"
#include "platform/python/ref.hpp"
#include "platform/python/signature.hpp"
#include "platform/python/path.hpp"
#include "platform/python/str_dict.hpp"
