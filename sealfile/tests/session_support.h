#pragma once
// A temporary profile for session file tests: a registered sessions root,
// an unlocked content key that is the profile's current one, and helpers
// for session folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile::test {

class SessionProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
    std::filesystem::create_directories(m_sessions);
    syncsafe::syncsafe_register_root(m_sessions);
    set_key_folder(m_profile.path(), std::nullopt);
    add_content_key(m_content.private_key);
    set_content_public_key(m_content.public_key);
  }
  void TearDown() override {
    reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
  }

  std::filesystem::path session(const std::string& name) {
    const auto path = m_sessions / name;
    std::filesystem::create_directories(path);
    return path;
  }

  static std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
  template <class Bytes>
  static std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  tavik::testing::TempDir m_profile;
  std::filesystem::path m_sessions = m_profile.path() / "sessions";
  ContentKeyPair m_content = generate_content_key_pair();
};

}  // namespace tavik::sealfile::test
