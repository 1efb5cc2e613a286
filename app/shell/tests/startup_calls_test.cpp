// A returning user's start through the running application (an X server of
// its own, the set-up's real steps on a machine-mode vault with sealed
// meetings): every call the page sends at start, sent while the set-up
// still runs, waits for it and gets what the set-up made true (the vault
// open, the meetings readable), in the order it came; and a quit at any
// moment of the start ends the application.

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
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/recovery_commands.h"
#include "tavik/vault/vault_mode_change.h"
#include "tavik/vault/vault_services.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MEETINGS = 3;

// Holds the set-up at its download queue's step until opened.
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
    options.automation = true;
    options.sync_port = 0;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    options.vault->machine = m_machine;
    m_vault = options.vault->vault;
    if (first_step) options.setup.start_download_queue = std::move(first_step);
    if (m_engine_step) options.setup.start_workflow_engine = m_engine_step;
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
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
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
  // In place of the workflow engine's start, the set-up's step after the
  // record hotkey's grab and before the vault's services.
  std::function<void()> m_engine_step;
};

// Presses keys on this process's display with xdotool; whether it did.
bool press_keys(const char* keys) {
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
void wait_for_the_loop(Application& app) {
  for (int i = 0; i < 3000; ++i) {
    if (app.window_op([](WindowHost&) -> WindowResult { return {}; })) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the event loop did not run";
}

const json::Value* ok_of(const json::Value& answer) { return answer.is_object() ? answer.find("ok") : nullptr; }

// An answer without what the start's integrity pass changes meanwhile (it
// writes the deduplicated transcript that this generated library lacks).
std::string settled(const std::string& answer) {
  auto value = json::parse(answer);
  if (!value) return answer;
  const std::function<void(json::Value&)> drop = [&drop](json::Value& node) {
    if (node.is_object()) {
      node.as_object().erase("has_dedup");
      for (auto& [key, child] : node.as_object()) drop(child);
    } else if (node.is_array()) {
      for (auto& child : node.as_array()) drop(child);
    }
  };
  drop(*value);
  return json::write(*value).value_or(answer);
}

TEST_F(ReturningUserStart, CallsSentWhileTheSetUpRunsWaitForItAndGetWhatItMadeTrue) {
  auto held = std::make_shared<HeldStep>();
  held->arm();
  const std::string first = m_library.sessions.front().session_id;
  run_beside(
      [&](Application& app) {
        wait_for_the_loop(app);
        if (!held->wait_entered(30s)) {
          ADD_FAILURE() << "the set-up did not reach its download queue";
          held->open();
          app.request_exit();
          return;
        }
        // Every call the page sends at start, in its order: the main
        // window's phases, the library and the first meeting's page, and
        // the hidden windows' own.
        const std::vector<std::pair<std::string, std::string>> calls = {
            {"machine_settings", "{}"},
            {"reduce_transparency", "{}"},
            {"recording_snapshot", "{}"},
            {"read_settings", "{}"},
            {"eula_status", "{}"},
            {"set_clock_hour12", R"({"hour12":false})"},
            {"resolve_close_prompt", R"({"choice":"cancel"})"},
            {"consent_status", "{}"},
            {"bootstrap_status", "{}"},
            {"vault_status", "{}"},
            {"encryption_status", "{}"},
            {"list_asr_models", "{}"},
            {"list_tags", "{}"},
            {"list_sessions", "{}"},
            {"builtin_model_status", "{}"},
            {"download_queue_status", "{}"},
            {"list_calendar_subscriptions", "{}"},
            {"tag_suggest_for_session", R"({"sessionId":")" + first + R"("})"},
            {"read_session", R"({"sessionId":")" + first + R"("})"},
            {"session_meta_get", R"({"sessionId":")" + first + R"("})"},
            {"summary_load", R"({"sessionId":")" + first + R"("})"},
            {"load_session_chapters", R"({"sessionId":")" + first + R"("})"},
            {"list_session_speakers", R"({"sessionId":")" + first + R"("})"},
            {"session_has_playback_audio", R"({"sessionId":")" + first + R"("})"},
            {"ai_jobs_list", "{}"},
            {"list_prompts", "{}"},
            {"live_chat_load", R"({"sessionId":")" + first + R"("})"},
            {"reminder_payload", "{}"},
        };
        std::vector<std::shared_ptr<testing::FakePage>> pages;
        for (const auto& [name, args] : calls) {
          pages.push_back(std::make_shared<testing::FakePage>());
          app.take_page_call(Call{name, json::parse(args).value(), "main", pages.back()});
        }
        // Two trips through the UI loop: the calls have been taken.
        wait_for_the_loop(app);
        wait_for_the_loop(app);
        std::this_thread::sleep_for(200ms);
        // All but the close question's answer, which the window may need
        // meanwhile.
        for (std::size_t i = 0; i < calls.size(); ++i) {
          if (calls[i].first == "resolve_close_prompt") {
            EXPECT_EQ(pages[i]->answers(), std::vector<std::string>{R"({"ok":null})"});
            continue;
          }
          EXPECT_TRUE(pages[i]->answers().empty()) << calls[i].first << " was answered before the set-up ran";
        }
        EXPECT_FALSE(app.set_up());

        held->open();
        for (int i = 0; i < 3000; ++i) {
          bool all = true;
          for (const auto& page : pages) all = all && !page->answers().empty();
          if (all) break;
          std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(app.set_up());
        // The same calls once the set-up has run: an early call got what a
        // later one gets.
        std::vector<std::shared_ptr<testing::FakePage>> later;
        for (const auto& [name, args] : calls) {
          later.push_back(std::make_shared<testing::FakePage>());
          app.take_page_call(Call{name, json::parse(args).value(), "main", later.back()});
        }
        for (int i = 0; i < 3000; ++i) {
          bool all = true;
          for (const auto& page : later) all = all && !page->answers().empty();
          if (all) break;
          std::this_thread::sleep_for(10ms);
        }
        app.request_exit();
        std::map<std::string, json::Value> answers;
        for (std::size_t i = 0; i < calls.size(); ++i) {
          const auto got = pages[i]->answers();
          ASSERT_EQ(got.size(), 1u) << calls[i].first;
          ASSERT_EQ(later[i]->answers().size(), 1u) << calls[i].first;
          EXPECT_EQ(settled(got.front()), settled(later[i]->answers().front())) << calls[i].first;
          auto parsed = json::parse(got.front());
          ASSERT_TRUE(parsed.has_value()) << got.front();
          if (const json::Value* ok = ok_of(*parsed)) answers[calls[i].first] = *ok;
        }
        EXPECT_EQ(json::write(answers["eula_status"]).value_or("?"), "true");
        EXPECT_EQ(json::write(answers["vault_status"]).value_or("?"), R"({"unlocked":true,"vault_exists":true})")
            << "the machine-mode vault is open";
        const json::Value* key = answers["encryption_status"].find("content_key");
        EXPECT_TRUE(key != nullptr && key->is_string() && key->as_string() == "ok");
        ASSERT_TRUE(answers["list_sessions"].is_array());
        const json::Array& rows = answers["list_sessions"].as_array();
        ASSERT_EQ(rows.size(), MEETINGS);
        for (const json::Value& row : rows) {
          const json::Value* locked = row.find("locked");
          EXPECT_TRUE(locked != nullptr && locked->is_bool() && !locked->as_bool()) << json::write(row).value_or("?");
        }
        EXPECT_TRUE(answers["read_session"].is_object()) << "the sealed meeting opens";
      },
      [held] { held->pass(); });
}

// The record hotkey is grabbed before the vault's services start (its
// content key, the migrations): a press while the set-up runs acts once the
// set-up has run, as the page's calls do, not on a half-started profile.
TEST_F(ReturningUserStart, ARecordHotkeyPressedWhileTheSetUpRunsActsOnceItHasRun) {
  auto held = std::make_shared<HeldStep>();
  held->arm();
  m_engine_step = [held] { held->pass(); };
  // No audio server answers: the press ends in "hotkey:start-failed".
  m_env.set("PULSE_SERVER", "unix:" + (m_home / "no-audio-server").string());
  run_beside([held](Application& app) {
    auto acted = std::make_shared<std::atomic<int>>(0);
    for (const char* event : {"hotkey:started", "hotkey:start-failed", "hotkey:no-mic"}) {
      app.events().listen(event, [acted](const json::Value&) { ++*acted; });
    }
    wait_for_the_loop(app);
    const bool entered = held->wait_entered(30s);
    EXPECT_TRUE(entered) << "the set-up did not reach the workflow engine's step";
    if (entered) {
      EXPECT_TRUE(press_keys("ctrl+alt+r"));
      // The press has reached the loop once a window operation queued
      // after it has run; the action would follow within moments.
      wait_for_the_loop(app);
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(acted->load(), 0) << "the press acted while the set-up ran";
      EXPECT_FALSE(app.set_up());
    }
    held->open();
    for (int i = 0; i < 3000 && acted->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(acted->load(), entered ? 1 : 0) << "the press acts once the set-up has run";
    app.request_exit();
  });
}

TEST_F(ReturningUserStart, AQuitWhileTheSetUpRunsStartsNothingOfItsLaterSteps) {
  auto held = std::make_shared<HeldStep>();
  held->arm();
  run_beside(
      [held](Application& app) {
        wait_for_the_loop(app);
        EXPECT_TRUE(held->wait_entered(30s));
        app.request_exit();
        // The step under way ends once the loop has.
        for (int i = 0; i < 3000 && app.window_op([](WindowHost&) -> WindowResult { return {}; }); ++i) {
          std::this_thread::sleep_for(10ms);
        }
        held->open();
      },
      [held] { held->pass(); },
      [this] {
        // Nothing may come after the quit: a set-up left running would open
        // the vault within these moments.
        for (int i = 0; i < 50 && !vault::vault_is_unlocked(*m_vault); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(vault::vault_is_unlocked(*m_vault)) << "the unlock came after the quit";
      });
}

// A quit at each moment of the start (before the loop ran, during the
// vault's unlock, its services, the first paint's wait) ends the
// application, which lets go of everything the set-up started.
class QuitDuringTheStart : public ReturningUserStart, public ::testing::WithParamInterface<int> {
 protected:
  QuitDuringTheStart() : ReturningUserStart(vault::SEAL_KDF_PARAMS) {}
};

TEST_P(QuitDuringTheStart, EndsTheApplication) {
  const auto after = std::chrono::milliseconds(GetParam());
  run_beside([after](Application& app) {
    std::this_thread::sleep_for(after);
    app.request_exit();
  });
}

INSTANTIATE_TEST_SUITE_P(AfterMilliseconds, QuitDuringTheStart, ::testing::Values(0, 50, 100, 200, 400, 800));

}  // namespace
}  // namespace tavik::shell
