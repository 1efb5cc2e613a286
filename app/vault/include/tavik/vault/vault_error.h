#pragma once
// VaultError: the error of the passphrase envelope and the multi-recipient
// envelope. Its messages are fixed texts; none carries a passphrase or key.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace tavik::vault {

struct TooShort {
  std::size_t chars = 0;  // Unicode scalar values counted
  std::size_t min = 0;
};
struct TooWeak {
  std::uint8_t score = 0;  // 0 to 4
  std::string feedback;    // the estimator's warning, or empty
};
struct AuthFailed {};
struct NotRecipient {};
struct Unsupported {
  std::uint32_t schema_version = 0;
};
struct KdfFailed {
  std::string text;
};
struct CipherFailed {
  std::string text;
};
struct Base64Failed {
  std::string text;  // the decoder's message
};
struct JsonFailed {
  std::string text;  // the JSON reader's message
};

class VaultError {
 public:
  using Variant = std::variant<TooShort, TooWeak, AuthFailed, NotRecipient, Unsupported, KdfFailed, CipherFailed,
                               Base64Failed, JsonFailed>;
  // Any one variant converts to the error.
  template <class T>
  requires std::constructible_from<Variant, T> VaultError(T value)
      : m_value(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return m_value; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(m_value);
  }

 private:
  Variant m_value;
};

// "passphrase is too short: 3 chars (minimum 22)", "authentication failed —
// wrong passphrase or corrupted vault", ...
std::string display_vault_error(const VaultError& error);

}  // namespace tavik::vault
