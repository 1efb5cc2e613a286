#pragma once
// A temporary profile with small key-derivation parameters, an empty key
// store and tried registry, and a captured log that the tests scan for
// secrets.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tavik/sealfile/key_store.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_state.h"

namespace tavik::vault::test {

// Cheap enough for unit tests, inside the accepted range.
inline constexpr KdfParams TEST_KDF_PARAMS{8192, 1, 1};

inline constexpr std::string_view STRONG = "violet canyon harbor drift 7 quartz lantern";
inline constexpr std::string_view STRONG_2 = "marble orchid tundra vessel 42 ember compass";
inline constexpr std::string_view STRONG_3 = "saffron glacier piano thunder 9 walnut meadow";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class VaultFixture : public ::testing::Test {
 protected:
  VaultFixture() : m_params(TEST_KDF_PARAMS) {
    sealfile::reset_key_store_for_tests();
    reset_tried_content_keys_for_tests();
  }
  ~VaultFixture() override {
    sealfile::reset_key_store_for_tests();
    reset_tried_content_keys_for_tests();
  }

  // A new process over the same profile: fresh state, empty key store,
  // nothing tried.
  void restart() {
    m_state = std::make_unique<VaultState>();
    sealfile::reset_key_store_for_tests();
    reset_tried_content_keys_for_tests();
  }

  // Fails the test when any captured log line holds one of the secrets.
  void expect_log_free_of(std::initializer_list<std::string_view> secrets) {
    for (const auto& record : m_log.records()) {
      for (const std::string_view secret : secrets) {
        EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
      }
    }
  }

  const std::filesystem::path& profile() const { return m_dir.path(); }
  VaultState& state() { return *m_state; }

  testing::TempDir m_dir;
  testing::CapturedLog m_log;
  ScopedSealKdfParamsForTests m_params;
  std::unique_ptr<VaultState> m_state = std::make_unique<VaultState>();
};

}  // namespace tavik::vault::test
