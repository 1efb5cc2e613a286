/*
 * Runs mode switches, passphrase changes and machine-mode inits on a profile folder, then checks
 * the files, the vault state and the log they leave behind. The ModeChange tests carry a change to
 * its end, or lay down the staged files and journal of a half-done one by hand, and often call
 * restart() to open the profile as the next start would. The KillTable tests cut a change short in
 * a forked child, at one file operation after another, and let the parent finish the journal. One
 * rule ties them together: the vault file, the content key files and the sync identity must all
 * end up under one secret, and the mode marker must agree with it.
 */
#include "tavik/vault/vault_mode_change.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lifecycle_fixture.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/vault/vault_change_journal.h"

namespace tavik::vault {
namespace {

using test::error_text;
using test::read_text;
using test::STRONG;
using test::STRONG_2;
using test::write_text;

class ModeChange : public test::LifecycleFixture {};

// A missing, a wrong and an empty current passphrase all get the same answer. The refusals come
// first, so that opening the file with STRONG afterwards shows that none of them resealed it.
TEST_F(ModeChange, PassphraseToMachineNeedsTheCurrentPassphrase) {
  make_vault(STRONG);
  EXPECT_EQ(error_text(switch_vault_mode(app(), state(), std::nullopt, std::nullopt, machine())),
            "config: wrong current passphrase");
  EXPECT_EQ(error_text(switch_vault_mode(app(), state(), std::string(STRONG_2), std::nullopt, machine())),
            "config: wrong current passphrase");
  EXPECT_EQ(error_text(switch_vault_mode(app(), state(), std::string(), std::nullopt, machine())),
            "config: wrong current passphrase");
  EXPECT_TRUE(opens(vault_path(profile()), STRONG));

  const auto mode = switch_vault_mode(app(), state(), std::string(STRONG), std::nullopt, machine());
  ASSERT_TRUE(mode) << error_text(mode);
  EXPECT_EQ(*mode, "machine");
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "machine\n");
  EXPECT_EQ(read_text(profile() / VAULT_OWNER_FILE_NAME), computer_name().value_or("unknown-machine") + "\n");
  EXPECT_TRUE(holds_machine_passphrase(state()));

  // All files that hold secrets have to move together. One left under STRONG would no longer open
  // for a start that knows just the machine secret, which is why each is tried with both.
  const std::string machine_secret = machine_passphrase_text();
  const auto slot = only_slot();
  for (const auto& path :
       {vault_path(profile()), sealfile::content_key_path(slot, "vault.json"),
        sealfile::content_key_path(slot, "words.vault.json"), profile() / sync_identity_file_name()}) {
    EXPECT_TRUE(opens(path, machine_secret)) << path;
    EXPECT_FALSE(opens(path, STRONG)) << path;
    EXPECT_FALSE(std::filesystem::exists(vault_next_path(path))) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(vault_change_journal_path(profile())));
  // A change that went through was not interrupted, and the log says nothing
  // of the kind.
  for (const auto& record : m_log.records()) EXPECT_EQ(record.message.find("interrupted"), std::string::npos);

  // A new process opens it by itself.
  restart();
  const auto unlocked = auto_unlock_machine_vault(app(), state(), machine());
  ASSERT_TRUE(unlocked) << error_text(unlocked);
  EXPECT_TRUE(*unlocked);
  // An unlocked vault file does not prove that the content key was resealed with it, so the key is
  // opened as well.
  const auto init = content_key_init(profile(), state(), true);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->state, ContentKeyState::Open);
  // Checked last, when both the switch and the start-up unlock have had their chance to log a
  // secret.
  expect_log_free_of({STRONG, machine_secret});
}

