#pragma once
// A temporary profile for the migrations' tests: its sessions folder is
// the registered sessions root and its folder the key folder, the vault's
// key derivation is cheap, the key store starts empty, and the log is
// captured. Helpers make a vault (or the older profile), unlock it as the
// vault's services do, and look through the log.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tavik/fixtures/older_profile.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/migrations/ledger.h"
#include "tavik/migrations/migration_set.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_files.h"

namespace tavik::migrations::test {

inline constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets the file's last write this many seconds back (forward when negative).
inline void age(const std::filesystem::path& path, std::int64_t seconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  timespec times[2]{};
  times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count() - seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() : m_params(vault::KdfParams{8192, 1, 1}) { open_storage(); }
  ~MigrationTest() override {
    sealfile::reset_key_store_for_tests();
    vault::reset_tried_content_keys_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
  }

  // A fresh process over the same profile: new state, empty key store.
  void restart() {
    m_app = foundation::new_app_state(profile());
    m_vault = std::make_shared<vault::VaultState>();
    open_storage();
  }

  // Unlocks with the passphrase and opens (or creates) the content key,
  // as the vault's services do before they run the migrations.
  void unlock() {
    auto unlocked = vault::unlock_vault(profile(), *m_vault, PASSPHRASE);
    ASSERT_TRUE(unlocked) << foundation::display_app_error(unlocked.error());
    auto init = vault::content_key_init(profile(), *m_vault, true);
    ASSERT_TRUE(init) << foundation::display_app_error(init.error());
    ASSERT_TRUE(sealfile::has_content_key());
  }

  void create_vault() {
    ASSERT_TRUE(vault::create_vault(profile(), PASSPHRASE, *m_vault));
    ASSERT_TRUE(vault::content_key_init(profile(), *m_vault, true));
  }

  MigrationContext context(BackgroundMigrations* background = nullptr, std::string host = "Host.Name") {
    return MigrationContext{.app = m_app,
                            .vault = m_vault,
                            .profile = profile(),
                            .sessions = sessions(),
                            .inbox = profile() / "sync.Host_Name.inbox",
                            .ledger = ledger_path(profile()),
                            .host = std::move(host),
                            .background = background,
                            .report_progress = [this](vault::SealProgress p) { m_progress.push_back(p); }};
  }

  // The messages logged under "migrations", in order.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& record : m_log.records()) {
      if (record.target == "migrations") lines.push_back(record.message);
    }
    return lines;
  }
  bool logged_line(std::string_view line) const {
    for (const auto& message : logged()) {
      if (message == line) return true;
    }
    return false;
  }

  std::vector<std::string> ledger() const {
    auto applied = load_applied_migrations(profile());
    return applied.value_or(std::vector<std::string>{"<unreadable>"});
  }

  const std::filesystem::path& profile() const { return m_dir.path(); }
  std::filesystem::path sessions() const { return foundation::sessions_path(profile()); }

  tavik::testing::TempDir m_dir;
  tavik::testing::CapturedLog m_log;
  vault::ScopedSealKdfParamsForTests m_params;
  std::shared_ptr<foundation::AppState> m_app = foundation::new_app_state(m_dir.path());
  std::shared_ptr<vault::VaultState> m_vault = std::make_shared<vault::VaultState>();
  std::vector<vault::SealProgress> m_progress;

 private:
  void open_storage() {
    sealfile::reset_key_store_for_tests();
    vault::reset_tried_content_keys_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
    std::filesystem::create_directories(sessions());
    syncsafe::syncsafe_register_root(sessions());
    sealfile::set_key_folder(profile(), vault::active_marker_name());
  }
};

}  // namespace tavik::migrations::test
