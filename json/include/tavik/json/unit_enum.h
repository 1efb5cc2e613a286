#pragma once
// Unit enums: an enum written as one of its names. Reading accepts the name
// as a string, or a one-member object whose key is the name and whose value
// is null ({"mic": null}); an unknown name fails with "unknown variant `x`,
// expected `a` or `b`". An enum with a fallback variant reads every other
// string as that variant instead (and accepts strings only).
//
// Declare, in the enum's namespace:
//   const json::UnitEnum<Track>& json_enum(json::Tag<Track>) {
//     static const json::UnitEnum<Track> names{{"mic", Track::Mic}, {"system", Track::System}};
//     return names;
//   }

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/json/codec.h"
#include "tavik/json/record.h"

namespace tavik::json {

namespace detail {

// The reading of a name shared by every unit enum: gives the index of the
// name in `names`, or fails with the enum's errors.
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names);
Result<std::size_t> read_unit_variant_value(const Value& value, std::span<const std::string_view> names);
// The null of the one-member object form ("unit").
Status read_unit(Reader& reader);

}  // namespace detail

template <class E>
class UnitEnum {
 public:
  // The variants in declaration order with their names.
  UnitEnum(std::initializer_list<std::pair<std::string_view, E>> variants) {
    for (const auto& [name, value] : variants) {
      m_names.push_back(name);
      m_values.push_back(value);
    }
  }
  // Every string that is not a name reads as `fallback`.
  UnitEnum with_fallback(E fallback) && {
    m_fallback = fallback;
    return std::move(*this);
  }

  std::string_view name_of(E value) const {
    for (std::size_t i = 0; i < m_values.size(); ++i) {
      if (m_values[i] == value) return m_names[i];
    }
    return {};
  }
  std::span<const std::string_view> names() const { return m_names; }
  const std::vector<E>& values() const { return m_values; }
  const std::optional<E>& fallback() const { return m_fallback; }

  E from_index(std::size_t index) const { return m_values[index]; }
  E from_text(std::string_view text) const {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      if (m_names[i] == text) return m_values[i];
    }
    return *m_fallback;
  }

 private:
  std::vector<std::string_view> m_names;
  std::vector<E> m_values;
  std::optional<E> m_fallback;
};

template <class E>
concept IsUnitEnum = requires { { json_enum(Tag<E>{}) } -> std::same_as<const UnitEnum<E>&>; };

template <class E>
  requires IsUnitEnum<E>
struct Codec<E> {
  static Status read(Reader& reader, E& out) {
    const UnitEnum<E>& table = json_enum(Tag<E>{});
    if (table.fallback()) {
      if (reader.peek() != '"') return std::unexpected(reader.invalid_type("a string"));
      out = table.from_text(TRY(reader.read_string()));
      return {};
    }
    out = table.from_index(TRY(detail::read_unit_variant(reader, table.names())));
    return {};
  }
  static Status read_value(const Value& value, E& out, ValueMode) {
    const UnitEnum<E>& table = json_enum(Tag<E>{});
    if (table.fallback()) {
      if (!value.is_string()) return std::unexpected(Error(invalid_type_message(found_value(value), "a string")));
      out = table.from_text(value.as_string());
      return {};
    }
    out = table.from_index(TRY(detail::read_unit_variant_value(value, table.names())));
    return {};
  }
  static void write(Writer& writer, E value) { writer.string(json_enum(Tag<E>{}).name_of(value)); }
};

}  // namespace tavik::json