TEST_F(ModeChange, MachineToPassphraseNeedsNoCurrentPassphrase) {
  ASSERT_TRUE(init_vault_machine_mode(app(), state(), machine()));
  // Gives the profile the content key whose slot only_slot() looks up below. The switch has to
  // reseal that key along with the vault.
  ASSERT_TRUE(content_key_init(profile(), state(), true));
  EXPECT_TRUE(std::filesystem::exists(profile() / VAULT_OWNER_FILE_NAME));

  const auto mode = switch_vault_mode(app(), state(), std::nullopt, std::string(STRONG_2), machine());
  ASSERT_TRUE(mode) << error_text(mode);
  EXPECT_EQ(*mode, "passphrase");
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "passphrase\n");
  // The owner file goes with machine mode, so leaving the mode must take it away. The machine
  // passphrase must leave the state as well.
  EXPECT_FALSE(std::filesystem::exists(profile() / VAULT_OWNER_FILE_NAME));
  EXPECT_FALSE(holds_machine_passphrase(state()));
  EXPECT_TRUE(opens(vault_path(profile()), STRONG_2));
  EXPECT_TRUE(opens(sealfile::content_key_path(only_slot(), "vault.json"), STRONG_2));

  restart();
  // Comparing the result with false passes only if the call succeeded and answered no. An error
  // would fail here, so a passphrase vault must count as an ordinary case at start-up.
  EXPECT_EQ(auto_unlock_machine_vault(app(), state(), machine()), false);
  EXPECT_TRUE(unlock_vault(profile(), state(), STRONG_2));
}

TEST_F(ModeChange, MachineModeSwitchesAgainWithoutAnyPassphrase) {
  ASSERT_TRUE(init_vault_machine_mode(app(), state(), machine()));
  // Neither passphrase is given: the vault is already in machine mode, so no current one is asked
  // for, and the target is machine mode again. The switch must still succeed and leave a vault
  // that opens.
  const auto mode = switch_vault_mode(app(), state(), std::nullopt, std::nullopt, machine());
  ASSERT_TRUE(mode) << error_text(mode);
  EXPECT_EQ(*mode, "machine");
  EXPECT_TRUE(opens(vault_path(profile()), machine_passphrase_text()));
}

TEST_F(ModeChange, RefusedNewPassphrases) {
  make_vault(STRONG);
  const std::string label(MACHINE_LABEL);
  // The two entry points may refuse the same input in different words, so a row holds one expected
  // text for each.
  struct Case {
    std::string passphrase;
    std::string switch_error;
    std::string change_error;
  };
  // What follows the label is strong enough by itself, which leaves the prefix as the one ground
  // for refusal.
  const std::string prefixed = label + "a long and perfectly strong passphrase 42";
  const std::string prefix_refusal =
      "config: a passphrase can't begin with \"" + label + "\"; please choose a different one";
  // Three spaces count as empty for the switch, while the passphrase change takes them to the
  // strength check and passes its text on. The empty string is refused as empty by both.
  const std::vector<Case> cases = {
      {"   ", "config: new passphrase must not be empty",
       "config: vault: " + display_vault_error(check_passphrase_strength("   ").error())},
      {"", "config: new passphrase must not be empty", "config: new passphrase must not be empty"},
      {prefixed, prefix_refusal, prefix_refusal},
  };
  // The rows share one vault and pass STRONG as the current passphrase each time. If a refused
  // call had changed anything, the next one would fail with a wrong current passphrase instead of
  // the expected text.
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(switch_vault_mode(app(), state(), std::string(STRONG), c.passphrase, machine())),
              c.switch_error)
        << c.passphrase;
    EXPECT_EQ(error_text(change_vault_passphrase(app(), state(), STRONG, c.passphrase, machine())), c.change_error)
        << c.passphrase;
  }
  // Sixteen characters of the label, without its colon, are not the label.
  const std::string near = label.substr(0, label.size() - 1) + " a long and strong passphrase 42";
  // error_text gives "ok" for a result that holds no error.
  EXPECT_EQ(error_text(change_vault_passphrase(app(), state(), STRONG, near, machine())), "ok");
  EXPECT_TRUE(opens(vault_path(profile()), near));
}

TEST_F(ModeChange, ChangeWithTheWrongOldPassphraseChangesNothing) {
  make_vault(STRONG);
  // The whole text is compared later, so any edit to the file counts, not just one that stops it
  // from opening.
  const std::string before = read_text(vault_path(profile()));
  EXPECT_EQ(error_text(change_vault_passphrase(app(), state(), STRONG_2, test::STRONG_3, machine())),
            "config: wrong current passphrase");
  EXPECT_EQ(read_text(vault_path(profile())), before);
  // The passphrase in memory must stay too. If it moved on while the file did not, the two would
  // no longer belong together.
  EXPECT_EQ(state().lock_passphrase().slot->reveal(), STRONG);
}

