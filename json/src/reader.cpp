/*
 * Reads JSON text by moving one shared position, m_pos, forward through it, and reports failures
 * with line and column. Values are either built (read_value) or passed over (skip_value). Both
 * choose their path by the byte peek() gives; building asks next_element() or next_member() before
 * each item, while skipping keeps its own stack of open brackets. read_string() gives a view into
 * the text or into a shared scratch buffer, so a caller that keeps a string copies it before the
 * next one is read. After a failure m_pos stays where the method stopped.
 */
#include "tavik/json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "tavik/base/try.h"
#include "tavik/json/messages.h"
#include "utf8_sequence.h"

namespace tavik::json {
namespace {

constexpr std::string_view CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";

// Takes an int so that the -1 peek() gives at the end of the text can be passed in; it is simply
// not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether the significand of a number literal (its digits before any
// exponent) has a digit other than zero.
bool has_nonzero_digit(std::string_view literal) {
  for (const char c : literal) {
    // Digits of the exponent do not count: 0e5 is still zero.
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends one code point as one to four bytes, for example U+00E9 as C3 A9. It does not test for
// surrogates; read_escape refuses lone ones and joins pairs before it calls this.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Whether the bytes from `p` to the end are the start of a multi-byte
// sequence that the end of the text cut short.
bool is_cut_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t needed = 0;
  if (lead >= 0xC2 && lead <= 0xDF) needed = 2;
  if (lead >= 0xE0 && lead <= 0xEF) needed = 3;
  if (lead >= 0xF0 && lead <= 0xF4) needed = 4;
  const auto available = static_cast<std::size_t>(end - p);
  if (needed == 0 || available >= needed) return false;
  // Complete the sequence with the smallest continuation bytes the lead
  // allows and ask whether that would be well formed.
  unsigned char padded[4] = {lead, 0x80, 0x80, 0x80};
  // After E0 and F0 the plain 0x80 would be an overlong form, so the smallest legal second byte is
  // higher. Bytes really present then replace the padding: E2 82 becomes E2 82 80, which is well
  // formed, so the text was cut; E0 80 becomes E0 80 80, which is not, so the bytes are simply
  // wrong.
  if (lead == 0xE0) padded[1] = 0xA0;
  if (lead == 0xF0) padded[1] = 0x90;
  for (std::size_t i = 1; i < available; ++i) padded[i] = p[i];
  return utf8_sequence_length(padded, padded + needed) == needed;
}

// Whether a literal whose conversion left the double range lies above it
// (true) or underflows towards zero (false): the decimal exponent of its
// first significant digit decides.
bool overflows(std::string_view literal) {
  std::size_t i = 0;
  if (i < literal.size() && literal[i] == '-') ++i;
  long long position = 0;  // exponent of the first significant digit
  bool found = false;
  long long integer_digits = 0;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    if (!found && literal[i] != '0') {
      found = true;
      position = 0;
    } else if (found) {
      // Each further integer digit raises the exponent of the first one, so 123 ends with position
      // 2; in 0.001 the first significant digit is the third after the point and gives -3.
      ++position;
    }
    ++integer_digits;
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    long long fraction_index = 0;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
      ++fraction_index;
      if (!found && literal[i] != '0') {
        found = true;
        position = -fraction_index;
      }
    }
  }
  // With zeros only, no exponent can make the number large.
  if (!found) return false;
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
      // Growth stops once the exponent reaches a thousand million, so it has at most ten digits
      // and cannot overflow, however long the literal is. The remaining digits are still stepped
      // over.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // For 0.001e400 this is -3 + 400, which is above zero, so the number is too large; for 123e-400
  // it is 2 - 400, so it underflows.
  return position + exponent > 0;
}

}  // namespace

