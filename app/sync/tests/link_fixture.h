#pragma once
// A temporary profile with a real vault (created with cheap key-derivation
// parameters and left open), a fixed host name, an empty identity cache
// and a captured log: what every test of the device link starts from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tavik/platform/host_name.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync::test {

inline constexpr vault::KdfParams TEST_KDF_PARAMS{8192, 1, 1};
inline constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";
inline constexpr std::string_view OTHER_PASSPHRASE = "marble orchid tundra vessel 42 ember compass";
inline constexpr std::string_view HOST = "desk-test";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture() : m_params(TEST_KDF_PARAMS), m_host(std::string(HOST)) {
    invalidate_identity_cache();
    EXPECT_TRUE(vault::create_vault(profile(), PASSPHRASE, *m_vault));
  }
  ~LinkFixture() override { invalidate_identity_cache(); }

  const std::filesystem::path& profile() const { return m_dir.path(); }
  vault::VaultState& vault() { return *m_vault; }
  std::filesystem::path identity_file() const { return identity_path(profile()); }

  // What a lock does to the vault's state (the lock hooks included).
  void lock() { vault::reset_vault_state(*m_vault); }

  testing::TempDir m_dir;
  testing::CapturedLog m_log;
  vault::ScopedSealKdfParamsForTests m_params;
  platform::ScopedHostNameForTests m_host;
  std::unique_ptr<vault::VaultState> m_vault = std::make_unique<vault::VaultState>();
};

}  // namespace tavik::sync::test
