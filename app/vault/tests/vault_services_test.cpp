/*
 * Runs VaultServices against a host whose hooks do little more than write to a Journal, so that a
 * test can compare exactly what a start, a stop or a key announcement did, and in which order.
 * make_services() ties the host to the fixture's app state, vault state and machine. Blocking
 * tasks run at once on the calling thread, which keeps that order fixed. Most checks empty the
 * journal with take(), so each sees what happened since the last one, while the watch test waits
 * for its entry with wait_for().
 */
#include "tavik/vault/vault_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "lifecycle_fixture.h"
#include "tavik/base/base64.h"
#include "tavik/json/writer.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/vault/recovery_commands.h"

namespace tavik::vault {
namespace {

using test::STRONG;
using test::write_text;

// What the services did, in order: events as "event payload", hooks by
// name.
class Journal {
 public:
  // Entries may come from a thread other than the test's, hence the lock, and the notification
  // that wakes wait_for().
  void add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    m_changed.notify_all();
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m_mutex);
    // Leaves an empty list behind, so the next take() returns only later entries.
    return std::exchange(m_entries, {});
  }
  // Waits until an entry equal to `entry` arrives; false after a minute.
  bool wait_for(const std::string& entry) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first wait, so an entry that is already there counts. It
    // is not removed.
    return m_changed.wait_for(lock, std::chrono::minutes(1),
                              [&] { return std::ranges::find(m_entries, entry) != m_entries.end(); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

class Services : public test::LifecycleFixture {
 protected:
  std::unique_ptr<VaultServices> make_services() {
    VaultHost host;
    host.app = m_app;
    // The deleter does nothing because the fixture's m_state remains the owner. The services must
    // therefore not use the state after the fixture has let go of it.
    host.vault = std::shared_ptr<VaultState>(m_state.get(), [](VaultState*) {});
    host.emit = [this](std::string_view event, const json::Value& payload) -> std::expected<void, std::string> {
      json::Writer writer(json::Style::Compact);
      writer.value(payload);
      // A null payload gives "encryption:keys_changed null", for example.
      m_journal.add(std::string(event) + " " + writer.take_text());
      return {};
    };
    // "spawn" is noted before the task runs, so in the expected lists it stands ahead of what the
    // task itself adds, as in "spawn", "integrity".
    host.spawn_blocking = [this](std::function<void()> task) {
      m_journal.add("spawn");
      task();
    };
    // The inner lambda keeps its own copy of the name, as it is called long after hook() has
    // returned.
    const auto hook = [this](std::string name) { return [this, name] { m_journal.add(name); }; };
    // Makes one report of 3 out of 10, which shows up as an encryption:progress event right after
    // "migrations".
    host.hooks.run_migrations = [this](SealProgressReporter report) {
      m_journal.add("migrations");
      report(SealProgress{.done = 3, .total = 10});
    };
    // Fails on each call, so the tests can show that the error is logged and the steps after it
    // still run.
    host.hooks.mcp_apply_state = [this]() -> std::expected<void, foundation::AppError> {
      m_journal.add("mcp");
      return std::unexpected(foundation::AppError::config("port in use"));
    };
    host.hooks.reconcile_sync_server = hook("sync");
    host.hooks.stop_sync_server = [this] {
      // Records the lock state at the time of the call, because the sync server has to be stopped
      // before the vault is locked.
      m_journal.add(vault_is_unlocked(state()) ? "stop-sync while open" : "stop-sync while locked");
    };
    host.hooks.run_integrity_at_startup = hook("integrity");
    host.hooks.recover_orphan_sessions = hook("orphans");
    host.hooks.wake_workflow_engine = hook("workflows");
    host.hooks.emit_builtin_model_changed = hook("builtin-model");
    host.hooks.stop_builtin_model = hook("stop-builtin-model");
    host.hooks.clear_dialog_picks = hook("dialog-picks");
    host.hooks.clear_live_names = hook("live-names");
    host.machine = machine();
    return std::make_unique<VaultServices>(std::move(host));
  }

  // A content key that arrives from another device through the synced
  // profile folder, sealed with the same vault passphrase.
  void arrive_key_from_another_device() {
    const auto pair = sealfile::generate_content_key_pair();
    const auto slot = sealfile::content_key_slot_for_public(profile(), pair.public_key);
    // The private key is sealed in one file and the public key lies next to it as base64 with a
    // line break. Both are in the slot derived from the public key.
    write_text(sealfile::content_key_path(slot, "vault.json"), *seal_vault_file(pair.private_key.bytes(), STRONG));
    write_text(sealfile::content_key_path(slot, "pub"),
               base::base64_encode(std::span<const std::uint8_t>(pair.public_key)) + "\n");
  }

  bool logged(std::string_view message) {
    const auto records = m_log.records();
    return std::ranges::any_of(records, [&](const auto& record) {
      return record.message == message && record.target == "commands::lifecycle";
    });
  }

  Journal m_journal;
};

TEST_F(Services, StartOnANewProfileCreatesTheContentKeyAndAnnouncesItsWords) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  auto services = make_services();
  services->start_vault_services();
  const auto entries = m_journal.take();
  ASSERT_GE(entries.size(), 1u);
  EXPECT_TRUE(entries[0].starts_with("encryption:words_ready [\"")) << entries[0];
  // Fetches the words a second way, with the passphrase, to show that the event carried the same
  // words in the same order.
  const auto shown = recovery_words_show(app(), state(), STRONG);
  ASSERT_TRUE(shown);
  json::Writer words(json::Style::Compact);
  words.begin_array();
  for (const auto& word : *shown) words.string(word.reveal());
  words.end_array();
  EXPECT_EQ(entries[0], "encryption:words_ready " + words.take_text());
  const std::vector<std::string> rest(entries.begin() + 1, entries.end());
  // "sync" follows "mcp" although that hook failed, so one service that cannot start does not hold
  // up the others.
  EXPECT_EQ(rest, (std::vector<std::string>{"migrations", "encryption:progress {\"done\":3,\"total\":10}", "mcp",
                                            "sync", "spawn", "integrity", "workflows", "spawn", "builtin-model"}));
  EXPECT_TRUE(logged("mcp: after the vault opened: config: port in use"));
}

TEST_F(Services, TheIntegrityPassStartsOncePerProcessAndTheModelIsAnnouncedEveryTime) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  auto services = make_services();
  services->start_vault_services();
  services->stop_vault_services();
  // Drops the entries of the first start and the stop, so that the comparison below covers the
  // second start alone.
  m_journal.take();
  ASSERT_TRUE(unlock_vault(profile(), state(), STRONG));
  services->start_vault_services();
  // Compared with a first start, "spawn" and "integrity" are gone and no words are announced, as
  // the content key already exists.
  EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"migrations", "encryption:progress {\"done\":3,\"total\":10}",
                                                        "mcp", "sync", "workflows", "spawn", "builtin-model"}));
}

