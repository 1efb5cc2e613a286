#pragma once
// Codec<M>: how one C++ type is read from JSON text, read from a parsed
// Value, and written. The record layer calls the codec of each field's type;
// a field may name its own codec instead (record.h, FieldBuilder::with).
//
// A codec is a struct with three static functions:
//   static Status read(Reader& reader, M& out);
//   static Status read_value(const Value& value, M& out, ValueMode mode);
//   static void write(Writer& writer, const M& value);
// read() starts before the value (whitespace not yet skipped) and leaves the
// reader after it. Errors follow the reading rules every record shares: the
// found and expected texts of messages.h.
//
// Provided here: bool, the integer types (u8 ... u64, i8 ... i64), float
// (f32) and double (f64), std::string, std::filesystem::path,
// std::optional<X>, std::vector<X>, std::set<X> (an array; a repeated
// element adds nothing), std::map<std::string, X>, std::pair<X, Y> (a
// two-element array) and Value. Records and enums get
// theirs from record.h, unit_enum.h and tagged_enum.h.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavik/base/try.h"
#include "tavik/json/error.h"
#include "tavik/json/messages.h"
#include "tavik/json/reader.h"
#include "tavik/json/value.h"
#include "tavik/json/writer.h"

namespace tavik::json {

// Which rules apply to a record read from a parsed value: Value for a value
// parsed on its own (command arguments), Buffer for the members set aside
// while an internally tagged enum looked for its tag. They differ only in
// the wording of an over-long array and in accepting variant indexes.
enum class ValueMode : std::uint8_t { Value, Buffer };

template <class M>
struct Codec;

template <class M>
concept HasCodec = requires { sizeof(Codec<M>); };

namespace detail {

inline Status fail(const Reader& reader, std::string message) { return std::unexpected(reader.error(std::move(message))); }
inline Status fail(std::string message) { return std::unexpected(Error(std::move(message))); }

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  }
}

// Converts a scanned number to the integer type, or gives the message.
template <class I>
std::optional<std::string> integer_from(const Number& number, I& out) {
  constexpr std::string_view name = integer_name<I>();
  switch (number.kind) {
    case Number::Kind::UInt:
      if (number.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return invalid_value_message(found_integer(number.u), name);
      out = static_cast<I>(number.u);
      return std::nullopt;
    case Number::Kind::Int:
      if constexpr (std::is_signed_v<I>) {
        if (number.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(number.i);
          return std::nullopt;
        }
      }
      return invalid_value_message(found_integer(number.i), name);
    case Number::Kind::Float: break;
  }
  return invalid_type_message(found_float(number.f), name);
}

// A number read as a 32-bit float: the nearest float to the literal.
float float_from(const Number& number);

}  // namespace detail

template <>
struct Codec<bool> {
  static Status read(Reader& reader, bool& out) {
    const int c = reader.peek();
    if (c == 't') {
      reader.bump();
      TRY(reader.read_ident("rue"));
      out = true;
      return {};
    }
    if (c == 'f') {
      reader.bump();
      TRY(reader.read_ident("alse"));
      out = false;
      return {};
    }
    return std::unexpected(reader.invalid_type("a boolean"));
  }
  static Status read_value(const Value& value, bool& out, ValueMode) {
    if (!value.is_bool()) return detail::fail(invalid_type_message(found_value(value), "a boolean"));
    out = value.as_bool();
    return {};
  }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static Status read(Reader& reader, I& out) {
    const int c = reader.peek();
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(reader.invalid_type(detail::integer_name<I>()));
    const Number number = TRY(reader.read_number());
    if (auto message = detail::integer_from(number, out)) return detail::fail(reader, std::move(*message));
    return {};
  }
  static Status read_value(const Value& value, I& out, ValueMode) {
    Number number;
    switch (value.type()) {
      case ValueType::UInt: number.kind = Number::Kind::UInt; number.u = value.as_u64(); break;
      case ValueType::Int: number.kind = Number::Kind::Int; number.i = value.as_i64(); break;
      case ValueType::Float: number.kind = Number::Kind::Float; number.f = value.as_f64(); break;
      default: return detail::fail(invalid_type_message(found_value(value), detail::integer_name<I>()));
    }
    if (auto message = detail::integer_from(number, out)) return detail::fail(std::move(*message));
    return {};
  }
  static void write(Writer& writer, I value) {
    if constexpr (std::is_signed_v<I>) {
      writer.i64(value);
    } else {
      writer.u64(value);
    }
  }
};

