// The assembled application on a profile prepared as start-up prepares it:
// once the vault is unlocked through the page's command, a file written
// into a session folder is sealed under the session's key.

#include "tavik/shell/profile_storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_page.h"
#include "shell_test_values.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/reader.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/shell/app.h"
#include "tavik/syncsafe/session_locator.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;

// Takes the raw bytes from disk without going through the session file reader, so a sealed file
// and a clear one can be told apart. A file that cannot be opened gives an empty string, which
// fails the checks made on it.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both tests choose the key folder first, then call assembled_and_unlocked(), then write
// session_file(). The resets run before and after each test because the state they clear belongs
// to the process, not to this object.
class ProfileStorage : public ::testing::Test {
 protected:
  ProfileStorage() : m_params(vault::KdfParams{8192, 1, 1}) {
    sealfile::reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
    vault::reset_tried_content_keys_for_tests();
    // The vault host gets this path as its only id file, so the vault does not depend on the id of
    // the computer running the tests.
    std::ofstream(m_machine / "machine-id") << "5c1f0e2a9b7d4c3e8f6a1b2c3d4e5f60\n";
    fs::create_directories(foundation::sessions_path(m_profile.path()));
  }
  ~ProfileStorage() override {
    sealfile::reset_key_store_for_tests();
    syncsafe::syncsafe_clear_roots_for_tests();
    vault::reset_tried_content_keys_for_tests();
  }

  // The application as main() assembles it, with an unlocked vault.
  std::unique_ptr<Application> assembled_and_unlocked() {
    AppOptions options;
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = foundation::new_app_state(m_profile.path());
    options.vault->vault = std::make_shared<vault::VaultState>();
    options.vault->machine.id_files = {m_machine / "machine-id"};
    // Creates the vault in the same VaultState the application will hold. The checks here are
    // EXPECT because ASSERT returns without a value, which does not compile in a function that
    // returns one.
    EXPECT_TRUE(vault::create_vault(m_profile.path(), testing::STRONG_PASSPHRASE, *options.vault->vault));
    auto app = std::make_unique<Application>(std::move(options));
    auto page = std::make_shared<testing::FakePage>();
    // The passphrase is pasted in unescaped, so it must hold no quote or backslash, or the
    // arguments stop being valid JSON.
    const std::string args = R"({"passphrase":")" + std::string(testing::STRONG_PASSPHRASE) + R"("})";
    json::Reader reader(args);
    app->commands().handle(Call{"unlock_vault", reader.read_value().value(), "main", page});
    // The command runs on the application's task pool.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With no answer after 30 seconds the loop ends and the comparison below fails on an empty
    // list, so a lost answer cannot hang the test.
    while (page->answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(page->answers(), std::vector<std::string>{R"({"ok":null})"});
    return app;
  }

  fs::path session_file() const { return foundation::sessions_path(m_profile.path()) / "tavik-1" / "meta.json"; }

  ::tavik::testing::TempDir m_profile;
  ::tavik::testing::TempDir m_machine;
  vault::ScopedSealKdfParamsForTests m_params;
};

TEST_F(ProfileStorage, ASessionFileWrittenWhileAContentKeyIsHeldIsSealed) {
  open_profile_storage(m_profile.path());
  const auto app = assembled_and_unlocked();
  ASSERT_TRUE(sealfile::has_content_key());
  fs::create_directories(session_file().parent_path());
  ASSERT_TRUE(sealfile::write_session_file(session_file(), std::string_view(R"({"schema_version":1})")));
  // The clear text would start with `{`, so these four bytes show that the write sealed it.
  EXPECT_TRUE(read_all(session_file()).starts_with("TSS1"));
  EXPECT_TRUE(fs::exists(session_file().parent_path() / "key.json"));
  EXPECT_EQ(std::string(sealfile::read_session_file_text(session_file()).value()), R"({"schema_version":1})");
}

TEST_F(ProfileStorage, WithoutItTheSameFileWouldBeStoredInTheClear) {
  // Passing no folder is the one difference from the test above. A content key is held here too
  // and the write still succeeds, yet the bytes stay plain: holding the key is not enough for
  // sealing.
  sealfile::set_key_folder(m_profile.path(), std::nullopt);  // what start-up did before
  const auto app = assembled_and_unlocked();
  ASSERT_TRUE(sealfile::has_content_key());
  fs::create_directories(session_file().parent_path());
  ASSERT_TRUE(sealfile::write_session_file(session_file(), std::string_view(R"({"schema_version":1})")));
  EXPECT_EQ(read_all(session_file()), R"({"schema_version":1})");
}

}  // namespace
}  // namespace tavik::shell
