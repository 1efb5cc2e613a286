/*
 * Reads an enum whose variants carry no data, from text or from a parsed Value, and yields the
 * position of its name in names. Both inputs accept the bare name or an object with one member
 * whose value is null: with names A and B, "B" and {"B":null} both give 1. The lookup and its
 * error message are shared by the two paths.
 */
#include "tavik/json/unit_enum.h"

namespace tavik::json::detail {
namespace {

Result<std::size_t> match(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::unexpected(Error(unknown_variant_message(text, names)));
}

}  // namespace

// The first letter selects the literal and the other three are checked once it is consumed; any
// other start is a type error.
Status read_unit(Reader& reader) {
  if (reader.peek() == 'n') {
    reader.bump();
    return reader.read_ident("ull");
  }
  return std::unexpected(reader.invalid_type("unit"));
}

Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names) {
  const int c = reader.peek();
  if (c == '"') {
    const std::string_view text = TRY(reader.read_string());
    auto index = match(text, names);
    // match builds its error without a reader, so the message is raised again through the reader.
    if (!index) return std::unexpected(reader.error(index.error().message()));
    return *index;
  }
  if (c == -1) return std::unexpected(reader.peek_error("EOF while parsing a value"));
  if (c != '{') return std::unexpected(reader.peek_error("expected value"));
  TRY(reader.enter());
  reader.bump();
  // The key names the variant: anything but a string is the wrong type for
  // it ("invalid type: integer `1`, expected variant identifier").
  if (reader.peek() != '"') return std::unexpected(reader.invalid_type("variant identifier"));
  const std::string_view text = TRY(reader.read_string());
  auto index = match(text, names);
  if (!index) return std::unexpected(reader.error(index.error().message()));
  TRY(reader.read_colon());
  TRY(read_unit(reader));
  const int close = reader.peek();
  if (close == -1) return std::unexpected(reader.error("EOF while parsing an object"));
  // After the null only the closing brace may follow, so a comma that starts a second member ends
  // here.
  if (close != '}') return std::unexpected(reader.error("expected value"));
  reader.bump();
  reader.leave();
  return *index;
}

Result<std::size_t> read_unit_variant_value(const Value& value, std::span<const std::string_view> names) {
  if (value.is_string()) return match(value.as_string(), names);
  if (value.is_object()) {
    const Object& object = value.as_object();
    // Requiring exactly one member also makes it valid to dereference begin() below.
    if (object.size() != 1) return std::unexpected(Error(invalid_value_message("map", "map with a single key")));
    const auto& [key, member] = *object.begin();
    const std::size_t index = TRY(match(key, names));
    if (!member.is_null()) return std::unexpected(Error(invalid_type_message(found_value(member), "unit")));
    return index;
  }
  return std::unexpected(Error(invalid_type_message(found_value(value), "string or map")));
}

}  // namespace tavik::json::detail
