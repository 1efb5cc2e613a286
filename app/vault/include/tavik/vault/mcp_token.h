#pragma once
// The MCP server's bearer token, kept in the vault's content.
//
// Thread contract: changes the record it is given; the caller holds the
// VaultState keys lock around the call and saves when a token was made.

#include <utility>

#include "tavik/vault/decrypted_keys.h"

namespace tavik::vault {

// The stored token when it has a character other than white space (given
// back exactly as stored), else a fresh 43-character token stored in the
// record. The flag is true when the token was just made.
std::pair<SecretText, bool> ensure_mcp_token(DecryptedKeys& keys);

}  // namespace tavik::vault