TEST_F(ModeChange, AVaultThisVersionCannotReadIsNotCalledAWrongPassphrase) {
  make_vault(STRONG);
  std::string text = read_text(vault_path(profile()));
  const auto at = text.find("\"schema_version\": 1");
  ASSERT_NE(at, std::string::npos);
  // The text from the opening quote to the digit is 19 characters: 16 for the quoted name, then a
  // colon, a space and the 1. Only the digit changes, so the file stays well-formed JSON. The
  // passphrase given below is the right one, which leaves the version as the sole reason to
  // refuse.
  text.replace(at, 19, "\"schema_version\": 9");
  write_text(vault_path(profile()), text);
  EXPECT_EQ(error_text(change_vault_passphrase(app(), state(), STRONG, STRONG_2, machine())),
            "config: vault: " + display_vault_error(VaultError(Unsupported{9})));
}

TEST_F(ModeChange, ChangeOnALockedVaultResealsFromTheFileAndStaysLocked) {
  make_vault(STRONG);
  // Locks the vault first, so the change cannot rely on open keys in memory and has to work from
  // the file and the old passphrase.
  reset_vault_state(state());
  ASSERT_TRUE(change_vault_passphrase(app(), state(), STRONG, STRONG_2, machine()));
  // Locked and having a passphrase are separate things: the slot holds the new passphrase, yet the
  // vault still counts as locked because the change must not open it as a side effect.
  EXPECT_FALSE(vault_is_unlocked(state()));
  EXPECT_EQ(state().lock_passphrase().slot->reveal(), STRONG_2);
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "passphrase\n");
  for (const auto& path : {vault_path(profile()), sealfile::content_key_path(only_slot(), "vault.json"),
                           profile() / sync_identity_file_name()}) {
    EXPECT_TRUE(opens(path, STRONG_2)) << path;
  }
  restart();
  EXPECT_TRUE(unlock_vault(profile(), state(), STRONG_2));
}

TEST_F(ModeChange, InitRefusesAnExistingVault) {
  make_vault(STRONG);
  const std::string before = read_text(vault_path(profile()));
  // A second init would put a new vault over the stored keys, so it has to stop before it touches
  // the vault file or the mode marker.
  EXPECT_EQ(error_text(init_vault_machine_mode(app(), state(), machine())), "config: vault already exists");
  EXPECT_EQ(read_text(vault_path(profile())), before);
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "passphrase\n");
}

TEST_F(ModeChange, InitWithoutAMachineIdSaysSo) {
  // Pointing the list at a file that does not exist makes the machine ID unavailable. Without it
  // there is no secret to seal with, and no vault file may be left behind.
  m_machine.id_files = {m_machine_dir / "missing"};
  EXPECT_EQ(error_text(init_vault_machine_mode(app(), state(), machine())),
            "config: machine ID unavailable; cannot init machine-mode vault");
  EXPECT_FALSE(std::filesystem::exists(vault_path(profile())));
}

TEST_F(ModeChange, StartUpUnlockRecordsTheOwnerAndTidiesAnOldMarker) {
  ASSERT_TRUE(init_vault_machine_mode(app(), state(), machine()));
  // Sets up a marker with a second line that names an owner, and no owner file. The unlock must
  // cut the marker back to its first line and write the owner file with this computer's name, not
  // with the "old-desk" of the marker.
  write_text(profile() / VAULT_KIND_FILE_NAME, "machine\nold-desk\n");
  std::filesystem::remove(profile() / VAULT_OWNER_FILE_NAME);
  restart();
  const auto unlocked = auto_unlock_machine_vault(app(), state(), machine());
  ASSERT_TRUE(unlocked) << error_text(unlocked);
  EXPECT_TRUE(*unlocked);
  EXPECT_TRUE(vault_is_unlocked(state()));
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "machine\n");
  EXPECT_EQ(read_text(profile() / VAULT_OWNER_FILE_NAME), computer_name().value_or("unknown-machine") + "\n");
}

