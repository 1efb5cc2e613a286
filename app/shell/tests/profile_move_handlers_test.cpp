// Choosing, probing, switching and moving the profile through the
// dispatcher: the folder picker's record, the checks in their order, the
// restart, and the progress of a move.

#include <gtest/gtest.h>

#include "app_command_fixture.h"
#include "tavik/commands/profile_move.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using testing::err;
using testing::json_path;
using testing::slurp;
using testing::write_file;

// Replaces the host's dialog, recording state and restart with members of the fixture, so a test
// sets the outcome beforehand and counts the calls afterwards, without a window or a real restart.
class ProfileMoveCommands : public testing::AppCommandTest {
 protected:
  ProfileMoveCommands() {
    m_host->vault = m_vault;
    // The result has three cases: a path for a chosen folder, an empty optional for a cancelled
    // dialog, and an error when the dialog could not be shown. This one covers the first two
    // through m_choice.
    m_host->pick_folder = [this]() -> std::expected<std::optional<std::string>, std::string> {
      ++m_dialogs;
      return m_choice;
    };
    m_host->recording_active = [this] { return m_recording; };
    // The callback is kept and not run, so a test can run it later and look at the folders before
    // and after.
    m_host->restart = [this](std::function<void()> before_start) {
      ++m_restarts;
      m_before_start = std::move(before_start);
    };
  }

  // Empty keys are enough for the commands to treat the vault as open; these tests decrypt
  // nothing.
  void unlock() { m_vault->set_keys(vault::DecryptedKeys{}); }
  std::string pick(std::string_view purpose) {
    return call("pick_directory", "{\"purpose\":\"" + std::string(purpose) + "\"}");
  }
  // Gives no value both when there is no record and when it cannot be read, so a test that expects
  // none does not tell the two apart.
  std::optional<std::filesystem::path> bootstrap_folder() {
    auto record = foundation::read_bootstrap();
    if (!record || !*record) return std::nullopt;
    return (*record)->profile_dir;
  }

  std::shared_ptr<vault::VaultState> m_vault = std::make_shared<vault::VaultState>();
  std::optional<std::string> m_choice;
  int m_dialogs = 0;
  bool m_recording = false;
  int m_restarts = 0;
  std::function<void()> m_before_start;
};

TEST_F(ProfileMoveCommands, APickIsRecordedUnderItsPurposeInCanonicalForm) {
  std::filesystem::create_directories(m_home / "Meetings" / "sub");
  // The path ends in "..", so the chosen folder is Meetings itself. Both the answer and the record
  // must hold the resolved path, since later commands compare their folder with it.
  m_choice = (m_home / "Meetings" / "sub" / "..").string();
  EXPECT_EQ(pick("profile-new"), "{\"ok\":" + json_path(std::filesystem::canonical(m_home / "Meetings")) + "}");
  EXPECT_EQ(m_host->picks->folder(commands::PICK_PROFILE_NEW), std::filesystem::canonical(m_home / "Meetings"));

  // A cancelled dialog answers null and keeps the earlier pick.
  m_choice.reset();
  EXPECT_EQ(pick("profile-new"), R"({"ok":null})");
  EXPECT_EQ(m_host->picks->folder(commands::PICK_PROFILE_NEW), std::filesystem::canonical(m_home / "Meetings"));
}

TEST_F(ProfileMoveCommands, PurposesAreExactAndSomeNeedTheOpenVault) {
  // Purposes are compared with their case, so this is an unknown purpose and not a locked one,
  // although the vault is still closed.
  EXPECT_EQ(pick("Profile-New"), err(foundation::AppError::config("unknown folder purpose: Profile-New")));
  EXPECT_EQ(pick("profile-move"), err(foundation::AppError::vault_locked()));
  EXPECT_EQ(pick("workflow-output"), err(foundation::AppError::vault_locked()));
  EXPECT_EQ(m_dialogs, 0) << "no dialog opens for a refused purpose";
  EXPECT_EQ(pick("profile-switch"), R"({"ok":null})");
  unlock();
  EXPECT_EQ(pick("profile-move"), R"({"ok":null})");
  // The two dialogs are the switch pick, which works with the vault locked, and the move pick
  // after unlocking. The three refused calls added none.
  EXPECT_EQ(m_dialogs, 2);

  m_host->pick_folder = [] {
    return std::expected<std::optional<std::string>, std::string>(std::unexpected(std::string("no windows")));
  };
  EXPECT_EQ(pick("profile-new"), err(foundation::AppError::config("pick task failed: no windows")));
}

