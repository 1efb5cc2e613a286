/*
 * Turns one sequence of begin, key, value and end calls into either JSON text or a Value tree,
 * depending on the style. The text styles append to m_out and track nesting in m_levels, which
 * decides commas and indentation. Style::Value builds under m_root instead, with m_open pointing
 * at the containers still open. Calls must be balanced, and inside an object each value needs a
 * key() before it. Errors do not stop the writing: the first one is kept and returned by
 * take_value or take_result.
 */
#include "tavik/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "tavik/json/float_text.h"
#include "tavik/json/reader.h"
#include "utf8_sequence.h"

namespace tavik::json {
namespace {

// 0: written as is; 'u': \u00xx; '8': the lead of a UTF-8 sequence to
// check; otherwise the letter of a short escape.
constexpr auto ESCAPES = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = '8';
  // The short escapes must come after the loop over control characters, since they replace its
  // entries: a newline, 0x0A, is first 'u' and then 'n'.
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

constexpr char HEX[] = "0123456789abcdef";

// What stands for a byte that starts no well-formed UTF-8 sequence, one
// per byte, as a lossy conversion shows it: the reader refuses the byte
// itself, and one string must not make a whole file unreadable.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  // Start of the bytes not yet copied to out. Everything from run up to i can be written
  // unchanged.
  std::size_t run = 0;
  std::size_t i = 0;
  for (;;) {
    // Plain bytes are copied in runs.
    while (i < size && ESCAPES[bytes[i]] == 0) ++i;
    if (i == size) break;
    const char escape = ESCAPES[bytes[i]];
    if (escape == '8') {
      const std::size_t length = utf8_sequence_length(bytes + i, bytes + size);
      if (length != 0) {
        // A well-formed sequence stays part of the run and is copied later together with its
        // neighbours.
        i += length;
        continue;
      }
      out.append(text.data() + run, i - run);
      out.append(REPLACEMENT);
      // Only one byte is skipped, so the scan resumes at the very next one: the bytes 'a', 0xFF,
      // 'b' come out as a, the replacement, b.
      run = ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    out.push_back('\\');
    if (escape == 'u') {
      out.append("u00");
      out.push_back(HEX[bytes[i] >> 4]);
      out.push_back(HEX[bytes[i] & 0xF]);
    } else {
      out.push_back(escape);
    }
    run = ++i;
  }
  out.append(text.data() + run, size - run);
  out.push_back('"');
}

Writer::Writer(Style style) : m_style(style) {
  if (style != Style::Value) m_out.reserve(128);
}

void Writer::newline_indent() {
  m_out.push_back('\n');
  m_out.append(m_levels.size() * 2, ' ');
}

// Runs before each value in the text styles. In an array the first value gets no comma and later
// ones do; a top-level value needs no separator at all.
void Writer::before_value() {
  if (m_levels.empty()) return;
  Level& level = m_levels.back();
  if (level.is_object) return;  // key() placed the separator
  if (level.has_members) m_out.push_back(',');
  level.has_members = true;
  if (m_style == Style::Pretty) newline_indent();
}

// Attaches a value to the innermost open container, or makes it the root. The pointers in m_open
// stay valid because only the innermost container grows: an append may move its closed elements,
// but not a container that is still open.
void Writer::place(Value value) {
  Value* slot = nullptr;
  if (m_open.empty()) {
    m_root = std::move(value);
    m_has_root = true;
    slot = &m_root;
  } else if (Value* parent = m_open.back(); parent->is_array()) {
    parent->as_array().push_back(std::move(value));
    slot = &parent->as_array().back();
  } else {
    // A repeated key replaces the earlier value, so writing a as 1 and then as 2 leaves 2. The
    // text styles write both members.
    auto [it, inserted] = parent->as_object().insert_or_assign(std::move(m_pending_key), std::move(value));
    (void)inserted;
    slot = &it->second;
    m_pending_key.clear();
  }
  if (slot->is_array() || slot->is_object()) m_open.push_back(slot);
}

void Writer::open_container(bool is_object) {
  if (m_style == Style::Value) {
    place(is_object ? Value(Object{}) : Value(Array{}));
    return;
  }
  before_value();
  // The reader refuses a text nested deeper than its budget.
  if (m_levels.size() + 1 >= static_cast<std::size_t>(Reader::DEPTH_BUDGET)) fail("recursion limit exceeded");
  m_out.push_back(is_object ? '{' : '[');
  m_levels.push_back(Level{is_object, false});
}

void Writer::close_container(char bracket) {
  if (m_style == Style::Value) {
    m_open.pop_back();
    return;
  }
  // The flag is read before the level is popped, and the indentation is written after, so the
  // bracket lines up with the parent's members. An empty container stays on one line as {} or [].
  const bool had_members = m_levels.back().has_members;
  m_levels.pop_back();
  if (had_members && m_style == Style::Pretty) newline_indent();
  m_out.push_back(bracket);
}

void Writer::begin_object() { open_container(true); }
void Writer::end_object() { close_container('}'); }
void Writer::begin_array() { open_container(false); }
void Writer::end_array() { close_container(']'); }

// Needs an open object. Style::Value only stores the key until place() uses it; the text styles
// write it at once, with the separator that before_value() then leaves out.
void Writer::key(std::string_view key) {
  if (m_style == Style::Value) {
    m_pending_key.assign(key);
    return;
  }
  Level& level = m_levels.back();
  if (level.has_members) m_out.push_back(',');
  level.has_members = true;
  if (m_style == Style::Pretty) newline_indent();
  append_escaped(m_out, key);
  m_out.push_back(':');
  if (m_style == Style::Pretty) m_out.push_back(' ');
}

void Writer::null() {
  if (m_style == Style::Value) return place(Value());
  before_value();
  m_out.append("null");
}

void Writer::boolean(bool value) {
  if (m_style == Style::Value) return place(Value(value));
  before_value();
  m_out.append(value ? "true" : "false");
}

void Writer::u64(std::uint64_t value) {
  if (m_style == Style::Value) return place(Value(value));
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  m_out.append(buffer, result.ptr);
}

void Writer::i64(std::int64_t value) {
  if (m_style == Style::Value) return place(Value(value));
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  m_out.append(buffer, result.ptr);
}

void Writer::f32(float value) {
  // JSON has no notation for NaN or infinity. This comes before before_value() because null()
  // places its own separator, and a second one would break the text.
  if (!std::isfinite(value)) return null();
  if (m_style == Style::Value) return place(Value(static_cast<double>(value)));
  before_value();
  append_f32(m_out, value);
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) return null();
  if (m_style == Style::Value) return place(Value(value));
  before_value();
  append_f64(m_out, value);
}

void Writer::string(std::string_view value) {
  if (m_style == Style::Value) return place(Value(std::string(value)));
  before_value();
  append_escaped(m_out, value);
}

void Writer::value(const Value& value) {
  if (m_style == Style::Value) {
    // A whole subtree is placed at once; nothing is left open.
    const bool container = value.is_array() || value.is_object();
    place(value);
    // place() left the copied container open. Closing it here sends the next value to the parent
    // instead of into the copy.
    if (container) m_open.pop_back();
    return;
  }
  switch (value.type()) {
    case ValueType::Null: return null();
    case ValueType::Bool: return boolean(value.as_bool());
    case ValueType::UInt: return u64(value.as_u64());
    case ValueType::Int: return i64(value.as_i64());
    case ValueType::Float: return f64(value.as_f64());
    case ValueType::String: return string(value.as_string());
    case ValueType::Array:
      begin_array();
      for (const Value& element : value.as_array()) this->value(element);
      return end_array();
    case ValueType::Object:
      begin_object();
      for (const auto& [member_key, member] : value.as_object()) {
        key(member_key);
        this->value(member);
      }
      return end_object();
  }
}

// Later failures are dropped, so the caller sees the first cause.
void Writer::fail(std::string message) {
  if (!m_error) m_error = Error(std::move(message));
}

// Moves the tree out, so it is to be called once, after the last container is closed.
Result<Value> Writer::take_value() {
  if (m_error) return std::unexpected(*m_error);
  return std::move(m_root);
}

Result<std::string> Writer::take_result() {
  if (m_error) return std::unexpected(*m_error);
  return std::move(m_out);
}

}  // namespace tavik::json