// The machine secret owes nothing to the settings: a settings file edited
// by hand, or written by another version, that names a label of its own
// changes nothing, and the next write of the settings drops that member.
TEST_F(ModeChange, AMachineVaultOpensWhateverLabelItsSettingsFileNames) {
  ASSERT_TRUE(init_vault_machine_mode(app(), state(), machine()));
  const std::string secret = machine_passphrase_text();
  const auto settings_file = foundation::machine_settings_path(app().settings_json());
  // A different label, an empty one, and one of the wrong type beside a valid member.
  for (const std::string_view edited :
       {R"({"vault_machine_label":"edited-by-hand-:"})", R"({"vault_machine_label":""})",
        R"({"vault_machine_label":42,"nerd_mode":true})"}) {
    write_text(settings_file, std::string(edited));
    restart();
    // The app state at hand was built before the edit, so a new one is made over the edited file.
    m_app = foundation::new_app_state(profile());
    const auto unlocked = auto_unlock_machine_vault(app(), state(), machine());
    ASSERT_TRUE(unlocked) << edited << ": " << error_text(unlocked);
    EXPECT_TRUE(*unlocked) << edited;
    EXPECT_TRUE(holds_machine_passphrase(state())) << edited;
  }
  // The file from the last round is still in place. Its label is a number where text would be
  // expected, and that must not cost the valid nerd_mode next to it.
  EXPECT_TRUE(foundation::current_machine_settings(app()).nerd_mode) << "the rest of the file still reads";
  // Which setting changes is beside the point; it is there to have the file written once more.
  ASSERT_TRUE(foundation::modify_machine_settings(app(), [](auto& s) { s.ui_zoom = 1.25f; }));
  EXPECT_EQ(read_text(settings_file).find("vault_machine_label"), std::string::npos);
  expect_log_free_of({secret});
}

TEST_F(ModeChange, StartUpLeavesOtherVaultsLocked) {
  make_vault(STRONG);
  restart();
  EXPECT_EQ(auto_unlock_machine_vault(app(), state(), machine()), false);
  EXPECT_FALSE(vault_is_unlocked(state()));

  // Now the marker claims machine mode, but no machine ID can be read. That too must answer no
  // rather than fail, and leave the vault locked.
  write_text(profile() / VAULT_KIND_FILE_NAME, "machine\n");
  m_machine.id_files = {m_machine_dir / "missing"};
  EXPECT_EQ(auto_unlock_machine_vault(app(), state(), machine()), false);
  EXPECT_FALSE(vault_is_unlocked(state()));
}

TEST_F(ModeChange, ASaveGoesThroughTheChangeLockAndCompletesACommittedChange) {
  make_vault(STRONG);
  // A change that was committed and then cut short: its staged vault file
  // and journal are on disk, the process already holds the new passphrase.
  const auto plaintext = serialize_decrypted_keys(*state().lock_keys().slot);
  // The staged file is sealed from the keys as they are now, before the Groq entry exists. The
  // vault file in place is still the one under STRONG.
  write_text(vault_next_path(vault_path(profile())), *seal_vault_file(*plaintext, STRONG_2));
  ASSERT_TRUE(
      write_vault_change_journal(profile(), VaultChangeJournal{.mode = std::nullopt, .files = {"keys.vault.json"}}));
  state().set_passphrase(STRONG_2);

  // The save has to complete the pending change before it writes. Otherwise the staged file, which
  // knows nothing of Groq, would replace the saved vault at the next start and the new entry would
  // be lost.
  ASSERT_TRUE(store_provider_key(profile(), state(), ProviderKind::Groq, {}));
  // The next start finds nothing left that could replace the save.
  EXPECT_EQ(finish_vault_change(profile()), false);
  restart();
  ASSERT_TRUE(unlock_vault(profile(), state(), STRONG_2));
  EXPECT_TRUE(state().lock_keys().slot->providers.configs.contains(ProviderKind::Groq));
}