TEST_F(ProfileMoveCommands, AProbeNeedsTheSwitchPickAndKeepsIt) {
  const auto other = m_home / "other";
  std::filesystem::create_directories(other);
  const std::string args = "{\"path\":" + json_path(other) + "}";
  // A pick of the same folder for another purpose must not open it to the probe.
  m_host->picks->record_folder(commands::PICK_PROFILE_MOVE, std::filesystem::canonical(other));
  EXPECT_EQ(call("probe_profile_dir", args),
            err(foundation::AppError::config("the folder was not chosen in the folder picker")));
  m_host->picks->record_folder(commands::PICK_PROFILE_SWITCH, std::filesystem::canonical(other));
  EXPECT_EQ(call("probe_profile_dir", args), R"({"ok":{"is_current":false,"has_profile":false,"empty":true}})");
  // Asking twice shows that the probe does not use up the pick, which the switch that follows it
  // still needs.
  EXPECT_EQ(call("probe_profile_dir", args), R"({"ok":{"is_current":false,"has_profile":false,"empty":true}})");
}

TEST_F(ProfileMoveCommands, ASwitchRefusedWhileRecordingKeepsThePickThenRestartsOnTheFolder) {
  const auto other = m_home / "other";
  std::filesystem::create_directories(other);
  m_host->picks->record_folder(commands::PICK_PROFILE_SWITCH, std::filesystem::canonical(other));
  const std::string args = "{\"path\":" + json_path(other) + "}";
  m_recording = true;
  EXPECT_EQ(
      call("switch_profile", args),
      err(foundation::AppError::config("a recording is in progress \xE2\x80\x94 stop it before switching profiles")));
  // The probe needs the switch pick, so its success here proves that the refused switch did not
  // forget it. The user can stop the recording and try again without a new dialog.
  EXPECT_EQ(call("probe_profile_dir", args), R"({"ok":{"is_current":false,"has_profile":false,"empty":true}})");
  m_recording = false;
  EXPECT_EQ(call("switch_profile", args), R"({"ok":null})");
  EXPECT_EQ(m_restarts, 1);
  EXPECT_EQ(bootstrap_folder(), other);
}

TEST_F(ProfileMoveCommands, AMoveNeedsTheOpenVaultAndItsPick) {
  const std::string args = "{\"newPath\":" + json_path(m_home / "dest") + "}";
  // With neither an open vault nor a pick, the vault is reported, so that check comes first.
  EXPECT_EQ(call("move_profile", args), err(foundation::AppError::vault_locked()));
  unlock();
  EXPECT_EQ(call("move_profile", args),
            err(foundation::AppError::config("the folder was not chosen in the folder picker")));
  // The vault is open and the pick is there, so the variable alone stops the move. While it is set
  // it decides the profile folder, and a new bootstrap record would have no effect.
  m_env.set("TAVIK_PROFILE_DIR", m_profile.path().string());
  m_host->picks->record_folder(commands::PICK_PROFILE_MOVE, m_home / "dest");
  EXPECT_EQ(call("move_profile", args),
            err(foundation::AppError::config(
                "the profile folder is set by TAVIK_PROFILE_DIR; unset it before moving the profile")));
  EXPECT_EQ(m_restarts, 0);
  EXPECT_FALSE(std::filesystem::exists(m_home / "dest"));
}

