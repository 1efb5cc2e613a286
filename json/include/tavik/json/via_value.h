#pragma once
// A member codec that reads its value from JSON text in two steps: the
// value is first parsed whole, then read by the rules for parsed values.
// Those rules word some failures differently from the text rules (a unit
// enum given a number fails with "invalid type: integer `3`, expected
// string or map", a record array that is too long with "invalid length 4,
// expected fewer elements in array"), and a record whose format reads a
// member that way keeps those texts. The error is placed after the value.
//
//   json::field<&Line::track>("track").with<json::ViaValue<LiveTrack>>()

#include "tavik/json/codec.h"

namespace tavik::json {

template <class X, class C = Codec<X>>
struct ViaValue {
  static Status read(Reader& reader, X& out) {
    const Value value = TRY(reader.read_value());
    if (auto read = C::read_value(value, out, ValueMode::Value); !read) {
      return std::unexpected(reader.error(read.error().message()));
    }
    return {};
  }
  static Status read_value(const Value& value, X& out, ValueMode mode) { return C::read_value(value, out, mode); }
  static void write(Writer& writer, const X& value) { C::write(writer, value); }
};

}  // namespace tavik::json
