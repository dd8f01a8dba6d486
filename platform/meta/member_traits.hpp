#pragma once
// The record type and the value type of a data member pointer, for readers
// and writers that declare a record as a table of its members.

namespace vorn::meta {

template <class M>
struct MemberTraits;
template <class Record, class Value>
struct MemberTraits<Value Record::*> {
  using record = Record;
  using value = Value;
};

}  // namespace vorn::meta
