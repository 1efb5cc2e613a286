/*
 * Turns a VaultError into one line of text for people, choosing the wording by the alternative the
 * variant holds.
 */
#include "tavik/vault/vault_error.h"

#include <fmt/format.h>

namespace tavik::vault {

namespace {
// Merges the lambdas into one callable, so that overload resolution picks the one for the held
// type. None of them takes just anything, so a new alternative without its own lambda does not
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string display_vault_error(const VaultError& error) {
  return std::visit(
      Overloaded{
          [](const TooShort& e) {
            return fmt::format("passphrase is too short: {} chars (minimum {})", e.chars, e.min);
          },
          [](const TooWeak& e) { return fmt::format("passphrase too weak (score {}/4): {}", e.score, e.feedback); },
          [](const AuthFailed&) {
            // Decryption fails the same way for a wrong passphrase and for damaged bytes, so the
            // text names both.
            return std::string(
                "authentication failed \u2014 wrong passphrase "
                "or corrupted vault");
          },
          [](const NotRecipient&) { return std::string("this machine is not a recipient of that file"); },
          [](const Unsupported& e) {
            return fmt::format("vault format unsupported: schema_version={}", e.schema_version);
          },
          [](const KdfFailed& e) { return fmt::format("kdf error: {}", e.text); },
          [](const CipherFailed& e) { return fmt::format("cipher error: {}", e.text); },
          [](const Base64Failed& e) { return fmt::format("base64 decode error: {}", e.text); },
          [](const JsonFailed& e) { return fmt::format("json error: {}", e.text); },
      },
      error.value());
}

}  // namespace tavik::vault
