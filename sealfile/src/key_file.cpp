/*
 * Keeps a session key in a JSON text, wrapped for one content public key, and recovers it with the
 * matching private key. Writing wraps the key under KEY_FILE_CONTEXT and stores the binary parts
 * as base64. Reading parses the text, checks the version, compares the recipient and only then
 * unwraps, and the first step that fails decides the error. Both directions must use the same
 * context, or existing key files no longer open.
 */
#include "tavik/sealfile/key_file.h"

#include <algorithm>

#include "tavik/base/base64.h"
#include "tavik/json/json.h"

namespace tavik::sealfile {

const json::Record<KeyFile>& json_record(json::Tag<KeyFile>) {
  // Built on the first call and shared by later ones. The strings are the member names in the
  // stored JSON and so belong to the file format.
  static const json::Record<KeyFile> record("KeyFile",
                                            {
                                                json::field<&KeyFile::content_pub_b64>("content_pub_b64"),
                                                json::field<&KeyFile::ephemeral_pub_b64>("ephemeral_pub_b64"),
                                                json::field<&KeyFile::nonce_b64>("nonce_b64"),
                                                json::field<&KeyFile::v>("v"),
                                                json::field<&KeyFile::wrapped_b64>("wrapped_b64"),
                                            });
  return record;
}

namespace {

SealError not_bytes(std::string_view member, std::size_t size) {
  return SealError::format(std::string(member) + ": not " + std::to_string(size) + " bytes");
}

std::string key_file_text(const PublicKey& content_public_key, const WrapResult& wrap) {
  // The version written here must stay equal to the one parse_key_file() accepts.
  const KeyFile file{.content_pub_b64 = base::base64_encode(content_public_key),
                     .ephemeral_pub_b64 = base::base64_encode(wrap.ephemeral_public_key),
                     .nonce_b64 = base::base64_encode(wrap.nonce),
                     .v = 1,
                     .wrapped_b64 = base::base64_encode(wrap.ciphertext_and_tag)};
  // Five strings of base64 and a number always write.
  return json::write(file).value_or(std::string{});
}

}  // namespace

std::string wrap_session_key(const PublicKey& content_public_key, const crypto::Key32& session_key) {
  return key_file_text(content_public_key,
                       x25519_wrap(content_public_key, crypto::as_bytes(KEY_FILE_CONTEXT), session_key.bytes()));
}

// The same inputs give the same wrap. A caller must not repeat an ephemeral key and nonce for the
// same recipient with another session key, since AES-GCM needs a fresh nonce for each message
// under one key.
std::string wrap_session_key_with(const PublicKey& content_public_key, const crypto::Key32& session_key,
                                  const crypto::Key32& ephemeral_private_key, const Nonce& nonce) {
  return key_file_text(content_public_key, x25519_wrap_with(content_public_key, crypto::as_bytes(KEY_FILE_CONTEXT),
                                                            session_key.bytes(), ephemeral_private_key, nonce));
}

// Checks only the JSON and its version; the base64 members are still undecoded text, and callers
// validate those they use.
SealResult<KeyFile> parse_key_file(std::string_view bytes) {
  auto file = json::read<KeyFile>(bytes);
  if (!file) return std::unexpected(SealError::format("key.json: " + file.error().to_string()));
  if (file->v != 1) return std::unexpected(SealError::format("key.json version " + std::to_string(file->v)));
  return std::move(*file);
}

SealResult<PublicKey> decode_key_field(std::string_view member, std::string_view base64_text) {
  auto decoded = base::base64_decode(base64_text);
  // The exact length matters because the copy below fills a fixed array of 32 bytes. The member
  // name serves only the error message.
  if (!decoded || decoded->size() != 32) return std::unexpected(not_bytes(member, 32));
  PublicKey key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

// Needs no private key and decodes just this one member, so it can succeed on a file whose other
// members would fail to unwrap.
SealResult<PublicKey> key_file_content_public_key(std::string_view bytes) {
  auto file = parse_key_file(bytes);
  if (!file) return std::unexpected(std::move(file).error());
  return decode_key_field("content_pub_b64", file->content_pub_b64);
}

SealResult<crypto::Key32> unwrap_session_key(const crypto::Key32& content_private_key, std::string_view bytes) {
  auto file = parse_key_file(bytes);
  if (!file) return std::unexpected(std::move(file).error());
  auto content_public = decode_key_field("content_pub_b64", file->content_pub_b64);
  if (!content_public) return std::unexpected(std::move(content_public).error());
  // Done before the remaining members are decoded, so a key for another recipient gets its own
  // error even if those are damaged.
  if (crypto::x25519_public_key(content_private_key) != *content_public) {
    return std::unexpected(SealError::other_content_key());
  }
  auto ephemeral = decode_key_field("ephemeral_pub_b64", file->ephemeral_pub_b64);
  if (!ephemeral) return std::unexpected(std::move(ephemeral).error());
  auto nonce_bytes = base::base64_decode(file->nonce_b64);
  if (!nonce_bytes || nonce_bytes->size() != 12) return std::unexpected(not_bytes("nonce_b64", 12));
  Nonce nonce;
  std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
  auto wrapped = base::base64_decode(file->wrapped_b64);
  // No length is checked here: the unwrap judges the wrapped bytes, and the plaintext's size is
  // tested afterwards.
  if (!wrapped) return std::unexpected(SealError::format("wrapped_b64: " + wrapped.error()));
  auto plaintext = x25519_unwrap(content_private_key, crypto::as_bytes(KEY_FILE_CONTEXT), *ephemeral, nonce, *wrapped);
  if (!plaintext) return std::unexpected(std::move(plaintext).error());
  // Authentication proves the content but not its length, and the fixed-size span below requires
  // 32 readable bytes.
  if (plaintext->size() != 32) return std::unexpected(SealError::format("session key length"));
  return crypto::Key32(std::span<const std::uint8_t, 32>(plaintext->data(), 32));
}

}  // namespace tavik::sealfile