template <class F>
  requires(std::is_same_v<F, float> || std::is_same_v<F, double>)
struct Codec<F> {
  static constexpr std::string_view NAME = std::is_same_v<F, float> ? "f32" : "f64";
  static Status read(Reader& reader, F& out) {
    const int c = reader.peek();
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(reader.invalid_type(NAME));
    const Number number = TRY(reader.read_number());
    if constexpr (std::is_same_v<F, float>) {
      out = detail::float_from(number);
    } else {
      out = number.kind == Number::Kind::UInt  ? static_cast<double>(number.u)
            : number.kind == Number::Kind::Int ? static_cast<double>(number.i)
                                               : number.f;
    }
    return {};
  }
  static Status read_value(const Value& value, F& out, ValueMode) {
    switch (value.type()) {
      case ValueType::UInt: out = static_cast<F>(value.as_u64()); return {};
      case ValueType::Int: out = static_cast<F>(value.as_i64()); return {};
      case ValueType::Float: out = static_cast<F>(value.as_f64()); return {};
      default: return detail::fail(invalid_type_message(found_value(value), NAME));
    }
  }
  static void write(Writer& writer, F value) {
    if constexpr (std::is_same_v<F, float>) {
      writer.f32(value);
    } else {
      writer.f64(value);
    }
  }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& reader, std::string& out) {
    if (reader.peek() != '"') return std::unexpected(reader.invalid_type("a string"));
    return reader.read_string_into(out);
  }
  static Status read_value(const Value& value, std::string& out, ValueMode) {
    if (!value.is_string()) return detail::fail(invalid_type_message(found_value(value), "a string"));
    out = value.as_string();
    return {};
  }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

// A file path, written as its text; a path that is not valid UTF-8 cannot
// be written and fails the write.
template <>
struct Codec<std::filesystem::path> {
  static Status read(Reader& reader, std::filesystem::path& out) {
    if (reader.peek() != '"') return std::unexpected(reader.invalid_type("path string"));
    out = std::filesystem::path(std::string(TRY(reader.read_string())));
    return {};
  }
  static Status read_value(const Value& value, std::filesystem::path& out, ValueMode) {
    if (!value.is_string()) return detail::fail(invalid_type_message(found_value(value), "path string"));
    out = std::filesystem::path(value.as_string());
    return {};
  }
  static void write(Writer& writer, const std::filesystem::path& value);
};

