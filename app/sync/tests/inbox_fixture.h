#pragma once
// A temporary profile with an inbox folder, a held content key and a
// captured log: what every test of the sync inbox starts from. Helpers
// make a phone's signing key, an EnvelopeV2 document as a phone sends it,
// and library sessions with a plain manifest.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "tavik/base/base64.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/envelope_v2.h"

namespace tavik::sync::test {

inline constexpr std::string_view PHONE = "phone-7f3a";
inline constexpr std::string_view OTHER_PHONE = "phone-91c2";

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool exists_nofollow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Opened inbox bytes as text, "<none>" when nothing opened.
inline std::string text_of(const std::optional<crypto::SecretBytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

inline std::string digest_of(std::string_view text) { return content_digest(crypto::as_bytes(text)); }
// The same digest with its hex digits in upper case: another text.
inline std::string upper_case_digest_of(std::string_view text) {
  std::string upper = digest_of(text);
  std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, [](char c) { return std::toupper(c); });
  return upper;
}

// A fresh Ed25519 key as a phone or this desktop holds it.
inline SigningKey new_signing_key() {
  SigningKey key{.seed = crypto::random_secret<32>(), .public_key = {}};
  key.public_key = crypto::ed25519_public_key(key.seed);
  return key;
}
inline std::string public_b64(const SigningKey& key) { return base::base64_encode(key.public_key); }

// An EnvelopeV2 document for one x25519 recipient, as a phone sends it
// (the inbox only recognises it; nothing here opens it).
inline std::string envelope_v2_document(std::string_view recipient) {
  vault::EnvelopeV2 envelope;
  envelope.cipher = "aes-256-gcm";
  envelope.nonce_b64 = base::base64_encode(crypto::random_array<12>());
  envelope.ciphertext_b64 = base::base64_encode(crypto::random_array<48>());
  envelope.recipients.push_back(vault::Recipient{.kind = "x25519",
                                                 .id = std::string(recipient),
                                                 .ephemeral_pub_b64 = base::base64_encode(crypto::random_array<32>()),
                                                 .nonce_b64 = base::base64_encode(crypto::random_array<12>()),
                                                 .wrapped_b64 = base::base64_encode(crypto::random_array<48>())});
  return *json::write(envelope);
}

// An EnvelopeV2 document that opens for the recipient (the desktop's
// device id and X25519 public key), made as a phone makes it: the body
// under a fresh data key, the data key wrapped through an ephemeral key.
inline std::string phone_sealed(std::string_view body, std::string_view recipient_id,
                                const crypto::X25519PublicKey& recipient_public) {
  const auto seal_with = [](const crypto::Key32& key, std::span<const std::uint8_t> plaintext, std::string& nonce_b64) {
    const auto nonce = crypto::random_array<12>();
    std::vector<std::uint8_t> sealed(plaintext.size() + 16);
    crypto::Aes256Gcm(key.bytes()).seal(nonce, {}, plaintext, sealed);
    nonce_b64 = base::base64_encode(nonce);
    return base::base64_encode(sealed);
  };
  const crypto::Key32 data_key = crypto::random_secret<32>();
  vault::EnvelopeV2 envelope;
  envelope.cipher = "aes-256-gcm";
  envelope.ciphertext_b64 = seal_with(data_key, crypto::as_bytes(body), envelope.nonce_b64);
  const crypto::Key32 ephemeral = crypto::random_secret<32>();
  const auto ephemeral_public = crypto::x25519_public_key(ephemeral);
  const auto shared = *crypto::x25519_shared_secret(ephemeral, recipient_public);
  std::vector<std::uint8_t> info(vault::ENVELOPE_V2_WRAP_INFO.begin(), vault::ENVELOPE_V2_WRAP_INFO.end());
  info.insert(info.end(), ephemeral_public.begin(), ephemeral_public.end());
  info.insert(info.end(), recipient_public.begin(), recipient_public.end());
  const crypto::Key32 kek = crypto::hkdf_sha256_key(crypto::as_bytes(sealfile::WRAP_LABEL), shared.bytes(), info);
  vault::Recipient recipient{.kind = "x25519",
                             .id = std::string(recipient_id),
                             .ephemeral_pub_b64 = base::base64_encode(ephemeral_public),
                             .nonce_b64 = {},
                             .wrapped_b64 = {}};
  recipient.wrapped_b64 = seal_with(kek, data_key.bytes(), recipient.nonce_b64);
  envelope.recipients.push_back(std::move(recipient));
  return *json::write(envelope);
}

class InboxFixture : public ::testing::Test {
 protected:
  InboxFixture() {
    sealfile::reset_key_store_for_tests();
    hold_new_content_key();
    std::filesystem::create_directories(sessions());
  }
  ~InboxFixture() override { sealfile::reset_key_store_for_tests(); }

  sealfile::PublicKey hold_new_content_key() {
    const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
    sealfile::add_content_key(pair.private_key);
    sealfile::set_content_public_key(pair.public_key);
    return pair.public_key;
  }

  std::filesystem::path root() const { return m_dir / "sync.desk-test.inbox"; }
  std::filesystem::path sessions() const { return m_dir / "sessions"; }
  std::filesystem::path outside() const { return m_dir / "outside"; }

  // A library session whose manifest names its phone (origin_device and,
  // when given, origin_session); an empty device writes no origin.
  std::filesystem::path library_session(std::string_view id, std::string_view device,
                                        std::string_view phone_session = {}) {
    std::string manifest = "{\"session_id\":\"" + std::string(id) + "\"";
    if (!device.empty()) manifest += ",\"origin_device\":\"" + std::string(device) + "\"";
    if (!phone_session.empty()) manifest += ",\"origin_session\":\"" + std::string(phone_session) + "\"";
    manifest += "}";
    put(sessions() / id / "manifest.json", manifest);
    return sessions() / id;
  }

  bool logged(std::string_view text) const {
    const auto records = m_log.records();
    return std::any_of(records.begin(), records.end(),
                       [&](const auto& r) { return r.message.find(text) != std::string::npos; });
  }

  testing::TempDir m_dir;
  testing::CapturedLog m_log;
};

}  // namespace tavik::sync::test
