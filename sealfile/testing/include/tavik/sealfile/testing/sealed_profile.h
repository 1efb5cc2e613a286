#pragma once
// A temporary profile for tests of sealed session files: its "sessions"
// folder is a registered sessions root and an unlocked content key is the
// profile's current one, so files written in a session folder below it are
// sealed. The key store and the roots are process-wide: the object resets
// them when it is made and when it goes.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/base/base64.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile::testing {

// A content key as text, for a child process (join_sealed_profile).
inline std::string content_key_text(const ContentKeyPair& key) {
  return base::base64_encode(key.private_key.bytes());
}

class SealedProfile {
 public:
  SealedProfile() {
    reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
    std::filesystem::create_directories(sessions());
    syncsafe::syncsafe_register_root(sessions());
    set_key_folder(path(), std::nullopt);
    add_content_key(m_content.private_key);
    set_content_public_key(m_content.public_key);
  }
  ~SealedProfile() {
    reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
  }
  SealedProfile(const SealedProfile&) = delete;
  SealedProfile& operator=(const SealedProfile&) = delete;

  const std::filesystem::path& path() const { return m_dir.path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return m_dir / name; }
  std::filesystem::path sessions() const { return m_dir.path() / "sessions"; }
  const ContentKeyPair& content_key() const { return m_content; }

 private:
  tavik::testing::TempDir m_dir;
  ContentKeyPair m_content = generate_content_key_pair();
};

// A child process of a test works in its parent's sealed profile at `dir`,
// with the key text of the parent's content key, as SealedProfile set the
// parent up; false when the key text is not a key.
inline bool join_sealed_profile(const std::filesystem::path& dir, std::string_view key_text) {
  const auto bytes = base::base64_decode(key_text);
  if (!bytes || bytes->size() != 32) return false;
  const crypto::Key32 private_key(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  reset_key_store_for_tests();
  syncsafe::syncsafe_clear_roots_for_tests();
  syncsafe::syncsafe_register_root(dir / "sessions");
  set_key_folder(dir, std::nullopt);
  add_content_key(private_key);
  set_content_public_key(crypto::x25519_public_key(private_key));
  return true;
}

// The environment that hands a child process (tavik/testing/child_test.h)
// the parent's profile and content key ...
inline constexpr const char* CHILD_PROFILE_ENV = "TAVIK_TEST_CHILD_PROFILE";
inline constexpr const char* CHILD_KEY_ENV = "TAVIK_TEST_CHILD_CONTENT_KEY";
inline std::vector<std::string> child_profile_env(const std::filesystem::path& dir, std::string_view key_text) {
  return {std::string(CHILD_PROFILE_ENV) + "=" + dir.string(), std::string(CHILD_KEY_ENV) + "=" + std::string(key_text)};
}

// ... and the child's side: the profile joined, or none when this process
// is no such child (or the key does not read).
inline std::optional<std::filesystem::path> join_parent_profile() {
  const char* dir = std::getenv(CHILD_PROFILE_ENV);
  const char* key = std::getenv(CHILD_KEY_ENV);
  if (dir == nullptr || key == nullptr || !join_sealed_profile(dir, key)) return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace tavik::sealfile::testing