template <class X>
struct Codec<std::optional<X>> {
  static Status read(Reader& reader, std::optional<X>& out) {
    if (TRY(reader.try_null())) {
      out.reset();
      return {};
    }
    return Codec<X>::read(reader, out.emplace());
  }
  static Status read_value(const Value& value, std::optional<X>& out, ValueMode mode) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    return Codec<X>::read_value(value, out.emplace(), mode);
  }
  static void write(Writer& writer, const std::optional<X>& value) {
    if (value) {
      Codec<X>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

template <class X, class A>
struct Codec<std::vector<X, A>> {
  static Status read(Reader& reader, std::vector<X, A>& out) {
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type("a sequence"));
    TRY(reader.enter());
    reader.bump();
    out.clear();
    bool first = true;
    while (TRY(reader.next_element(first))) {
      X element{};
      TRY(Codec<X>::read(reader, element));
      out.push_back(std::move(element));
    }
    reader.end_array();
    reader.leave();
    return {};
  }
  static Status read_value(const Value& value, std::vector<X, A>& out, ValueMode mode) {
    if (!value.is_array()) return detail::fail(invalid_type_message(found_value(value), "a sequence"));
    out.clear();
    out.reserve(value.as_array().size());
    for (const Value& element_value : value.as_array()) {
      X element{};
      TRY(Codec<X>::read_value(element_value, element, mode));
      out.push_back(std::move(element));
    }
    return {};
  }
  static void write(Writer& writer, const std::vector<X, A>& value) {
    writer.begin_array();
    for (const X& element : value) Codec<X>::write(writer, element);
    writer.end_array();
  }
};

// A set: a JSON array whose elements are held once each, in the set's
// order; the order and repeats of the text are not kept.
template <class X, class C, class A>
struct Codec<std::set<X, C, A>> {
  using Set = std::set<X, C, A>;
  // Read as the list it is written as, then held as a set.
  static Status read(Reader& reader, Set& out) {
    std::vector<X> elements;
    TRY(Codec<std::vector<X>>::read(reader, elements));
    out = Set(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    return {};
  }
  static Status read_value(const Value& value, Set& out, ValueMode mode) {
    std::vector<X> elements;
    TRY(Codec<std::vector<X>>::read_value(value, elements, mode));
    out = Set(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    return {};
  }
  static void write(Writer& writer, const Set& value) {
    writer.begin_array();
    for (const X& element : value) Codec<X>::write(writer, element);
    writer.end_array();
  }
};

// A map from text to X; a key given twice keeps its later value. Written in
// the map's order (byte order of the keys for the usual comparators).
template <class X, class C, class A>
struct Codec<std::map<std::string, X, C, A>> {
  using Map = std::map<std::string, X, C, A>;
  static Status read(Reader& reader, Map& out) {
    if (reader.peek() != '{') return std::unexpected(reader.invalid_type("a map"));
    TRY(reader.enter());
    reader.bump();
    out.clear();
    bool first = true;
    while (TRY(reader.next_member(first))) {
      std::string key(TRY(reader.read_key()));
      X element{};
      TRY(Codec<X>::read(reader, element));
      out.insert_or_assign(std::move(key), std::move(element));
    }
    reader.end_object();
    reader.leave();
    return {};
  }
  static Status read_value(const Value& value, Map& out, ValueMode mode) {
    if (!value.is_object()) return detail::fail(invalid_type_message(found_value(value), "a map"));
    out.clear();
    for (const auto& [key, member] : value.as_object()) {
      X element{};
      TRY(Codec<X>::read_value(member, element, mode));
      out.insert_or_assign(key, std::move(element));
    }
    return {};
  }
  static void write(Writer& writer, const Map& value) {
    writer.begin_object();
    for (const auto& [key, element] : value) {
      writer.key(key);
      Codec<X>::write(writer, element);
    }
    writer.end_object();
  }
};

// A pair: a JSON array of exactly two elements.
template <class X, class Y>
struct Codec<std::pair<X, Y>> {
  static constexpr std::string_view EXPECTED = "a tuple of size 2";
  static Status read(Reader& reader, std::pair<X, Y>& out) {
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type(EXPECTED));
    TRY(reader.enter());
    reader.bump();
    bool first = true;
    // A short array is reported after its closing bracket.
    if (!TRY(reader.next_element(first))) {
      reader.end_array();
      return detail::fail(reader, invalid_length_message(0, EXPECTED));
    }
    TRY(Codec<X>::read(reader, out.first));
    if (!TRY(reader.next_element(first))) {
      reader.end_array();
      return detail::fail(reader, invalid_length_message(1, EXPECTED));
    }
    TRY(Codec<Y>::read(reader, out.second));
    TRY(reader.close_fixed_array());
    reader.leave();
    return {};
  }
  static Status read_value(const Value& value, std::pair<X, Y>& out, ValueMode mode) {
    if (!value.is_array()) return detail::fail(invalid_type_message(found_value(value), EXPECTED));
    const Array& array = value.as_array();
    if (array.size() < 2) return detail::fail(invalid_length_message(array.size(), EXPECTED));
    TRY(Codec<X>::read_value(array[0], out.first, mode));
    TRY(Codec<Y>::read_value(array[1], out.second, mode));
    if (array.size() > 2) {
      return detail::fail(invalid_length_message(
          array.size(), mode == ValueMode::Buffer ? "2 elements in sequence" : "fewer elements in array"));
    }
    return {};
  }
  static void write(Writer& writer, const std::pair<X, Y>& value) {
    writer.begin_array();
    Codec<X>::write(writer, value.first);
    Codec<Y>::write(writer, value.second);
    writer.end_array();
  }
};

template <>
struct Codec<Value> {
  static Status read(Reader& reader, Value& out) {
    out = TRY(reader.read_value());
    return {};
  }
  static Status read_value(const Value& value, Value& out, ValueMode) {
    out = value;
    return {};
  }
  static void write(Writer& writer, const Value& value) { writer.value(value); }
};

}  // namespace tavik::json
