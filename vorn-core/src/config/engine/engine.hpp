#pragma once
// The configuration record engine: what a declaration of a configuration type
// includes. One declaration of a record, an enumeration or a choice serves
// the document path (the text of one file, with positions), the table path
// (parsed, layered tables) and the write-back into a TOML table.
//
//   node.hpp         the two paths' view of a TOML value
//   codec.hpp        the codec interface and the entry points
//                    read_text / read_value / write_value
//   access.hpp       table and sequence accesses for hand-written readers
//   scalars.hpp      booleans, strings, paths, unsigned integers, floats
//   containers.hpp   optional values, lists, sets, maps keyed by name
//   enumeration.hpp  words (Words<E>) and words that carry data (Choice<V>)
//   untagged.hpp     untagged choices (Untagged<V>)
//   record.hpp       records (Record<T>, field<&T::member>("key"))

#include "vorn-core/src/config/engine/access.hpp"
#include "vorn-core/src/config/engine/codec.hpp"
#include "vorn-core/src/config/engine/containers.hpp"
#include "vorn-core/src/config/engine/enumeration.hpp"
#include "vorn-core/src/config/engine/record.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"
#include "vorn-core/src/config/engine/untagged.hpp"
