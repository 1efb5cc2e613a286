// The running application's quit while work of its own is under way: the
// event loop ends, the exit flush runs and the application is torn down as
// a profile switch or move tears it down before the new start. The
// teardown ends within a bound whatever the work is doing; what it
// abandons is kept for the next start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fake_page.h"
#include "private_display.h"
#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/providers_http/model_catalogue.h"
#include "tavik/providers_http_testing/model_host.h"
#include "tavik/providers_local_testing/tiny_speech_models.h"
#include "tavik/shell/app.h"
#include "tavik/testing/exit_with_failures.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell {
namespace {

// Far longer than any teardown takes on a loaded machine, far shorter than
// the work the scenarios hold: a teardown past it waits for that work.
constexpr auto TEARDOWN_BOUND = std::chrono::seconds(60);

// Once started, ends the process with a failure unless disarmed within the
// bound, after `before_exit` (which lets the X server go): a teardown that
// waits for held work would otherwise hang the test. It names the phase it
// saw last.
class HangWatch {
 public:
  HangWatch(std::string what, std::function<void()> before_exit)
      : m_thread([this, what = std::move(what), before_exit = std::move(before_exit)] {
          std::unique_lock lock(m_mutex);
          m_changed.wait(lock, [this] { return m_started || m_disarmed; });
          if (!m_changed.wait_for(lock, TEARDOWN_BOUND, [this] { return m_disarmed; })) {
            std::fprintf(stderr, "%s did not end within %lld s (%s)\n", what.c_str(),
                         static_cast<long long>(TEARDOWN_BOUND.count()), m_phase.c_str());
            std::fflush(stderr);
            before_exit();
            std::_Exit(3);
          }
        }) {}
  ~HangWatch() {
    {
      std::lock_guard lock(m_mutex);
      m_disarmed = true;
    }
    m_changed.notify_all();
  }
  void start(std::string phase) {
    {
      std::lock_guard lock(m_mutex);
      m_started = true;
      m_phase = std::move(phase);
    }
    m_changed.notify_all();
  }
  void phase(std::string name) {
    std::lock_guard lock(m_mutex);
    m_phase = std::move(name);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_started = false;
  bool m_disarmed = false;
  std::string m_phase;
  std::jthread m_thread;
};

class QuitWhileWorking : public ::testing::Test {
 protected:
  QuitWhileWorking() {
    m_env.set("HOME", m_home.path().string());
    m_env.set("XDG_CONFIG_HOME", (m_home / "config").string());
    m_env.set("XDG_DATA_HOME", (m_home / "data").string());
    m_env.set("XDG_CACHE_HOME", (m_home / "cache").string());
    m_env.unset("TAVIK_PROFILE_DIR");
    m_env.unset("TAVIK_TEST_MODEL_CATALOGUE");
    m_env.unset("TAVIK_WHISPER_MODEL_DIR");
    m_env.unset("TAVIK_NEMOTRON_MODEL_DIR");
    m_state = foundation::new_app_state(m_profile.path());
  }

  // The page's answer to one call (bounded wait).
  std::string call(const std::string& command, const std::string& args) {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{command, json::parse(args).value(), "main", page});
    for (int i = 0; i < 3000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return page->answers().empty() ? std::string("(no answer)") : page->answers().front();
  }

  // Runs the application, `scenario` beside its event loop, then quits it
  // and tears it down within the bound; `after` runs once it has gone.
  // GTK holds one display per process: the application runs in a process
  // of its own (the test re-run alone), which exits 0 only when every
  // expectation held.
  void quit_while(const std::function<void()>& scenario, const std::function<void()>& after) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          run_and_quit(scenario, after);
          ::tavik::testing::exit_with_failures();
        },
        ::testing::ExitedWithCode(0), ::testing::_);
  }

  void run_and_quit(const std::function<void()>& scenario, const std::function<void()>& after) {
    std::optional<PrivateDisplay> display(std::in_place);
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", display->name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    AppOptions options;
    options.automation = true;
    options.state = m_state;
    options.sync_port = 0;
    m_app = std::make_unique<Application>(std::move(options));
    {
      // The bound runs from the quit on.
      HangWatch watch("the quit", [&display] { display.reset(); });
      std::thread beside([&] {
        // A window operation runs once the event loop does, so after the set-up.
        for (int i = 0; i < 3000; ++i) {
          if (m_app->window_op([](WindowHost&) -> WindowResult { return {}; })) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        scenario();
        watch.start("the event loop's end and the exit flush");
        m_app->request_exit();
      });
      EXPECT_EQ(m_app->run(), 0);
      beside.join();
      watch.phase("the teardown");
      m_app.reset();
    }
    after();
  }

  ::tavik::testing::ScopedEnv m_env;
  ::tavik::testing::TempDir m_home;
  ::tavik::testing::TempDir m_profile;
  std::shared_ptr<foundation::AppState> m_state;
  std::unique_ptr<Application> m_app;
};

// A model download the host sends a byte at a time: the quit abandons it,
// its entry stays queued for the next start and no model is installed.
TEST_F(QuitWhileWorking, AModelDownloadInProgressIsAbandoned) {
  // The host outlives the application: it still holds the download while
  // the application quits.
  providers_http_testing::ModelHost host;
  const auto tiny = providers_local_testing::tiny_speech_models() / "ggml-tiny.bin";
  host.serve_whisper("tiny", tiny);
  const std::string id = providers_http::whisper_row_for_size(host.catalogue(), "tiny")->id;
  ::tavik::testing::PeerReply slow;
  slow.body = providers_http_testing::read_bytes(tiny);
  slow.piece_bytes = 1;
  slow.piece_pause = std::chrono::milliseconds(500);
  ASSERT_GT(slow.body.size(), 2 * TEARDOWN_BOUND / slow.piece_pause) << "the download would end within the bound";
  host.peer().queue("/whisper/resolve/main/" + id, std::move(slow));
  m_state->download_queue().use_catalogue(host.catalogue());
  quit_while(
      [&] {
        ASSERT_EQ(call("download_queue_enqueue", R"({"kind":"asr","id":")" + id + R"("})"), R"({"ok":null})");
        for (int i = 0; i < 3000 && host.peer().request_count() == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(host.peer().request_count(), 1u) << "the download did not begin";
      },
      [&] {
        EXPECT_TRUE(m_state->download_queue().pending(id)) << "the abandoned download left the queue";
        EXPECT_FALSE(std::filesystem::exists(foundation::models_path(m_profile.path()) / id));
      });
}

}  // namespace
}  // namespace tavik::shell
