/*
 * Hands out the vault's MCP token, making one when the held token is absent or blank.
 * ensure_mcp_token works on the decrypted keys in memory and reports whether it made a token;
 * current_mcp_token does this while it holds the keys, and then saves them only if the token is
 * new.
 */
#include "tavik/vault/mcp_token.h"

#include "tavik/base/try.h"
#include "tavik/foundation/single_instance.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::vault {

namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the UTF-8 text holds a character other than white space. Bytes
// that do not decode count as such characters.
bool has_visible_character(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return true;
    // The shift leaves the lead byte's payload bits. For U+00A0, bytes C2 A0, the mask is 0x7F >>
    // 2 = 0x1F, giving 0x02, and the next byte makes (0x02 << 6) | 0x20 = 0xA0, a white space.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_unicode_white_space(c)) return true;
    i += length;
  }
  return false;
}

}  // namespace

// The flag is true when the token was just made and so exists in memory only: the caller has to
// save it.
std::pair<SecretText, bool> ensure_mcp_token(DecryptedKeys& keys) {
  if (keys.mcp_token && has_visible_character(keys.mcp_token->reveal())) return {*keys.mcp_token, false};
  std::string fresh = foundation::random_token();
  keys.mcp_token = SecretText(fresh);
  crypto::secure_zero(fresh.data(), fresh.size());
  return {*keys.mcp_token, true};
}

std::expected<std::optional<SecretText>, foundation::AppError> current_mcp_token(const std::filesystem::path& profile,
                                                                                 VaultState& vault) {
  std::optional<SecretText> token;
  bool made = false;
  {
    auto keys = vault.lock_keys();
    // No decrypted keys means no token, which is not an error.
    if (!keys.slot) return std::optional<SecretText>();
    auto [held, fresh] = ensure_mcp_token(*keys.slot);
    token = std::move(held);
    made = fresh;
  }
  // The block above has ended by now, so the keys are released before the vault is saved.
  if (made) TRY(save_vault_keys(profile, vault));
  return token;
}

}  // namespace tavik::vault