TEST_F(ModeChange, StartUpCompletesASwitchACrashCutShortAndUnlocks) {
  make_vault(STRONG);
  const std::string machine_secret = machine_passphrase_text();
  // Everything staged and the journal written, then the process died.
  auto staged = reseal_content_key_files(profile(), STRONG, machine_secret);
  ASSERT_TRUE(staged);
  const auto plaintext = serialize_decrypted_keys(*state().lock_keys().slot);
  // The vault file joins the resealed content key files in one list, so that the journal covers
  // them as a single change.
  staged->emplace_back(vault_path(profile()), *seal_vault_file(*plaintext, machine_secret));
  ASSERT_TRUE(stage_vault_files(*staged));
  VaultChangeJournal journal{.mode = std::string(VAULT_KIND_MACHINE), .files = {}};
  // The journal takes bare file names, because finish_vault_change refuses an entry that names a
  // path.
  for (const auto& [target, bytes] : *staged) journal.files.push_back(target.filename().string());
  ASSERT_TRUE(write_vault_change_journal(profile(), journal));
  // The crash falls before the marker was changed. Start-up must therefore finish the journal
  // before it looks at the mode; going by this marker, it would take the vault for a passphrase
  // one and leave it locked.
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "passphrase\n");

  restart();
  const auto unlocked = auto_unlock_machine_vault(app(), state(), machine());
  ASSERT_TRUE(unlocked) << error_text(unlocked);
  EXPECT_TRUE(*unlocked);
  EXPECT_EQ(read_text(profile() / VAULT_KIND_FILE_NAME), "machine\n");
  const auto init = content_key_init(profile(), state(), true);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->state, ContentKeyState::Open);
  EXPECT_FALSE(std::filesystem::exists(vault_change_journal_path(profile())));
  // Both the unlock and content_key_init have run by now, and the completed change must have been
  // reported exactly once between them.
  std::size_t said = 0;
  for (const auto& record : m_log.records()) {
    if (record.message == "vault: an interrupted passphrase or mode change was completed") ++said;
  }
  EXPECT_EQ(said, 1u);
}

TEST_F(ModeChange, AJournalNamingAPathOutsideTheProfileIsRefused) {
  make_vault(STRONG);
  // Joined to the profile folder, this name would lead to its parent.
  ASSERT_TRUE(write_vault_change_journal(profile(), VaultChangeJournal{.mode = std::nullopt, .files = {"../escape"}}));
  const auto finished = finish_vault_change(profile());
  EXPECT_EQ(error_text(finished), "config: vault change record names a path: ../escape");
  // Nothing was followed, and the record stays for someone to look at.
  EXPECT_TRUE(std::filesystem::exists(vault_change_journal_path(profile())));
}

// A change run in a child process that is killed at its n-th file
// operation, as a power cut or a crash would stop it. Then a new process
// starts over the same profile.
class KillTable : public test::LifecycleFixture {
 protected:
  // Exit codes of the child. The callbacks use 1 and 2 for an unlock or a change that failed, so
  // these two must stay different from those.
  static constexpr int FINISHED = 0;
  static constexpr int KILLED = 77;

  // A table derives some 1300 keys; at the unit tests' usual cost that is
  // most of a minute, and what the table proves does not depend on it.
  ScopedSealKdfParamsForTests m_cheap_kdf{KdfParams{64, 1, 1}};

