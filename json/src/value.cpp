/*
 * Looks up object members without inserting, and gives a null pointer both for an absent key and
 * for a non-object.
 */
#include "tavik/json/value.h"

namespace tavik::json {

Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(Value&& other) noexcept = default;

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& object = as_object();
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

}  // namespace tavik::json
