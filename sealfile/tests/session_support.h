#pragma once
// A temporary profile for session file tests: a registered sessions root,
// an unlocked content key that is the profile's current one, and helpers
// for session folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace tavik::sealfile::test {

class SessionProfileTest : public ::testing::Test {
 protected:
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

  testing::SealedProfile m_profile;
  std::filesystem::path m_sessions = m_profile.sessions();
  const ContentKeyPair& m_content = m_profile.content_key();
};

}  // namespace tavik::sealfile::test