  // True when the change finished before the n-th operation.
  bool run_killed_at(int n, const std::function<void()>& change) {
    // The child works on its own copy of the memory, so the parent's state is untouched by the
    // change. It has to leave through _exit, or it would carry on with the rest of the test run as
    // a second process.
    const pid_t pid = ::fork();
    if (pid == 0) {
      int count = 0;
      syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp, const std::filesystem::path&) {
            // Counting starts at 1: with n = 3 the first two operations are let through by the 0
            // below and the third ends the child. _exit runs no destructors, so nothing gets
            // tidied up, just as in a crash.
            if (++count == n) ::_exit(KILLED);
            return 0;
          },
          [](std::uint64_t) {});
      change();
      ::_exit(FINISHED);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that died from a signal is a failure of its own and must not pass for a planned
    // kill.
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == FINISHED;
  }

  void copy_profile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Cleared first, because staged files or a journal from the round before would mix with the
    // new copy.
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }

  // After a restart: every sealed file opens with one and the same
  // secret, and the mode marker names that secret. Answers which one.
  std::string settled_secret(const std::filesystem::path& dir, std::string_view old_secret, std::string_view new_secret,
                             std::string_view old_mode, std::string_view new_mode) {
    // What start-up does first.
    auto finished = finish_vault_change(dir);
    EXPECT_TRUE(finished) << error_text(finished);
    const bool old_opens = opens(vault_path(dir), old_secret);
    const bool new_opens = opens(vault_path(dir), new_secret);
    // Exactly one secret may open the vault file. If neither does, the vault is lost; the secret
    // that does is then required of all the other files.
    EXPECT_NE(old_opens, new_opens);
    const std::string_view secret = new_opens ? new_secret : old_secret;
    const auto slots = sealfile::load_content_key_folder(dir);
    EXPECT_EQ(slots.size(), 1u);
    for (const auto& path :
         {sealfile::content_key_path(slots.at(0), "vault.json"),
          sealfile::content_key_path(slots.at(0), "words.vault.json"), dir / sync_identity_file_name()}) {
      EXPECT_TRUE(opens(path, secret)) << path;
    }
    // The marker is held against the secret that won, so new files under an old marker fail, and
    // so does the reverse.
    EXPECT_EQ(vault_kind(dir), new_opens ? new_mode : old_mode);
    EXPECT_FALSE(std::filesystem::exists(vault_change_journal_path(dir)));
    return std::string(secret);
  }

  // Kills the change at every file operation in turn until it finishes;
  // both outcomes must be seen.
  void run_table(const std::function<void(foundation::AppState&, VaultState&)>& change, std::string_view old_secret,
                 std::string_view new_secret, std::string_view old_mode, std::string_view new_mode) {
    // The change runs on a copy, which keeps profile() as the same starting point for each n.
    const std::filesystem::path work = m_machine_dir / "work";
    int kept_old = 0;
    int took_new = 0;
    // The limit is there to end the loop if the change never reports that it finished.
    for (int n = 1; n < 1000; ++n) {
      copy_profile(profile(), work);
      // The app state and the unlock are set up inside the child, so file operations they make
      // count towards n as well. Early kills can therefore fall before the change itself begins.
      const bool finished = run_killed_at(n, [&] {
        auto app = foundation::new_app_state(work);
        VaultState vault;
        if (!unlock_vault(work, vault, old_secret)) ::_exit(1);
        change(*app, vault);
      });
      const std::string secret = settled_secret(work, old_secret, new_secret, old_mode, new_mode);
      (secret == old_secret ? kept_old : took_new) += 1;
      // The first n that the change outlives ends the table, as a larger one would not stop it
      // either. A finished change must have moved to the new secret.
      if (finished) {
        EXPECT_EQ(secret, new_secret);
        break;
      }
    }
    // The finishing run always adds one to took_new. Asking for more than one means that at least
    // one killed run was carried through to the new secret from its journal, while kept_old shows
    // that another was dropped without harm.
    EXPECT_GT(kept_old, 0);
    EXPECT_GT(took_new, 1);
  }
};

TEST_F(KillTable, SwitchToMachineModeOpensAfterAKillAtAnyStep) {
  make_vault(STRONG);
  const std::string machine_secret = machine_passphrase_text();
  run_table(
      [this](foundation::AppState& app, VaultState& vault) {
        if (!switch_vault_mode(app, vault, std::string(STRONG), std::nullopt, machine())) ::_exit(2);
      },
      STRONG, machine_secret, "passphrase", "machine");
}

TEST_F(KillTable, SwitchToPassphraseModeOpensAfterAKillAtAnyStep) {
  ASSERT_TRUE(init_vault_machine_mode(app(), state(), machine()));
  ASSERT_TRUE(content_key_init(profile(), state(), true));
  const std::string machine_secret = machine_passphrase_text();
  // settled_secret opens the sync identity too, so the profile needs one under the machine secret
  // before the table starts.
  write_identity(machine_secret);
  run_table(
      [this](foundation::AppState& app, VaultState& vault) {
        if (!switch_vault_mode(app, vault, std::nullopt, std::string(STRONG_2), machine())) ::_exit(2);
      },
      machine_secret, STRONG_2, "machine", "passphrase");
}

// The mode is the same before and after, so here the marker only has to stay as it was, and the
// secrets alone tell the two outcomes apart.
TEST_F(KillTable, PassphraseChangeOpensAfterAKillAtAnyStep) {
  make_vault(STRONG);
  run_table(
      [this](foundation::AppState& app, VaultState& vault) {
        if (!change_vault_passphrase(app, vault, STRONG, STRONG_2, machine())) ::_exit(2);
      },
      STRONG, STRONG_2, "passphrase", "passphrase");
}

}  // namespace
}  // namespace tavik::vault
