#pragma once
// Writer: appends JSON text (compact or pretty) or builds a generic Value.
//
// Compact text has no spaces or line breaks. Pretty text puts every member
// and array element on its own line, indented two spaces per level, with
// "key": value, empty containers as [] and {}, and no line break after the
// last closing bracket. Strings escape only the quotation mark, the
// backslash and control characters (\b \f \n \r \t, others as \u00xx in
// lower-case hex); everything else, non-ASCII included, is written raw,
// but for bytes that are not well-formed UTF-8, each written as U+FFFD.
// Nesting deeper than the reader's budget fails the write: nothing is
// written that the reader refuses.
// Floats are written in their shortest round-trip text at their width;
// non-finite floats as null.
//
// The value style builds a Value instead of text, with objects ordered by
// key bytes and 32-bit floats widened to doubles.
//
// Calls follow the JSON structure: inside an object each value is preceded
// by key(). A write can fail (a path that is not UTF-8): fail() records the
// first error and the caller's encode function returns it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/error.h"
#include "tavik/json/value.h"

namespace tavik::json {

enum class Style : std::uint8_t { Compact, Pretty, Value };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f32(float value);
  void f64(double value);
  void string(std::string_view value);
  void value(const Value& value);

  // Records the first error of the write; later writes still go on but the
  // result is the error.
  void fail(std::string message);
  const std::optional<Error>& error() const { return m_error; }

  Style style() const { return m_style; }
  // The text written so far (text styles).
  const std::string& text() const { return m_out; }
  std::string take_text() { return std::move(m_out); }
  // The value built (value style), or the error.
  Result<Value> take_value();
  // The text (text styles), or the error.
  Result<std::string> take_result();

 private:
  void before_value();
  void after_value() {}
  void newline_indent();
  void place(Value value);
  void open_container(bool is_object);
  void close_container(char bracket);

  struct Level {
    bool is_object;
    bool has_members;
  };

  Style m_style;
  std::string m_out;
  std::vector<Level> m_levels;
  std::optional<Error> m_error;
  // Value style: the containers being filled and the pending key.
  std::vector<Value*> m_open;
  std::string m_pending_key;
  Value m_root;
  bool m_has_root = false;
};

// The string's JSON text, quotes included, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

}  // namespace tavik::json
