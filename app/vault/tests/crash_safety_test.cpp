// A process killed at any file step of vault creation, content-key creation
// or re-sealing under a new passphrase leaves a vault that opens with the
// old or the new passphrase, and a content key that opens with it.
//
// Each case forks a child that does the work and dies (_exit) just before
// its n-th file rename, for n = 1, 2, ... until the child gets through;
// after each death the parent starts over on the same profile, as a fresh
// process would.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/unlock.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using test::STRONG;
using test::STRONG_2;

constexpr int KILLED = 42;
constexpr int FINISHED = 0;
constexpr int FAILED = 1;

// Runs `work` in a child that dies just before its `kill_at`-th rename.
// Returns the child's exit code: KILLED, FINISHED or FAILED.
int run_in_child(int kill_at, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int renames = 0;
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const std::filesystem::path&) {
          if (op == syncsafe::FileOp::Rename && ++renames == kill_at) ::_exit(KILLED);
          return 0;
        },
        [](std::uint64_t) {});
    ::_exit(work() ? FINISHED : FAILED);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashSafety : public test::VaultFixture {
 protected:
  // Which passphrase opens the vault now; empty when none does.
  std::string unlocking_passphrase(std::initializer_list<std::string_view> candidates) {
    for (const std::string_view candidate : candidates) {
      if (unlock_vault(profile(), state(), candidate)) return std::string(candidate);
    }
    return {};
  }

  // Keeps a copy of the profile as it is now, the state every kill point
  // starts from; the copy goes with the test.
  void save_profile() {
    m_saved = profile().parent_path() / (profile().filename().string() + "-saved");
    std::filesystem::copy(profile(), m_saved, std::filesystem::copy_options::recursive);
  }
  // Puts the saved profile back and starts over as a fresh process would.
  void restore_profile() {
    std::filesystem::remove_all(profile());
    std::filesystem::copy(m_saved, profile(), std::filesystem::copy_options::recursive);
    restart();
  }
  void TearDown() override {
    if (!m_saved.empty()) std::filesystem::remove_all(m_saved);
    test::VaultFixture::TearDown();
  }

  Path m_saved;
};

TEST_F(CrashSafety, CreationKilledAtEachStep) {
  int kill_at = 1;
  for (;; ++kill_at) {
    ASSERT_LT(kill_at, 50);
    std::filesystem::remove_all(profile());
    std::filesystem::create_directories(profile());
    const int code = run_in_child(kill_at, [&] {
      return create_vault(profile(), STRONG, state()) && content_key_init(profile(), state(), true).has_value();
    });
    ASSERT_NE(code, FAILED) << "step " << kill_at;
    SCOPED_TRACE(::testing::Message() << "killed before rename " << kill_at);

    restart();
    if (!std::filesystem::exists(vault_path(profile()))) {
      // Killed before the vault file was in place: creating again works.
      ASSERT_TRUE(create_vault(profile(), STRONG, state()));
    } else {
      ASSERT_EQ(unlocking_passphrase({STRONG}), STRONG);
    }
    const auto init = content_key_init(profile(), state(), true);
    ASSERT_TRUE(init.has_value()) << display_app_error(init.error());
    EXPECT_TRUE(init->state == ContentKeyState::Open || init->state == ContentKeyState::Created);
    EXPECT_TRUE(sealfile::has_content_key());
    EXPECT_EQ(sealfile::load_content_key_folder(profile()).size(), 1u);
    if (code == FINISHED) break;
  }
  EXPECT_GE(kill_at, 6);  // the vault and the key's files each had their step
}

TEST_F(CrashSafety, ResealKilledAtEachStep) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  ASSERT_TRUE(content_key_init(profile(), state(), true));
  const auto key_before = sealfile::content_public_keys();
  ASSERT_EQ(key_before.size(), 1u);
  save_profile();

  int kill_at = 1;
  for (;; ++kill_at) {
    ASSERT_LT(kill_at, 50);
    restore_profile();
    ASSERT_TRUE(unlock_vault(profile(), state(), STRONG));
    // A passphrase change: stage the re-sealed key files, rewrite the vault,
    // move the staged files into place.
    const int code = run_in_child(kill_at, [&] {
      auto list = reseal_content_key_files(profile(), STRONG, STRONG_2);
      if (!list || list->size() != 2 || !stage_vault_files(*list)) return false;
      state().set_passphrase(STRONG_2);
      return save_vault_keys(profile(), state()) && commit_vault_files(*list);
    });
    ASSERT_NE(code, FAILED) << "step " << kill_at;
    SCOPED_TRACE(::testing::Message() << "killed before rename " << kill_at);

    restart();
    const std::string passphrase = unlocking_passphrase({STRONG, STRONG_2});
    ASSERT_FALSE(passphrase.empty()) << "the vault opens with neither passphrase";
    const auto init = content_key_init(profile(), state(), true);
    ASSERT_TRUE(init.has_value()) << display_app_error(init.error());
    EXPECT_EQ(init->state, ContentKeyState::Open);
    EXPECT_EQ(sealfile::content_public_keys(), key_before);
    // Every key file in place now opens with the vault's passphrase.
    const auto slot = sealfile::load_content_key_folder(profile()).at(0);
    EXPECT_TRUE(open_vault_file(sealfile::content_key_path(slot, "vault.json"), passphrase));
    EXPECT_TRUE(open_vault_file(sealfile::content_key_path(slot, "words.vault.json"), passphrase));
    if (code == FINISHED) {
      EXPECT_EQ(passphrase, STRONG_2);
      break;
    }
  }
  EXPECT_EQ(kill_at, 6);  // two staged files, the vault, two renames, done
}

TEST_F(CrashSafety, StartingANewKeyKilledAtEachStep) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  // Two keys of this profile that the vault passphrase no longer opens.
  for (int i = 0; i < 2; ++i) {
    const auto pair = sealfile::generate_content_key_pair();
    const auto slot = sealfile::content_key_slot_for_public(profile(), pair.public_key);
    ASSERT_TRUE(syncsafe::syncsafe_write_atomic(sealfile::content_key_path(slot, "vault.json"),
                                                *seal_vault_file(pair.private_key.bytes(), STRONG_2)));
  }
  save_profile();

  int kill_at = 1;
  for (;; ++kill_at) {
    ASSERT_LT(kill_at, 50);
    restore_profile();
    ASSERT_TRUE(unlock_vault(profile(), state(), STRONG));
    ASSERT_EQ(content_key_init(profile(), state(), true)->state, ContentKeyState::DoesNotOpen);
    const int code = run_in_child(kill_at, [&] { return content_key_start_new(profile(), state()).has_value(); });
    ASSERT_NE(code, FAILED) << "step " << kill_at;
    SCOPED_TRACE(::testing::Message() << "killed before rename " << kill_at);

    // After the restart the user can always get to an open key: the new one
    // opens, or starting a new key is allowed again and succeeds.
    restart();
    ASSERT_EQ(unlocking_passphrase({STRONG}), STRONG);
    const auto init = content_key_init(profile(), state(), true);
    ASSERT_TRUE(init.has_value());
    if (init->state == ContentKeyState::DoesNotOpen) {
      const auto words = content_key_start_new(profile(), state());
      ASSERT_TRUE(words.has_value()) << display_app_error(words.error());
    } else {
      EXPECT_EQ(init->state, ContentKeyState::Open);
    }
    EXPECT_TRUE(sealfile::has_content_key());
    if (code == FINISHED) break;
  }
  EXPECT_GE(kill_at, 7);  // two archived markers and the new key's files
}

}  // namespace
}  // namespace tavik::vault
