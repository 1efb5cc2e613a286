#pragma once
// A temporary profile for tests of sealed session files: its "sessions"
// folder is a registered sessions root and an unlocked content key is the
// profile's current one, so files written in a session folder below it are
// sealed. The key store and the roots are process-wide: the object resets
// them when it is made and when it goes.

#include <filesystem>
#include <optional>

#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile::testing {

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

}  // namespace tavik::sealfile::testing
