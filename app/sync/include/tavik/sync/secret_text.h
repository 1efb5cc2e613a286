#pragma once
// SecretText: the text of a key (base64 of a private key or a shared pairing
// key) as a record holds it, in memory that is overwritten with zeros when
// it is released. It reads and writes as a plain JSON string and cannot be
// formatted into a log line.
//
// Thread contract: a plain value; one owner at a time.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"

namespace tavik::sync {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : m_bytes(text.begin(), text.end()) {}

  std::string_view view() const { return {m_bytes.data(), m_bytes.size()}; }
  bool empty() const { return m_bytes.empty(); }

  // Compares in time that depends only on the lengths.
  bool operator==(const SecretText& other) const {
    return crypto::constant_time_equal(
        std::span(reinterpret_cast<const std::uint8_t*>(m_bytes.data()), m_bytes.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(other.m_bytes.data()), other.m_bytes.size()));
  }

 private:
  std::vector<char, crypto::ZeroingAllocator<char>> m_bytes;
};

}  // namespace tavik::sync

template <>
struct tavik::json::Codec<tavik::sync::SecretText> {
  static Status read(Reader& reader, sync::SecretText& out) {
    if (reader.peek() != '"') return std::unexpected(reader.invalid_type("a string"));
    out = sync::SecretText(TRY(reader.read_string()));
    return {};
  }
  static Status read_value(const Value& value, sync::SecretText& out, ValueMode) {
    if (!value.is_string()) return std::unexpected(Error(invalid_type_message(found_value(value), "a string")));
    out = sync::SecretText(value.as_string());
    return {};
  }
  static void write(Writer& writer, const sync::SecretText& value) { writer.string(value.view()); }
};
