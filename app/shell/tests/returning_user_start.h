#pragma once
// A returning user's start through the running application: an X server of
// its own, the set-up's real steps on a machine-mode vault with sealed
// meetings, the first-run records behind the user. A test holds one set-up
// step (the download queue's, or the workflow engine's just before the
// vault's services) while it acts beside the event loop.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "fake_page.h"
#include "private_display.h"
#include "tavik/commands/first_run.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/json/json.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/shell/app.h"
#include "tavik/shell/profile_storage.h"
#include "tavik/testing/call_gate.h"
#include "tavik/testing/exit_with_failures.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/recovery_commands.h"
#include "tavik/vault/vault_mode_change.h"
#include "tavik/vault/vault_services.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell::testing {

using namespace std::chrono_literals;

constexpr std::size_t MEETINGS = 3;

// Holds the set-up at a step until opened.
using HeldStep = ::tavik::testing::CallGate;

class ReturningUserStart : public ::testing::Test {
 protected:
  // The vault's key derivation: small, or as a user's vault has it.
  explicit ReturningUserStart(vault::KdfParams params = vault::KdfParams{8192, 1, 1}) : m_params(params) {
    m_env.set("HOME", m_home.path().string());
    m_env.set("XDG_CONFIG_HOME", (m_home / "config").string());
    m_env.set("XDG_DATA_HOME", (m_home / "data").string());
    m_env.set("XDG_CACHE_HOME", (m_home / "cache").string());
    m_env.unset("TAVIK_PROFILE_DIR");
    std::filesystem::create_directories(m_home / "machine");
    std::ofstream(m_home / "machine" / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    m_machine.id_files = {m_home / "machine" / "machine-id"};
    // The first run is behind this user: the records, the machine-mode
    // vault, its content key (its words seen) and meetings sealed under it.
    EXPECT_TRUE(commands::write_eula() && commands::write_consent() && commands::write_onboarding_complete() &&
                foundation::write_bootstrap(m_profile.path()));
    const auto state = foundation::new_app_state(m_profile.path());
    vault::VaultState first_run;
    EXPECT_TRUE(vault::init_vault_machine_mode(*state, first_run, m_machine));
    open_profile_storage(m_profile.path());
    EXPECT_TRUE(vault::content_key_init(m_profile.path(), first_run, true));
    EXPECT_TRUE(vault::recovery_words_acknowledge(m_profile.path()));
    library::testing::GeneratedLibraryOptions meetings;
    meetings.sessions = MEETINGS;
    meetings.sealed_every = 1;
    m_library = library::testing::generate_library(m_profile.path(), meetings);
    // This start holds no key until its set-up opens the vault.
    sealfile::reset_key_store_for_tests();
    open_profile_storage(m_profile.path());
  }

  std::unique_ptr<Application> make_app(std::function<void()> first_step) {
    AppOptions options;
    options.automation = m_automation;
    options.sync_port = 0;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    options.vault->machine = m_machine;
    m_vault = options.vault->vault;
    if (first_step) options.setup.start_download_queue = std::move(first_step);
    if (m_engine_step) options.setup.start_workflow_engine = m_engine_step;
    if (m_reconcile_sync) options.vault->hooks.reconcile_sync_server = m_reconcile_sync;
    return std::make_unique<Application>(std::move(options));
  }

  // Runs the scenario beside the application's event loop in a process of
  // its own (GTK holds one display per process); the process exits 0 only
  // when every expectation held.
  // `after_run` looks at what is left once run() has returned.
  void run_beside(const std::function<void(Application&)>& scenario, std::function<void()> first_step = {},
                  const std::function<void()>& after_run = {}) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          run_in_this_process(scenario, std::move(first_step), after_run);
          ::tavik::testing::exit_with_failures();
        },
        ::testing::ExitedWithCode(0), ".*");
  }

  void run_in_this_process(const std::function<void(Application&)>& scenario, std::function<void()> first_step,
                           const std::function<void()>& after_run) {
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    auto app = make_app(std::move(first_step));
    if (m_before_run) m_before_run(*app);
    std::thread beside([&] { scenario(*app); });
    EXPECT_EQ(app->run(), 0);
    beside.join();
    if (after_run) after_run();
    app.reset();
  }

  ::tavik::testing::TempDir m_home;
  ::tavik::testing::TempDir m_profile;
  ::tavik::testing::ScopedEnv m_env;
  vault::ScopedSealKdfParamsForTests m_params;
  vault::MachineKeySource m_machine;
  library::testing::GeneratedLibrary m_library;
  std::shared_ptr<vault::VaultState> m_vault;
  // Under automation the main window waits for a driver's view (none
  // here); without, it loads the page as a user's start does.
  bool m_automation = true;
  // In place of the workflow engine's start, the set-up's step after the
  // record hotkey's grab and before the vault's services.
  std::function<void()> m_engine_step;
  // In place of the sync server's reconcile (the sync identity for the
  // Bluetooth peripheral, then the listener).
  std::function<void()> m_reconcile_sync;
  // Sees the application once made, before it runs.
  std::function<void(Application&)> m_before_run;
};

// Presses keys on this process's display with xdotool; whether it did.
inline bool press_keys(const char* keys) {
  std::vector<std::string> args{"xdotool", "key", keys};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until the event loop runs the application's window operations.
inline void wait_for_the_loop(Application& app) {
  for (int i = 0; i < 3000; ++i) {
    if (app.window_op([](WindowHost&) -> WindowResult { return {}; })) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the event loop did not run";
}

// Waits until every page has had an answer (bounded); whether they all had.
inline bool wait_for_answers(const std::vector<std::shared_ptr<FakePage>>& pages) {
  for (int i = 0; i < 3000; ++i) {
    bool all = true;
    for (const auto& page : pages) all = all && !page->answers().empty();
    if (all) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

inline const json::Value* ok_of(const json::Value& answer) { return answer.is_object() ? answer.find("ok") : nullptr; }

}  // namespace tavik::shell::testing
