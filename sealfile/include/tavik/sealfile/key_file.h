#pragma once
// A session folder's key file, key.json: its 32-byte session key wrapped to
// the profile's content public key, never sealed itself. Anyone who knows
// the content public key can create one (a recorder while the vault is
// locked); only a holder of the content private key can unwrap it.
//
// Written compact, members in this order, 251 bytes of ASCII:
//   {"content_pub_b64":..,"ephemeral_pub_b64":..,"nonce_b64":..,"v":1,"wrapped_b64":..}
// Read in any member order or as an array of the five values; unknown
// members are skipped; all five are required once each; v must be 1.
//
// Thread contract: pure functions apart from random bytes; any thread.
// Nothing here touches the disk.

#include <cstdint>
#include <string>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

inline constexpr std::string_view KEY_FILE_NAME = "key.json";

struct KeyFile {
  std::string content_pub_b64;
  std::string ephemeral_pub_b64;
  std::string nonce_b64;
  std::uint32_t v = 1;
  std::string wrapped_b64;
};

// The text of a new key.json wrapping the session key. Cannot fail.
std::string wrap_session_key(const PublicKey& content_public_key, const crypto::Key32& session_key);
// The same with a given ephemeral private key and nonce, for known-answer
// tests only (see x25519_wrap_with).
std::string wrap_session_key_with(const PublicKey& content_public_key, const crypto::Key32& session_key,
                                  const crypto::Key32& ephemeral_private_key, const Nonce& nonce);

// SealError::Format "key.json: {reader error}" or "key.json version {}".
SealResult<KeyFile> parse_key_file(std::string_view bytes);

// The content public key the file is wrapped to.
SealResult<PublicKey> key_file_content_public_key(std::string_view bytes);

// The session key. Checks run in this order: the file parses, its content
// public key decodes and belongs to the private key (else
// SealError::OtherContentKey, whatever else is damaged), then the other
// members decode, then the wrap opens (SealError::Auth) to 32 bytes.
SealResult<crypto::Key32> unwrap_session_key(const crypto::Key32& content_private_key, std::string_view bytes);

// Decodes a 32-byte member; SealError::Format "{member}: not 32 bytes".
SealResult<PublicKey> decode_key_field(std::string_view member, std::string_view base64_text);

}  // namespace tavik::sealfile