TEST_F(Services, StopLocksTheVaultAndStopsWhatNeedsIt) {
  make_vault(STRONG);
  auto services = make_services();
  services->stop_vault_services();
  EXPECT_FALSE(vault_is_unlocked(state()));
  EXPECT_FALSE(state().lock_passphrase().slot.has_value());
  EXPECT_FALSE(sealfile::has_content_key());
  // "sync" and "mcp" appear in a stop as well: once the vault is locked, both are brought into
  // line with its new state.
  EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"stop-sync while open", "dialog-picks", "stop-builtin-model",
                                                        "live-names", "sync", "mcp", "spawn", "builtin-model"}));
  EXPECT_TRUE(logged("mcp: after the vault closed: config: port in use"));
}

TEST_F(Services, AContentKeyThatDoesNotOpenIsLoggedAndTheServicesStartAnyway) {
  make_vault(STRONG);
  // Leaves a content key sealed under the old passphrase beside a new vault under STRONG_2, so the
  // key cannot open.
  ASSERT_TRUE(reset_vault(profile(), state()));
  restart();
  ASSERT_TRUE(create_vault(profile(), test::STRONG_2, state()));
  auto services = make_services();
  services->start_vault_services();
  EXPECT_TRUE(logged("content key: does not open with the vault's key"));
  const auto entries = m_journal.take();
  // With "migrations" first, no recovery words were announced: the key that fails to open is not
  // quietly replaced by a new one.
  EXPECT_EQ(entries.front(), "migrations");
  EXPECT_NE(std::ranges::find(entries, "sync"), entries.end());
}

TEST_F(Services, AKeyArrivingFromAnotherDeviceIsTriedOnceAndAnnounced) {
  make_vault(STRONG);
  auto services = make_services();

  // Locked: nothing is tried.
  reset_vault_state(state());
  arrive_key_from_another_device();
  services->announce_keys_changed();
  EXPECT_TRUE(m_journal.take().empty());

  ASSERT_TRUE(unlock_vault(profile(), state(), STRONG));
  services->announce_keys_changed();
  // Once a key opens, the work that depends on it runs first and the event comes last, so a
  // listener finds that work already started.
  EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"migrations", "encryption:progress {\"done\":3,\"total\":10}",
                                                        "spawn", "orphans", "sync", "encryption:keys_changed null"}));
  // The profile's own key and the one that arrived.
  EXPECT_EQ(sealfile::content_public_keys().size(), 2u);

  // Nothing new since: quiet.
  services->announce_keys_changed();
  EXPECT_TRUE(m_journal.take().empty());
}

TEST_F(Services, AKeyFileThatDoesNotOpenIsAnnouncedOnceBare) {
  make_vault(STRONG);
  auto services = make_services();
  const auto pair = sealfile::generate_content_key_pair();
  const auto slot = sealfile::content_key_slot_for_public(profile(), pair.public_key);
  // Sealed with a passphrase that is not the vault's, so the key stays shut. The event is still
  // sent, but without migrations or the other follow-up work, and the second call stays quiet
  // about the same file.
  write_text(sealfile::content_key_path(slot, "vault.json"),
             *seal_vault_file(pair.private_key.bytes(), test::STRONG_3));
  services->announce_keys_changed();
  EXPECT_EQ(m_journal.take(), std::vector<std::string>{"encryption:keys_changed null"});
  services->announce_keys_changed();
  EXPECT_TRUE(m_journal.take().empty());
}

TEST_F(Services, TheWatchPicksUpAnArrivingKey) {
  make_vault(STRONG);
  auto services = make_services();
  services->start_content_key_watch(std::chrono::milliseconds(10));
  // Starting a watch that already runs must do no harm.
  services->start_content_key_watch(std::chrono::milliseconds(10));
  arrive_key_from_another_device();
  EXPECT_TRUE(m_journal.wait_for("encryption:keys_changed null"));
  // The hooks write to m_journal, so the watch is ended while the fixture still stands.
  services->stop_content_key_watch();
}

TEST(SealProgressText, IsCompactWithDoneFirst) {
  EXPECT_EQ(serialize_seal_progress(SealProgress{.done = 3, .total = 10}), "{\"done\":3,\"total\":10}");
  // A report with nothing set still writes both members, as zeros.
  EXPECT_EQ(serialize_seal_progress(SealProgress{}), "{\"done\":0,\"total\":0}");
}

}  // namespace
}  // namespace tavik::vault
