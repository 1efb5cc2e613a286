/*
 * Splits an enum that carries its tag inside the data into a variant index and the remaining
 * parts, kept as generic values. The object form takes the tag at any position, the array form
 * only as the first element. Both resolve the name to its position in names, so the buffered rest
 * can be decoded once the variant is known. A tag already held as a Value goes through
 * read_tag_value.
 */
#include "tavik/json/tagged_enum.h"

#include <fmt/format.h>

namespace tavik::json::detail {
namespace {

// The position found is the variant index, so the order of names matters. The comparison is exact,
// and a repeated name resolves to its first position.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string TaggedShape::text_unknown_variant(std::string_view name) const {
  if (text_lists_one_of) return unknown_variant_one_of_message(name, names);
  return unknown_variant_message(name, names);
}

// Members may come ahead of the tag, so all others are buffered in input order, repeats included.
// On an error the outputs may already be partly filled.
Status TaggedShape::read_object(Reader& reader, std::size_t& variant,
                                std::vector<std::pair<std::string, Value>>& members) const {
  TRY(reader.enter());
  reader.bump();
  bool first = true;
  bool have_tag = false;
  while (TRY(reader.next_member(first))) {
    const std::string_view key = TRY(reader.read_string());
    if (key == tag) {
      if (have_tag) {
        reader.peek();
        return std::unexpected(reader.error(duplicate_field_message(tag)));
      }
      have_tag = true;
      TRY(reader.read_colon());
      if (reader.peek() != '"') return std::unexpected(reader.invalid_type("variant identifier"));
      const std::string_view name = TRY(reader.read_string());
      const auto index = find_name(names, name);
      if (!index) return std::unexpected(reader.error(text_unknown_variant(name)));
      variant = *index;
      continue;
    }
    // read_string gives only a view, so the key is copied before the reader moves on to the value.
    std::string owned(key);
    TRY(reader.read_colon());
    Value value = TRY(reader.read_buffered_value());
    members.emplace_back(std::move(owned), std::move(value));
  }
  // A missing tag is reported after the closing brace.
  reader.end_object();
  if (!have_tag) return std::unexpected(reader.error(missing_field_message(tag)));
  reader.leave();
  return {};
}

Status TaggedShape::read_array(Reader& reader, std::size_t& variant, std::vector<Value>& elements) const {
  TRY(reader.enter());
  reader.bump();
  bool first = true;
  // An empty array has no element to hold the tag, so it is reported as a missing field.
  if (!TRY(reader.next_element(first))) {
    reader.end_array();
    return std::unexpected(reader.error(missing_field_message(tag)));
  }
  if (reader.peek() != '"') return std::unexpected(reader.invalid_type("variant identifier"));
  const std::string_view name = TRY(reader.read_string());
  const auto index = find_name(names, name);
  if (!index) return std::unexpected(reader.error(text_unknown_variant(name)));
  variant = *index;
  while (TRY(reader.next_element(first))) elements.push_back(TRY(reader.read_buffered_value()));
  reader.end_array();
  reader.leave();
  return {};
}

Result<std::size_t> TaggedShape::read_tag_value(const Value& value, ValueMode mode) const {
  if (value.is_string()) {
    const auto index = find_name(names, value.as_string());
    if (!index) return std::unexpected(Error(unknown_variant_message(value.as_string(), names)));
    return *index;
  }
  // A buffered value may also give the variant by index: with three names, 2 is accepted and 3
  // fails with "variant index 0 <= i < 3".
  if (mode == ValueMode::Buffer && value.type() == ValueType::UInt) {
    if (value.as_u64() < names.size()) return static_cast<std::size_t>(value.as_u64());
    return std::unexpected(Error(
        invalid_value_message(found_integer(value.as_u64()), fmt::format("variant index 0 <= i < {}", names.size()))));
  }
  return std::unexpected(Error(invalid_type_message(found_value(value), "variant identifier")));
}

}  // namespace tavik::json::detail
