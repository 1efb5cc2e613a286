// The workflows through the running application: its set-up starts the
// engine and the library listener, and a session event delivers the
// meeting to a loopback webhook receiver.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_page.h"
#include "private_display.h"
#include "provider_peer.h"
#include "shell_test_values.h"
#include "tavik/json/json.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/shell/app.h"
#include "tavik/testing/exit_with_failures.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_services.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using ::tavik::testing::PeerReply;
using ::tavik::testing::ProviderPeer;

class RunningApplication : public ::testing::Test {
 protected:
  RunningApplication() : m_params(vault::KdfParams{8192, 1, 1}) {
    AppOptions options;
    options.automation = true;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    EXPECT_TRUE(vault::create_vault(m_profile.path(), testing::STRONG_PASSPHRASE, *options.vault->vault));
    m_app = std::make_unique<Application>(std::move(options));
    m_app->events().listen("workflow:run", [this](const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      // The hub hands listeners the parsed payload, its keys in byte order.
      m_runs.push_back(json::write(payload).value());
    });
  }

  // The page's answer to one call, waited for.
  std::string call(std::string_view name, const std::string& args) {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{std::string(name), json::parse(args).value(), "main", page});
    for (int i = 0; i < 3000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return page->answers().empty() ? std::string() : page->answers().front();
  }

  // Waits until the receiver holds `count` requests.
  static void wait_for_requests(const ProviderPeer& receiver, std::size_t count) {
    for (int i = 0; i < 3000 && receiver.request_count() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::vector<std::string> runs() {
    std::lock_guard lock(m_mutex);
    return m_runs;
  }

  void write_session(const std::string& id) {
    recording::SessionManifest manifest;
    manifest.session_id = id;
    manifest.created_at_unix_seconds = 1'700'000'000;
    manifest.title = "Weekly sync";
    manifest.meeting_id = "m-7";
    manifest.tag_ids = {"t1"};
    const auto folder = m_profile.path() / "sessions" / id;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "manifest.json", std::ios::binary) << json::write(manifest).value();
    std::ofstream(folder / "summary.md", std::ios::binary) << "Decisions.";
  }

  // Runs the scenario beside the application's event loop, then ends it.
  // GTK holds one display per process, and other tests of this binary end
  // theirs: the application therefore runs in a process of its own (the
  // test re-run alone), which exits 0 only when every expectation held.
  void run_beside_the_app(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          run_in_this_process(scenario);
          ::tavik::testing::exit_with_failures();
        },
        ::testing::ExitedWithCode(0), ".*");
  }

  void run_in_this_process(const std::function<void()>& scenario) {
    // The X server outlives the application, whose windows close on it.
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    std::thread beside([&] {
      // The set-up starts the engine and the library listener beside the
      // event loop.
      for (int i = 0; i < 3000 && !m_app->set_up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(m_app->set_up());
      if (m_app->set_up()) scenario();
        m_app->request_exit();
    });
    EXPECT_EQ(m_app->run(), 0);
    beside.join();
    m_app.reset();
  }

  ::tavik::testing::TempDir m_profile;
  vault::ScopedSealKdfParamsForTests m_params;
  std::unique_ptr<Application> m_app;
  std::mutex m_mutex;
  std::vector<std::string> m_runs;
};

TEST_F(RunningApplication, SessionEventsDeliverTheirBodiesToTheReceiver) {
  ProviderPeer receiver;
  receiver.answer("/hook", PeerReply::json("{}"));
  run_beside_the_app([&] {
    const std::string added = call("upsert_integration", R"({"req":{"name":"Receiver","enabled":true,"webhook_url":")" +
                                                             receiver.origin() +
                                                             R"(/hook","auth":{"type":"bearer","token":"tok"},"payloads":{"summary":true}}})");
    auto view = json::parse(added);
    ASSERT_TRUE(view && view->is_object() && view->as_object().contains("ok")) << added;
    const std::string id = view->as_object().at("ok").as_object().at("id").as_string();
    for (const char* trigger : {"finalized", "deleted", "finalize_failed"}) {
      const std::string stored = call(
          "workflow_upsert", std::string(R"({"req":{"id":"","name":"Send )") + trigger + R"(","enabled":true,"trigger":")" +
                                 trigger + R"(","condition":{"type":"has_tag","tag_id":"t1"},"actions":[{"type":"push_integration","integration_id":")" +
                                 id + R"("}],"created_at_unix_seconds":0}})");
      ASSERT_TRUE(stored.starts_with(R"({"ok":{"id":")")) << stored;
    }

    // A finalized session: its whole meeting body, byte for byte.
    write_session("s-1");
    ASSERT_EQ(call("mark_session_complete", R"({"sessionId":"s-1"})"), R"({"ok":null})");
    wait_for_requests(receiver, 1);
    ASSERT_EQ(receiver.request_count(), 1u);
    EXPECT_EQ(receiver.requests().at(0).header("authorization"), "Bearer tok");
    EXPECT_EQ(receiver.requests().at(0).body,
              R"({"meeting":{"attendees":[],"duration_seconds":null,"id":"m-7","session_id":"s-1",)"
              R"("started_at_unix_seconds":1700000000,"tag_ids":["t1"],"title":"Weekly sync"},)"
              R"("notes":null,"source":"tavik","summary":"Decisions.","transcript":null})");
    for (int i = 0; i < 3000 && runs().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto events = runs();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find(R"("status":"running","step_count":1,"step_index":0,"step_label":"Send to Receiver")"),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[1].find(R"("status":"ok","step_count":1,"step_index":1,"step_label":"")"), std::string::npos)
        << events[1];
    const std::string history = call("workflow_history_read", R"({"limit":10,"skip":0})");
    EXPECT_NE(history.find(R"("trigger":"finalized","status":"ok","steps":[{"label":"Send to Receiver","status":"ok")"),
              std::string::npos)
        << history;
    EXPECT_EQ(call("workflow_queue_state", "{}"), R"({"ok":[]})");

    // A failed finalize: nothing recorded and no speech model to transcribe
    // with.
    write_session("s-2");
    (void)call("recording_finalize_and_summarize", R"({"req":{"session_id":"s-2","skip_label_gate":true}})");
    wait_for_requests(receiver, 2);
    ASSERT_EQ(receiver.request_count(), 2u);
    EXPECT_NE(receiver.requests().at(1).body.find(R"("event":"finalize_failed","meeting":{"session_id":"s-2")"),
              std::string::npos)
        << receiver.requests().at(1).body;

    // A deleted session: the body reaches the receiver after the folder is gone.
    ASSERT_EQ(call("delete_session", R"({"sessionId":"s-1"})"), R"({"ok":null})");
    EXPECT_FALSE(std::filesystem::exists(m_profile.path() / "sessions" / "s-1"));
    wait_for_requests(receiver, 3);
    ASSERT_EQ(receiver.request_count(), 3u);
    EXPECT_NE(receiver.requests().at(2).body.find(
                  R"("event":"deleted","meeting":{"session_id":"s-1","tag_ids":["t1"],"title":"Weekly sync"},"source":"tavik"})"),
              std::string::npos)
        << receiver.requests().at(2).body;
  });
}

}  // namespace
}  // namespace tavik::shell