Error Reader::error_at(std::size_t offset, std::string message) const {
  offset = std::min(offset, m_text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* data = m_text.data();
  const char* cursor = data;
  const char* stop = data + offset;
  while (cursor < stop) {
    const void* hit = std::memchr(cursor, '\n', static_cast<std::size_t>(stop - cursor));
    if (hit == nullptr) break;
    cursor = static_cast<const char*>(hit) + 1;
    ++line;
    line_start = static_cast<std::size_t>(cursor - data);
  }
  return Error(std::move(message), line, offset - line_start);
}

// Places the error at the last byte consumed, so callers step over a bad byte first when the error
// should point at it.
Error Reader::error(std::string message) const { return error_at(m_pos, std::move(message)); }

// Places the error at the byte that was looked at but not yet consumed, hence the one added.
Error Reader::peek_error(std::string message) const { return error_at(m_pos + 1, std::move(message)); }

// Tells whether another element follows and consumes the comma before it. The caller starts with
// `first` true and reads one element after each true result. The closing bracket is not consumed
// here; on false the caller still has to do that. A comma directly before the bracket, as in [1,],
// is an error.
Result<bool> Reader::next_element(bool& first) {
  const int c = peek();
  if (c == -1) return std::unexpected(peek_error("EOF while parsing a list"));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  bump();
  const int next = peek();
  if (next == ']') return std::unexpected(peek_error("trailing comma"));
  if (next == -1) return std::unexpected(peek_error("EOF while parsing a value"));
  return true;
}

// For arrays whose element count is fixed: called after the last expected element, it accepts only
// the closing bracket. Further elements are reported as trailing characters, but a lone comma
// before the bracket keeps its own message.
Status Reader::close_fixed_array() {
  const int c = peek();
  if (c == ']') {
    bump();
    return {};
  }
  if (c == -1) return std::unexpected(peek_error("EOF while parsing a list"));
  if (c == ',') {
    bump();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// The counterpart of next_element() for objects. A true result also means that the reader stands
// on a quotation mark, which read_key() relies on, since reading a string drops its first byte
// without looking at it.
Result<bool> Reader::next_member(bool& first) {
  const int c = peek();
  if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c != '"') return std::unexpected(peek_error("key must be a string"));
    return true;
  }
  if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
  bump();
  const int next = peek();
  if (next == '"') return true;
  if (next == '}') return std::unexpected(peek_error("trailing comma"));
  if (next == -1) return std::unexpected(peek_error("EOF while parsing a value"));
  return std::unexpected(peek_error("key must be a string"));
}

Status Reader::read_colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return {};
  }
  if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

// The key may lie in the scratch buffer. Reading the colon leaves that alone, but the next string
// with an escape overwrites it, so copy the key before reading the member's value.
Result<std::string_view> Reader::read_key() {
  const std::string_view key = TRY(read_string());
  TRY(read_colon());
  return key;
}

