/*
 * Builds the wording of read failures. The found_ functions turn the offending input into a phrase
 * such as integer `3`, and the _message functions set such a phrase, or a key, a count or a list
 * of names, into the full text. Nothing here keeps state or knows a position; the Reader adds that
 * when it makes an Error.
 */
#include "tavik/json/messages.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "tavik/json/float_text.h"

namespace tavik::json {
namespace {

// Characters that a found text shows as \u{..}, the way the files' other
// readers quote a string in their messages: those that print as nothing or
// change how the text around them shows (controls, format characters,
// separators other than the plain space, surrogates, private-use and
// unassigned code points), and combining marks, which would otherwise join
// the character before them.
bool shown_escaped(UChar32 code_point) {
  switch (u_charType(code_point)) {
    // This takes in the plain space too, so found_string must deal with printable ASCII before it
    // asks.
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    default: break;
  }
  return u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND) != 0;
}

}  // namespace

std::string found_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string found_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string found_float(double value) {
  std::string out = "floating point `";
  // A whole float keeps its point, so 3.0 reads `3.0` and cannot be mistaken for the integer `3`.
  append_f64(out, value);
  out.push_back('`');
  return out;
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  // Nine is the eight bytes of the opening `string "` plus the closing quote; escapes may still
  // make the text grow past this.
  out.reserve(text.size() + 9);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        ++i;
        continue;
      case '\\':
        out.append("\\\\");
        ++i;
        continue;
      case '\n':
        out.append("\\n");
        ++i;
        continue;
      case '\r':
        out.append("\\r");
        ++i;
        continue;
      case '\t':
        out.append("\\t");
        ++i;
        continue;
      case 0:
        out.append("\\0");
        ++i;
        continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    UChar32 code_point = 0;
    std::int32_t next = static_cast<std::int32_t>(i);
    // U8_NEXT moves `next` past the sequence and gives a negative code point for ill-formed bytes.
    // Those are then copied as they stand, and since `next` moves at least one byte, the loop
    // ends.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), next, static_cast<std::int32_t>(text.size()),
            code_point);
    const auto end = static_cast<std::size_t>(next);
    if (code_point >= 0 && shown_escaped(code_point)) {
      out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point)));
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  out.push_back('"');
  return out;
}

std::string found_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::UInt: return found_integer(number.u);
    case Number::Kind::Int: return found_integer(number.i);
    case Number::Kind::Float: break;
  }
  return found_float(number.f);
}

// A Value made from a number in the text gets the same phrase as found_number gives, because both
// go by the kind held. Containers are named only by kind, without their contents.
std::string found_value(const Value& value) {
  switch (value.type()) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case ValueType::UInt: return found_integer(value.as_u64());
    case ValueType::Int: return found_integer(value.as_i64());
    case ValueType::Float: return found_float(value.as_f64());
    case ValueType::String: return found_string(value.as_string());
    case ValueType::Array: return "sequence";
    case ValueType::Object: break;
  }
  return "map";
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_message(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

namespace {

// An empty list would leave "one of " with nothing after it, so the callers that word an unknown
// name test for that first.
std::string one_of_list(std::span<const std::string_view> names) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(fmt::format("`{}`", names[i]));
  }
  return out;
}

}  // namespace

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  return one_of_list(names);
}

// Differs from unknown_variant_message for one or two names: a single name still reads "expected
// one of `a`", not "expected `a`".
std::string unknown_variant_one_of_message(std::string_view text, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
  return fmt::format("unknown variant `{}`, expected {}", text, one_of_list(names));
}

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
  return fmt::format("unknown variant `{}`, expected {}", text, name_list(names));
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(names));
}

}  // namespace tavik::json
