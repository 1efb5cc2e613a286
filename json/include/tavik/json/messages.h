#pragma once
// The texts of reading errors: what was found ("integer `5`", "map") and the
// message templates ("invalid type: <found>, expected <expected>", ...).
// Record readers and custom codecs compose every error through these so
// all readers word their failures alike.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tavik/json/reader.h"
#include "tavik/json/value.h"

namespace tavik::json {

// Found texts.
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
// "floating point `1.5`": the shortest text that reads back as the same
// double, with ".0" on whole numbers.
std::string found_float(double value);
// "string \"a\\\"b\"": the text in double quotes with backslash escapes.
std::string found_string(std::string_view text);
std::string found_number(const Number& number);
std::string found_value(const Value& value);

// "invalid type: <found>, expected <expected>".
std::string invalid_type_message(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "invalid length <n>, expected <expected>".
std::string invalid_length_message(std::size_t count, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// "unknown variant `x`, expected `a` or `b`".
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names);
// "unknown variant `x`, expected one of `a`, `b`": the long list form for
// any number of names.
std::string unknown_variant_one_of_message(std::string_view text, std::span<const std::string_view> names);
// "unknown field `x`, expected one of `a`, `b`, `c`".
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

}  // namespace tavik::json
