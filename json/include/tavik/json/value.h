#pragma once
// Value: one generic JSON value (null, boolean, number, string, array or
// object). Whole numbers keep their integer form (unsigned when not
// negative, signed when negative) apart from floating-point numbers, so a
// value read and written back keeps its number text. Objects are maps
// ordered by the bytes of their keys; setting a key again replaces its value.
//
// Used for parsed command arguments, for the catch-all maps of records that
// keep members they do not name, and for buffered tagged enums.
//
// An object buffered while an internally tagged enum looked for its tag
// also remembers which keys stood more than once in the text (the map keeps
// the later value), so that the record read from it later can still refuse
// a repeated member of its own. Equality ignores that note.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavik::json {

class Value;
using Array = std::vector<Value>;
// std::less<> compares std::string by unsigned bytes, so the map is in key
// byte order, and lookups take string_view without a copy.
using Object = std::map<std::string, Value, std::less<>>;

enum class ValueType : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  // Defined out of line: inlined into some callers' in-place constructions,
  // GCC 12 warns falsely that the moved variant "may be used uninitialized".
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : m_data(value) {}
  // Any integer type. A non-negative number is held as unsigned and a
  // negative one as signed, exactly as a parsed number would be.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I value) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) {
        m_data = static_cast<std::int64_t>(value);
        return;
      }
    }
    m_data = static_cast<std::uint64_t>(value);
  }
  Value(double value) : m_data(value) {}
  Value(float value) : m_data(static_cast<double>(value)) {}
  Value(std::string value) : m_data(std::move(value)) {}
  Value(std::string_view value) : m_data(std::string(value)) {}
  Value(const char* value) : m_data(std::string(value)) {}
  Value(Array value) : m_data(std::move(value)) {}
  Value(Object value) : m_data(std::move(value)) {}

  ValueType type() const { return static_cast<ValueType>(m_data.index()); }
  bool is_null() const { return type() == ValueType::Null; }
  bool is_bool() const { return type() == ValueType::Bool; }
  // UInt, Int or Float.
  bool is_number() const {
    return type() == ValueType::UInt || type() == ValueType::Int || type() == ValueType::Float;
  }
  bool is_string() const { return type() == ValueType::String; }
  bool is_array() const { return type() == ValueType::Array; }
  bool is_object() const { return type() == ValueType::Object; }

  // Accessors for the held kind; calling one for another kind is a
  // programmer error (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(m_data); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(m_data); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(m_data); }
  double as_f64() const { return std::get<double>(m_data); }
  const std::string& as_string() const { return std::get<std::string>(m_data); }
  std::string& as_string() { return std::get<std::string>(m_data); }
  const Array& as_array() const { return std::get<Array>(m_data); }
  Array& as_array() { return std::get<Array>(m_data); }
  const Object& as_object() const { return std::get<Object>(m_data); }
  Object& as_object() { return std::get<Object>(m_data); }

  // The member of an object under `key`, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const;

  // Keys that stood more than once in a buffered object's text, each once,
  // in the order their first repeat was met; empty otherwise.
  std::span<const std::string> repeated_keys() const {
    if (!m_repeated_keys) return {};
    return *m_repeated_keys;
  }
  void set_repeated_keys(std::vector<std::string> keys) {
    m_repeated_keys = keys.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(keys));
  }

  bool operator==(const Value& other) const { return m_data == other.m_data; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> m_data;
  std::shared_ptr<const std::vector<std::string>> m_repeated_keys;
};

}  // namespace tavik::json
