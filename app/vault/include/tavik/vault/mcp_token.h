#pragma once
// The MCP server's bearer token, kept in the vault's content.
//
// Thread contract: changes the record it is given; the caller holds the
// VaultState keys lock around the call and saves when a token was made.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tavik/foundation/app_error.h"
#include "tavik/vault/decrypted_keys.h"

namespace tavik::vault {

// The stored token when it has a character other than white space (given
// back exactly as stored), else a fresh 43-character token stored in the
// record. The flag is true when the token was just made.
std::pair<SecretText, bool> ensure_mcp_token(DecryptedKeys& keys);

class VaultState;

// The token the MCP server must require: none while the vault is locked;
// a token made now is saved with the vault's content first (and not
// returned when that save fails). Takes and releases the keys lock itself,
// so the caller must not hold it. Any thread; blocks for the save.
std::expected<std::optional<SecretText>, foundation::AppError> current_mcp_token(const std::filesystem::path& profile,
                                                                                 VaultState& vault);

}  // namespace tavik::vault
