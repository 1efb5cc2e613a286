#pragma once
// Reader: a pull reader over one JSON text held by the caller.
//
// It checks the syntax strictly (RFC 8259: no comments, no byte-order mark,
// no trailing commas, whitespace is space, tab, line feed and carriage
// return only), validates UTF-8 inside strings, counts nesting against a
// fixed budget and gives every error the position where it stopped. The
// record layer (record.h) drives it; custom field codecs may call it too.
//
// The text must outlive the reader; string views it returns stay valid
// until the next string is read. Not thread-safe: one reader per read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavik/json/error.h"
#include "tavik/json/value.h"

namespace tavik::json {

// A scanned number: integers without fraction or exponent that fit in 64
// bits keep their integer form, everything else (-0 included) is a double.
struct Number {
  enum class Kind : std::uint8_t { UInt, Int, Float };
  Kind kind = Kind::UInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // The literal as written, for readers that convert it themselves (f32).
  std::string_view text;
};

class Reader {
 public:
  // 127 arrays and objects may be open at once.
  static constexpr int DEPTH_BUDGET = 128;

  explicit Reader(std::string_view text) : m_text(text) {}

  // Skips whitespace; returns the next byte without consuming it, or -1 at
  // the end of the text.
  int peek() {
    while (m_pos < m_text.size()) {
      const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++m_pos;
    }
    return -1;
  }
  // Consumes the byte peek() returned.
  void bump() { ++m_pos; }
  std::size_t offset() const { return m_pos; }
  std::string_view text() const { return m_text; }

  // An error placed after the last consumed byte.
  Error error(std::string message) const;
  // An error placed at the byte that peek() returned.
  Error peek_error(std::string message) const;

  // Takes one level of the depth budget before a container is opened.
  Status enter() {
    if (--m_depth == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() { ++m_depth; }

  // Array walk, after "[" was consumed: true when an element follows (the
  // reader then stands before it), false at "]" (not consumed).
  Result<bool> next_element(bool& first);
  // Consumes the "]" that next_element stopped at.
  void end_array() { bump(); }
  // After the last element of a fixed-length array: "]" closes it, a
  // further element fails with "trailing characters".
  Status close_fixed_array();

  // Object walk, after "{" was consumed: true when a member follows (the
  // reader stands at its key's quote), false at "}" (not consumed).
  Result<bool> next_member(bool& first);
  // Reads a member's key and the colon after it. The view may point into a
  // scratch buffer that the next string read reuses.
  Result<std::string_view> read_key();
  // The colon after a key (read_key already reads it).
  Status read_colon();
  void end_object() { bump(); }

  // Reads a string; the reader stands at its opening quote (peeked).
  Result<std::string_view> read_string();
  // Reads a string into `out`, decoding escapes in place.
  Status read_string_into(std::string& out);
  // Reads the rest of a literal after its first byte was consumed.
  Status read_ident(std::string_view rest);
  // Reads a number; the reader stands at "-" or a digit (peeked).
  Result<Number> read_number();
  // Reads the literal null, or fails as the kinds that refuse other values.
  Result<bool> try_null();

  // Reads a value of any kind into a generic value.
  Result<Value> read_value();
  // The same for a value set aside to be read as a record later: each
  // object in it also notes the keys that stood in it more than once
  // (Value::repeated_keys), which read_value drops silently.
  Result<Value> read_buffered_value();

  // A place in the text to come back to: a reader that failed inside a
  // value returns to where the value began to read it another way.
  struct Mark {
    std::size_t pos = 0;
    int depth = DEPTH_BUDGET;
  };
  Mark mark() const { return Mark{m_pos, m_depth}; }
  void reset(Mark mark) {
    m_pos = mark.pos;
    m_depth = mark.depth;
  }
  // Reads over a value of any kind, keeping nothing. It checks the syntax
  // and the depth limit but not the meaning: a number out of range or a
  // lone surrogate escape passes. Where the syntax fails it fails as the
  // files' other readers do when they skip: a comma before "]" is
  // "expected value", before "}" "key must be a string", a number cut off
  // by the end of the text "invalid number", and a control character in a
  // string is placed before the character.
  Status skip_value();

  // The error for a value of the wrong kind: consumes a scalar to describe
  // it ("invalid type: integer `5`, expected a string"); a malformed value,
  // a byte that starts no value or the end of the text give their syntax
  // errors instead.
  Error invalid_type(std::string_view expected);

  // After the top-level value: only whitespace may follow.
  Status finish();

 private:
  Error error_at(std::size_t offset, std::string message) const;
  Result<std::string_view> read_string_with(std::string& scratch);
  Status read_escape(std::string& out);
  Result<std::uint32_t> read_hex4();
  Status skip_string();
  // The length of the well-formed UTF-8 character at `p` (a byte of 0x80
  // or above at the reader's place), or the string's error for it.
  Result<std::size_t> utf8_character(const unsigned char* p, const unsigned char* end);
  Status skip_number();
  Result<Value> read_value_at(int c);

  std::string_view m_text;
  std::size_t m_pos = 0;
  int m_depth = DEPTH_BUDGET;
  bool m_note_repeats = false;
  std::string m_scratch;
};

}  // namespace tavik::json