TEST_F(ProfileMoveCommands, AMoveReportsProgressRestartsAndLeavesTheOldFolderAsItWas) {
  write_file(m_profile / "settings.json", "{}");
  write_file(m_profile / "sessions" / "s1" / "manifest.json", "{\"v\":1}");
  // A file of the user's own that lives in the profile folder.
  write_file(m_profile / "my notes.txt", "keep me");
  unlock();
  const auto dest = m_home / "dest";
  std::filesystem::create_directories(dest);
  m_host->picks->record_folder(commands::PICK_PROFILE_MOVE, std::filesystem::canonical(dest));
  // The destination exists and is empty. A successful move writes the bootstrap record, asks for
  // one restart and uses up the pick, as the next checks show.
  EXPECT_EQ(call("move_profile", "{\"newPath\":" + json_path(dest) + "}"), R"({"ok":null})");
  EXPECT_EQ(m_restarts, 1);
  EXPECT_EQ(bootstrap_folder(), dest);
  EXPECT_EQ(slurp(dest / "sessions" / "s1" / "manifest.json"), "{\"v\":1}");
  EXPECT_EQ(m_host->picks->folder(commands::PICK_PROFILE_MOVE), std::nullopt);
  const auto sent = events();
  ASSERT_FALSE(sent.empty());
  // The total of 3 is the three files written above, the user's own note included, so the move
  // takes the whole folder and not just the files the app knows. Progress starts at 0 while
  // copying and ends at 3 of 3 while verifying.
  EXPECT_EQ(sent.front(), R"(profile:move-progress {"done":0,"stage":"copying","total":3})");
  EXPECT_EQ(sent.back(), R"(profile:move-progress {"done":3,"stage":"verifying","total":3})");

  // Whatever runs right before the new start leaves the old folder alone.
  if (m_before_start) m_before_start();
  EXPECT_EQ(slurp(m_profile / "settings.json"), "{}");
  EXPECT_EQ(slurp(m_profile / "sessions" / "s1" / "manifest.json"), "{\"v\":1}");
  EXPECT_EQ(slurp(m_profile / "my notes.txt"), "keep me");
}

// A recording or a finalize that went on writing during the copy would
// leave the rest of its session in the old folder only.
TEST_F(ProfileMoveCommands, AMoveIsRefusedWhileARecordingOrAFinalizeRunsAndKeepsThePick) {
  write_file(m_profile / "settings.json", "{}");
  unlock();
  const auto dest = m_home / "dest";
  std::filesystem::create_directories(dest);
  m_host->picks->record_folder(commands::PICK_PROFILE_MOVE, std::filesystem::canonical(dest));
  const std::string args = "{\"newPath\":" + json_path(dest) + "}";

  m_recording = true;
  EXPECT_EQ(call("move_profile", args),
            err(foundation::AppError::config(
                "a recording is in progress \xE2\x80\x94 stop it before moving the profile")));
  m_recording = false;
  {
    // The claimed slot stands for a running finalize and is held until this block ends. The braces
    // matter: without them the last move in this test would be refused too.
    auto finalizing = finalize::claim_finalize_slot("2026-01-01_10-00-00");
    ASSERT_TRUE(finalizing.has_value());
    EXPECT_EQ(call("move_profile", args),
              err(foundation::AppError::config(
                  "a recording is still being finished \xE2\x80\x94 wait for it before moving the profile")));
  }
  EXPECT_EQ(m_restarts, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dest)) << "nothing was copied";
  // The record must still be absent after the refusals, or the next start would open the empty
  // destination as the profile.
  EXPECT_EQ(bootstrap_folder(), std::nullopt);

  // No new pick is recorded before this call, so it succeeds only because both refusals kept the
  // first one.
  EXPECT_EQ(call("move_profile", args), R"({"ok":null})") << "the pick stays for the move once they end";
  EXPECT_EQ(m_restarts, 1);
  EXPECT_EQ(bootstrap_folder(), dest);
}

}  // namespace
}  // namespace tavik::shell
