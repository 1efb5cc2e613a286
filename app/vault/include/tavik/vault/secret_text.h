#pragma once
// SecretText: a text that is key material (an API key, a bearer token, a
// webhook header value). Its bytes live in a zeroed-on-free buffer with no
// small-string storage, so no copy of the secret is left behind in freed
// memory. There is deliberately no formatter and no stream operator: a
// secret cannot be put into a log line or a debug form by accident.
//
// Thread contract: a plain value; one owner at a time.

#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"

namespace tavik::vault {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : m_bytes(text.begin(), text.end()) {}

  // The secret itself, for the code that must send or store it.
  std::string_view reveal() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }
  bool empty() const { return m_bytes.empty(); }

  // Constant-time comparison of the bytes.
  friend bool operator==(const SecretText& a, const SecretText& b) {
    return crypto::constant_time_equal(a.m_bytes, b.m_bytes);
  }

 private:
  crypto::SecretBytes m_bytes;
};

}  // namespace tavik::vault

namespace tavik::json {

// Written and read as a JSON string.
template <>
struct Codec<vault::SecretText> {
  static Status read(Reader& reader, vault::SecretText& out) {
    if (reader.peek() != '"') return std::unexpected(reader.invalid_type("a string"));
    out = vault::SecretText(TRY(reader.read_string()));
    return {};
  }
  static Status read_value(const Value& value, vault::SecretText& out, ValueMode) {
    if (!value.is_string()) return std::unexpected(Error(invalid_type_message(found_value(value), "a string")));
    out = vault::SecretText(value.as_string());
    return {};
  }
  static void write(Writer& writer, const vault::SecretText& value) { writer.string(value.reveal()); }
};

}  // namespace tavik::json