Result<std::uint32_t> Reader::read_hex4() {
  if (m_pos + 4 > m_text.size()) {
    m_pos = m_text.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(m_text[m_pos]));
    // Stepped over before the test, so the error is placed on the bad digit itself.
    ++m_pos;
    if (digit < 0) return std::unexpected(error("invalid escape"));
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The reader stands after the backslash.
Status Reader::read_escape(std::string& out) {
  if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
  const char c = m_text[m_pos++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  const std::uint32_t first = TRY(read_hex4());
  // A low surrogate is valid only as the second half of a pair, which is read further down, so one
  // standing first is refused.
  if (first >= 0xDC00 && first <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return {};
  }
  if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
  if (m_text[m_pos] != '\\') {
    ++m_pos;
    return std::unexpected(error("unexpected end of hex escape"));
  }
  ++m_pos;
  if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
  if (m_text[m_pos] != 'u') {
    ++m_pos;
    return std::unexpected(error("unexpected end of hex escape"));
  }
  ++m_pos;
  const std::uint32_t second = TRY(read_hex4());
  if (second < 0xDC00 || second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200, which is
  // U+1F600.
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return {};
}

// Returns the length of the character at `p` and does not move past it on success; the caller
// does. Callers set m_pos to the place of `p` first, because the error for a malformed character
// is counted from there.
Result<std::size_t> Reader::utf8_character(const unsigned char* p, const unsigned char* end) {
  const std::size_t length = utf8_sequence_length(p, end);
  if (length != 0) return length;
  // Text cut off inside a character is cut off inside the string.
  if (is_cut_sequence(p, end)) {
    m_pos = m_text.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  ++m_pos;
  return std::unexpected(error("invalid unicode code point"));
}

// The result stays good only until the next read that decodes an escape into m_scratch.
Result<std::string_view> Reader::read_string() { return read_string_with(m_scratch); }

Status Reader::read_string_into(std::string& out) {
  const std::string_view text = TRY(read_string_with(out));
  // Escaped text was decoded into `out` already.
  if (text.data() != out.data()) out.assign(text);
  return {};
}

// Returns a view into the input when the string has no escape, and so copies nothing; from the
// first escape on, the decoded text is gathered in `scratch`. The caller must stand on the opening
// quote.
Result<std::string_view> Reader::read_string_with(std::string& scratch) {
  bump();  // the opening quote
  const auto* const data = reinterpret_cast<const unsigned char*>(m_text.data());
  const auto* const end = data + m_text.size();
  const std::size_t start = m_pos;
  bool escaped = false;
  for (;;) {
    // Plain printable ASCII is by far the common case.
    const unsigned char* p = data + m_pos;
    while (p < end && *p >= 0x20 && *p != '"' && *p != '\\' && *p < 0x80) ++p;
    if (escaped)
      scratch.append(reinterpret_cast<const char*>(data + m_pos), static_cast<std::size_t>(p - (data + m_pos)));
    m_pos = static_cast<std::size_t>(p - data);
    if (p == end) return std::unexpected(error("EOF while parsing a string"));
    const unsigned char c = *p;
    if (c == '"') {
      ++m_pos;
      if (escaped) return std::string_view(scratch);
      return m_text.substr(start, m_pos - 1 - start);
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        // The text before the first escape has not been copied yet, so it is taken over now. For
        // ab\ncd the buffer gets "ab", then the line break, then "cd" from the run at the top of
        // the loop.
        scratch.assign(m_text.data() + start, m_pos - start);
      }
      ++m_pos;
      TRY(read_escape(scratch));
      continue;
    }
    if (c < 0x20) {
      ++m_pos;
      return std::unexpected(error(std::string(CONTROL_CHARACTER)));
    }
    const std::size_t length = TRY(utf8_character(p, end));
    // Without escapes nothing is appended, since the final view covers these bytes anyway.
    if (escaped) scratch.append(reinterpret_cast<const char*>(p), length);
    m_pos += length;
  }
}

// Matches the rest of null, true or false after its first letter. A wrong byte is consumed before
// the error is made, so the position points at it.
Status Reader::read_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a value"));
    if (m_text[m_pos++] != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Consumes nothing unless the value starts with n; after that it must be null, and anything else
// is an error, not false.
Result<bool> Reader::try_null() {
  if (peek() != 'n') return false;
  bump();
  TRY(read_ident("ull"));
  return true;
}

// Checks the grammar by hand and works out whole numbers on the way; only fractions, exponents and
// numbers outside the integer ranges go through from_chars. The caller must have seen a minus sign
// or a digit, as the first byte is read without a bounds test.
Result<Number> Reader::read_number() {
  const std::size_t start = m_pos;
  const std::size_t size = m_text.size();
  bool negative = false;
  if (m_text[m_pos] == '-') {
    negative = true;
    ++m_pos;
  }
  if (m_pos >= size) return std::unexpected(error("invalid number"));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const char lead = m_text[m_pos++];
  if (lead == '0') {
    // A leading zero stands alone: 01 is refused, with the error on the second digit.
    if (m_pos < size && is_digit(m_text[m_pos])) return std::unexpected(peek_error("invalid number"));
  } else if (lead >= '1' && lead <= '9') {
    magnitude = static_cast<std::uint64_t>(lead - '0');
    while (m_pos < size && is_digit(m_text[m_pos])) {
      const auto digit = static_cast<std::uint64_t>(m_text[m_pos] - '0');
      // Tests before multiplying, so the sum never wraps. With 1844674407370955161 so far, a 5
      // still fits and gives the largest 64-bit value, while a 6 sets the flag.
      if (!overflow && (magnitude > (UINT64_MAX - digit) / 10)) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
      ++m_pos;
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  // A whole number too large for 64 unsigned bits is not refused but read as a float.
  bool is_float = overflow;
  if (m_pos < size && m_text[m_pos] == '.') {
    is_float = true;
    ++m_pos;
    if (m_pos >= size) return std::unexpected(peek_error("EOF while parsing a value"));
    if (!is_digit(m_text[m_pos])) return std::unexpected(peek_error("invalid number"));
    while (m_pos < size && is_digit(m_text[m_pos])) ++m_pos;
  }
  if (m_pos < size && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
    is_float = true;
    ++m_pos;
    bool negative_exponent = false;
    if (m_pos < size && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) negative_exponent = m_text[m_pos++] == '-';
    if (m_pos >= size) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(m_text[m_pos])) {
      ++m_pos;
      return std::unexpected(error("invalid number"));
    }
    // The exponent is counted in 32 bits, as the files' other readers count
    // it: a positive one that outgrows them makes a non-zero number out of
    // range at that very digit; a negative one makes it zero.
    std::int32_t exponent = m_text[m_pos++] - '0';
    bool exponent_overflow = false;
    while (m_pos < size && is_digit(m_text[m_pos])) {
      const int digit = m_text[m_pos++] - '0';
      // The digits left over are still consumed, so the literal ends where its digits end.
      if (exponent_overflow) continue;
      if (exponent > (INT32_MAX - digit) / 10) {
        exponent_overflow = true;
        if (!negative_exponent && has_nonzero_digit(m_text.substr(start, m_pos - start))) {
          return std::unexpected(error("number out of range"));
        }
      } else {
        exponent = exponent * 10 + digit;
      }
    }
  }
  Number number;
  number.text = m_text.substr(start, m_pos - start);
  if (!is_float) {
    if (!negative) {
      number.kind = Number::Kind::UInt;
      number.u = magnitude;
      return number;
    }
    // Minus zero is left out because an integer cannot hold its sign; it becomes the float -0.0.
    // Magnitudes above 2^63 become floats as well.
    if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
      number.kind = Number::Kind::Int;
      // Negating while still unsigned avoids signed overflow: for 2^63 the result is the smallest
      // signed value.
      number.i = static_cast<std::int64_t>(0 - magnitude);
      return number;
    }
  }
  number.kind = Number::Kind::Float;
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  const auto result = std::from_chars(first, last, number.f);
  if (result.ec == std::errc::result_out_of_range) {
    if (overflows(number.text)) return std::unexpected(error("number out of range"));
    // from_chars stores no result when the number is out of range, so the zero for an underflow is
    // set here, with the literal's sign.
    number.f = negative ? -0.0 : 0.0;
  }
  return number;
}

// Has every object inside the value, nested ones included, note its repeated keys.
Result<Value> Reader::read_buffered_value() {
  const bool outer = m_note_repeats;
  m_note_repeats = true;
  // Kept as a result without TRY, so that the flag is put back after a failure too. Restoring the
  // earlier setting, not false, lets such a read run inside another.
  auto value = read_value();
  m_note_repeats = outer;
  return value;
}

Result<Value> Reader::read_value() {
  const int c = peek();
  return read_value_at(c);
}

// Expects `c` to be what peek() just gave, with that byte not yet consumed. Arrays and objects
// call back into read_value() for their contents, and enter() and leave() around them count the
// depth.
Result<Value> Reader::read_value_at(int c) {
  switch (c) {
    case -1: return std::unexpected(peek_error("EOF while parsing a value"));
    case 'n':
      bump();
      TRY(read_ident("ull"));
      return Value();
    case 't':
      bump();
      TRY(read_ident("rue"));
      return Value(true);
    case 'f':
      bump();
      TRY(read_ident("alse"));
      return Value(false);
    case '"': {
      const std::string_view text = TRY(read_string());
      // The string is copied, since the view may lie in the scratch buffer.
      return Value(std::string(text));
    }
    case '[': {
      TRY(enter());
      bump();
      Array array;
      bool first = true;
      while (TRY(next_element(first))) array.push_back(TRY(read_value()));
      end_array();
      leave();
      return Value(std::move(array));
    }
    case '{': {
      TRY(enter());
      bump();
      Object object;
      std::vector<std::string> repeated;
      bool first = true;
      while (TRY(next_member(first))) {
        // Copied before the member is read: a string with an escape inside the value would
        // overwrite a key held in the scratch buffer.
        std::string key(TRY(read_key()));
        Value member = TRY(read_value());
        const auto [place, inserted] = object.insert_or_assign(std::move(key), std::move(member));
        // The later value has already replaced the earlier one. The comparison uses the key in the
        // map, as the local one may have been moved from. For the keys a, b, a, b, a the list ends
        // up as a, b.
        if (!inserted && m_note_repeats && std::find(repeated.begin(), repeated.end(), place->first) == repeated.end()) {
          repeated.push_back(place->first);
        }
      }
      end_object();
      leave();
      Value value(std::move(object));
      value.set_repeated_keys(std::move(repeated));
      return value;
    }
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    const Number number = TRY(read_number());
    switch (number.kind) {
      case Number::Kind::UInt: return Value(number.u);
      case Number::Kind::Int: return Value(number.i);
      case Number::Kind::Float: return Value(number.f);
    }
  }
  return std::unexpected(peek_error("expected value"));
}

Status Reader::skip_string() {
  bump();  // the opening quote
  const auto* const data = reinterpret_cast<const unsigned char*>(m_text.data());
  const auto* const end = data + m_text.size();
  for (;;) {
    const unsigned char* p = data + m_pos;
    while (p < end && *p >= 0x20 && *p != '"' && *p != '\\' && *p < 0x80) ++p;
    m_pos = static_cast<std::size_t>(p - data);
    if (p == end) return std::unexpected(error("EOF while parsing a string"));
    const unsigned char c = *p;
    if (c == '"') {
      ++m_pos;
      return {};
    }
    if (c == '\\') {
      ++m_pos;
      if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
      switch (m_text[m_pos++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        // Any four hex digits: what they stand for is not looked at.
        case 'u': TRY(read_hex4()); break;
        default: return std::unexpected(error("invalid escape"));
      }
      continue;
    }
    // Placed before the character, where a skipped string stops.
    if (c < 0x20) return std::unexpected(error(std::string(CONTROL_CHARACTER)));
    m_pos += TRY(utf8_character(p, end));
  }
}

// Checks only the form of the number and never converts it, so 1e999999999 is skipped although
// read_number would find it out of range.
Status Reader::skip_number() {
  const std::size_t size = m_text.size();
  if (m_text[m_pos] == '-') ++m_pos;
  // A number cut off by the end of the text is malformed here, not
  // unfinished: the byte where a digit belongs is taken as a NUL.
  const auto digit_at = [&](std::size_t at) { return at < size && is_digit(m_text[at]); };
  if (m_pos >= size) return std::unexpected(error("invalid number"));
  const char lead = m_text[m_pos++];
  if (lead == '0') {
    if (digit_at(m_pos)) return std::unexpected(peek_error("invalid number"));
  } else if (lead >= '1' && lead <= '9') {
    while (digit_at(m_pos)) ++m_pos;
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (m_pos < size && m_text[m_pos] == '.') {
    ++m_pos;
    // With 1. at the end of the text this says "invalid number", where read_number says "EOF while
    // parsing a value".
    if (!digit_at(m_pos)) return std::unexpected(peek_error("invalid number"));
    while (digit_at(m_pos)) ++m_pos;
  }
  if (m_pos < size && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
    ++m_pos;
    if (m_pos < size && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
    if (m_pos >= size) return std::unexpected(error("invalid number"));
    if (!is_digit(m_text[m_pos++])) return std::unexpected(error("invalid number"));
    while (digit_at(m_pos)) ++m_pos;
  }
  return {};
}

// Each round of the outer loop passes one scalar or opens one container. `continue` goes on to the
// value inside the container, while leaving the switch goes to the inner loop, which closes
// finished containers and moves to the next item. For [[1],2] the inner loop closes the inner
// array after the 1, takes the comma and returns to the outer loop for the 2.
Status Reader::skip_value() {
  // Iterative, so hostile nesting costs neither stack nor memory; the depth
  // budget still bounds it exactly as a read would.
  char open[DEPTH_BUDGET];
  int top = 0;
  for (;;) {
    // A value starts here.
    const int c = peek();
    bool closed_container = false;
    switch (c) {
      case -1: return std::unexpected(peek_error("EOF while parsing a value"));
      case 'n':
        bump();
        TRY(read_ident("ull"));
        break;
      case 't':
        bump();
        TRY(read_ident("rue"));
        break;
      case 'f':
        bump();
        TRY(read_ident("alse"));
        break;
      case '"': TRY(skip_string()); break;
      case '[': {
        TRY(enter());
        bump();
        // Comes after enter() has accepted the level: `open` has DEPTH_BUDGET places and the push
        // itself tests nothing.
        open[top++] = '[';
        const int next = peek();
        if (next == -1) return std::unexpected(peek_error("EOF while parsing a list"));
        if (next == ']') {
          bump();
          leave();
          --top;
          closed_container = true;
          break;
        }
        continue;  // the first element
      }
      case '{': {
        TRY(enter());
        bump();
        open[top++] = '{';
        const int next = peek();
        if (next == -1) return std::unexpected(peek_error("EOF while parsing an object"));
        if (next == '}') {
          bump();
          leave();
          --top;
          closed_container = true;
          break;
        }
        if (next != '"') return std::unexpected(peek_error("key must be a string"));
        TRY(skip_string());
        TRY(read_colon());
        continue;  // the first member's value
      }
      default:
        if (c == '-' || is_digit(c)) {
          TRY(skip_number());
          break;
        }
        return std::unexpected(peek_error("expected value"));
    }
    (void)closed_container;
    // After a value: close containers or move to the next element/member.
    for (;;) {
      // The value is complete once no container is open. What follows is not looked at, so a comma
      // or bracket there is left for the caller.
      if (top == 0) return {};
      const int next = peek();
      if (open[top - 1] == '[') {
        if (next == ']') {
          bump();
          leave();
          --top;
          continue;
        }
        if (next == -1) return std::unexpected(peek_error("EOF while parsing a list"));
        if (next != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        // So [1,] fails as "expected value" when skipped, not as the "trailing comma" that
        // next_element() reports.
        bump();
        // A "]" after the comma is where the next element's value belongs.
        break;
      }
      if (next == '}') {
        bump();
        leave();
        --top;
        continue;
      }
      if (next == -1) return std::unexpected(peek_error("EOF while parsing an object"));
      if (next != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      bump();
      // A "}" after the comma is where the next key belongs.
      const int after = peek();
      if (after == -1) return std::unexpected(peek_error("EOF while parsing an object"));
      // Likewise {"a":1,} is reported here as a key that is not a string, not as a trailing comma.
      if (after != '"') return std::unexpected(peek_error("key must be a string"));
      TRY(skip_string());
      TRY(read_colon());
      break;
    }
  }
}

// Builds the error for a value of the wrong kind and consumes a scalar to do so, which places the
// error after it. If the value turns out to be malformed, that error is returned instead of the
// type error.
Error Reader::invalid_type(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case -1: return peek_error("EOF while parsing a value");
    case 'n':
      bump();
      if (auto status = read_ident("ull"); !status) return status.error();
      return error(invalid_type_message("null", expected));
    case 't':
      bump();
      if (auto status = read_ident("rue"); !status) return status.error();
      return error(invalid_type_message("boolean `true`", expected));
    case 'f':
      bump();
      if (auto status = read_ident("alse"); !status) return status.error();
      return error(invalid_type_message("boolean `false`", expected));
    case '"': {
      auto text = read_string();
      if (!text) return text.error();
      return error(invalid_type_message(found_string(*text), expected));
    }
    // Containers are not read: the error is placed before the bracket, and faults inside stay
    // unreported.
    case '[': return error(invalid_type_message("sequence", expected));
    case '{': return error(invalid_type_message("map", expected));
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    auto number = read_number();
    if (!number) return number.error();
    return error(invalid_type_message(found_number(*number), expected));
  }
  return peek_error("expected value");
}

// Call it after the last value; anything but the end of the text fails.
Status Reader::finish() {
  if (peek() == -1) return {};
  return std::unexpected(peek_error("trailing characters"));
}

}  // namespace tavik::json
