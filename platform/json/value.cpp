#include "platform/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorn::json {
namespace {

bool key_less(const Object::Member& a, const Object::Member& b) { return a.first < b.first; }

auto lower_bound_key(auto& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Object::Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}

}  // namespace

Object Object::from_members(std::vector<Member> members) {
  Object object;
  auto key_order_broken = [](const Member& a, const Member& b) { return !(a.first < b.first); };
  if (std::adjacent_find(members.begin(), members.end(), key_order_broken) != members.end()) {
    // Stable, so that among equal keys the one read last stays last. Objects
    // are mostly small: an insertion sort moves least and allocates nothing.
    if (members.size() <= 32) {
      for (std::size_t i = 1; i < members.size(); ++i) {
        if (!(members[i].first < members[i - 1].first)) continue;
        Member moving = std::move(members[i]);
        std::size_t j = i;
        do {
          members[j] = std::move(members[j - 1]);
          --j;
        } while (j > 0 && moving.first < members[j - 1].first);
        members[j] = std::move(moving);
      }
    } else {
      std::stable_sort(members.begin(), members.end(), key_less);
    }
    // Of equal keys keep the last.
    auto out = members.begin();
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (std::next(it) != members.end() && std::next(it)->first == it->first) continue;
      if (out != it) *out = std::move(*it);
      ++out;
    }
    members.erase(out, members.end());
  }
  object.members_ = std::move(members);
  return object;
}

void Object::insert_or_assign(std::string key, Value value) {
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

bool Object::erase(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value Value::floating(double d) {
  Value v;
  if (std::isfinite(d)) {
    v.kind_ = Kind::floating;
    v.double_ = d;
  }
  return v;
}

Value::Value(const Value& other) : kind_(other.kind_) {
  switch (kind_) {
    case Kind::string: new (&string_) std::string(other.string_); break;
    case Kind::array: new (&array_) Array(other.array_); break;
    case Kind::object: new (&object_) Object(other.object_); break;
    default: scalar_ = other.scalar_; break;
  }
}

void Value::move_heavy_from(Value&& other) noexcept {
  switch (kind_) {
    case Kind::string: new (&string_) std::string(std::move(other.string_)); break;
    case Kind::array: new (&array_) Array(std::move(other.array_)); break;
    default: new (&object_) Object(std::move(other.object_)); break;
  }
}

void Value::destroy_heavy() noexcept {
  switch (kind_) {
    case Kind::string: string_.~basic_string(); break;
    case Kind::array: array_.~Array(); break;
    default: object_.~Object(); break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    if (kind_ >= Kind::string) destroy_heavy();
    kind_ = other.kind_;
    if (kind_ < Kind::string) scalar_ = other.scalar_;
    else move_heavy_from(std::move(other));
  }
  return *this;
}

void Value::wrong_kind(Kind wanted) const {
  static constexpr const char* names[] = {"null", "boolean", "unsigned integer", "negative integer",
                                          "float", "string", "array", "object"};
  throw std::logic_error(std::string("JSON value is ") + names[static_cast<int>(kind_)] + ", not " +
                         names[static_cast<int>(wanted)]);
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.bool_ == b.bool_;
    case Kind::unsigned_integer: return a.unsigned_ == b.unsigned_;
    case Kind::negative_integer: return a.negative_ == b.negative_;
    case Kind::floating: return a.double_ == b.double_;
    case Kind::string: return a.string_ == b.string_;
    case Kind::array: return a.array_ == b.array_;
    case Kind::object: return a.object_ == b.object_;
  }
  return false;
}

Value bytes_to_json_array(std::string_view bytes) {
  Array elements;
  elements.reserve(bytes.size());
  for (unsigned char byte : bytes) elements.push_back(Value::unsigned_integer(byte));
  return Value(std::move(elements));
}

}  // namespace vorn::json
